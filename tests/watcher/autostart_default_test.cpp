/*
 * Checks that autostart is switched on by default a single time, with the settings row
 * login_item_default as the memory of it. Each test opens a state over a database in a temporary
 * home, calls enable_autostart_once and looks at the resulting autostart entry. The row is stored
 * before the attempt, and its presence alone, whatever its value, stops later calls.
 */
#include "watcher/autostart_default.h"

#include <gtest/gtest.h>

#include "core/database.h"
#include "core/settings_rows.h"
#include "platform/autostart.h"
#include "platform/user_dirs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

class AutostartDefault : public testing::TempHome {
protected:
    // Every call opens the same database file, so a second state in one test sees the rows stored
    // through the first.
    std::shared_ptr<AppState> state(bool onboarded) {
        auto db = open_database(home() / "vantoli.db");
        EXPECT_TRUE(db);
        Settings s = default_settings();
        s.onboarded = onboarded;
        return std::make_shared<AppState>(std::move(*db), s);
    }
};

TEST_F(AutostartDefault, TurnsOnOnceAfterOnboardingAndNeverOverrulesTheUser) {
    auto before = state(false);
    enable_autostart_once(*before);
    EXPECT_FALSE(autostart_enabled()) << "not before onboarding";
    // No row may exist yet: a marker stored this early would make the call after onboarding do
    // nothing.
    EXPECT_FALSE(*get_setting(*before->lock_db(), "login_item_default"));

    auto after = state(true);
    enable_autostart_once(*after);
    EXPECT_TRUE(autostart_enabled());
    EXPECT_EQ(*get_setting(*after->lock_db(), "login_item_default"), "1");

    // The user switches it off; the next start leaves it off.
    ASSERT_TRUE(set_autostart_enabled(false));
    enable_autostart_once(*after);
    EXPECT_FALSE(autostart_enabled());
}

TEST_F(AutostartDefault, AnEntryAlreadyOnIsLeftAsItIs) {
    ASSERT_TRUE(set_autostart_enabled(true));
    // The enabled state alone would not reveal an entry rewritten with other contents, so the text
    // is compared too.
    const std::string before = testing::read_file(autostart_entry_path());
    auto after = state(true);
    enable_autostart_once(*after);
    EXPECT_EQ(*get_setting(*after->lock_db(), "login_item_default"), "1");
    EXPECT_EQ(testing::read_file(autostart_entry_path()), before);
}

TEST_F(AutostartDefault, AFailureToTurnItOnIsNotRetried) {
    // A file where the autostart folder should be: the entry cannot be written.
    testing::write_file(autostart_entry_path().parent_path(), "in the way");
    auto first = state(true);
    enable_autostart_once(*first);
    EXPECT_FALSE(autostart_enabled());
    EXPECT_EQ(*get_setting(*first->lock_db(), "login_item_default"), "1") << "stored before the attempt";

    // With the obstacle gone a new attempt could succeed, so staying off shows that the stored
    // marker prevents it.
    std::filesystem::remove(autostart_entry_path().parent_path());
    enable_autostart_once(*first);
    EXPECT_FALSE(autostart_enabled()) << "the default is attempted once only";
}

TEST_F(AutostartDefault, AnyMarkerValueMeansApplied) {
    auto onboarded = state(true);
    ASSERT_TRUE(set_setting_value(*onboarded->lock_db(), "login_item_default", "0"));
    enable_autostart_once(*onboarded);
    EXPECT_FALSE(autostart_enabled());
}

}  // namespace
}  // namespace vantoli
