/*
 * Exercises reading and writing single rows of the settings table, and the notice check built on
 * top of them. Each test works on the database its fixture supplies and drives the functions
 * through db(), dropping to raw SQL where it needs a row or a table state the setters would not
 * produce. A read has three outcomes to keep apart: a value, no row, and an error.
 */
#include "core/settings_rows.h"

#include <gtest/gtest.h>

#include "support/database_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

class SettingsRowsTest : public testing::DatabaseHome {};

TEST_F(SettingsRowsTest, AbsentEmptyAndOverwritten) {
    EXPECT_EQ(get_setting(db(), "install_id").value(), std::nullopt);

    ASSERT_TRUE(set_setting_value(db(), "install_id", ""));
    // An empty string is a stored value, distinct from the nullopt of an absent row.
    EXPECT_EQ(get_setting(db(), "install_id").value(), std::optional<std::string>(""));

    ASSERT_TRUE(set_setting_value(db(), "install_id", "a"));
    ASSERT_TRUE(set_setting_value(db(), "install_id", "b"));
    EXPECT_EQ(get_setting(db(), "install_id").value(), "b");
    auto count = db().query("SELECT count(*) FROM settings WHERE key = 'install_id'");
    ASSERT_TRUE(count->step().value());
    EXPECT_EQ(count->int64(0), 1);

    // Keys are bound, never spliced into the statement.
    const std::string odd = "x' OR '1'='1";
    EXPECT_EQ(get_setting(db(), odd).value(), std::nullopt);
    ASSERT_TRUE(set_setting_value(db(), odd, "v"));
    EXPECT_EQ(get_setting(db(), odd).value(), "v");
}

TEST_F(SettingsRowsTest, ValueThatIsNotTextIsAnError) {
    // The first row fails by its storage class, a blob. The second has the class TEXT, but the
    // byte FF cannot occur in UTF-8.
    ASSERT_TRUE(db().exec("INSERT INTO settings VALUES ('blob', X'3130'), ('bytes', CAST(X'FF' AS TEXT))"));
    EXPECT_FALSE(get_setting(db(), "blob"));
    EXPECT_FALSE(get_setting(db(), "bytes"));
}

TEST_F(SettingsRowsTest, NoticeOnceActsOnlyOnANewValue) {
    EXPECT_TRUE(notice_once(db(), "update_notice", "1.4.0"));
    EXPECT_EQ(get_setting(db(), "update_notice").value(), "1.4.0");
    EXPECT_FALSE(notice_once(db(), "update_notice", "1.4.0"));
    EXPECT_TRUE(notice_once(db(), "update_notice", "1.5.0"));
    EXPECT_EQ(get_setting(db(), "update_notice").value(), "1.5.0");
    EXPECT_TRUE(notice_once(db(), "update_notice", "1.5.0 "));  // byte for byte

    // No row exists yet, so even an empty value counts as new. The repeat then finds it stored.
    EXPECT_TRUE(notice_once(db(), "nudge_tax", ""));
    EXPECT_FALSE(notice_once(db(), "nudge_tax", ""));
}

TEST_F(SettingsRowsTest, NoticeOnceActsEveryTimeWhenTheTableIsUnusable) {
    ASSERT_TRUE(db().exec("DROP TABLE settings"));
    // With no table the value cannot be remembered, so the notice is repeated rather than lost.
    EXPECT_TRUE(notice_once(db(), "update_notice", "1.4.0"));
    EXPECT_TRUE(notice_once(db(), "update_notice", "1.4.0"));
    EXPECT_FALSE(get_setting(db(), "update_notice"));
}

}  // namespace
}  // namespace vantoli
