// A real notification on a desktop: the program under Xvfb with a D-Bus
// session in which python3-dbusmock plays the notification service. Closing
// the main window after onboarding shows the one notice that the program goes
// on in the background; the service must be asked to show it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/launch.h"
#include "core/database.h"
#include "core/settings.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;

using testing::PYTHON;

TEST(DesktopNotice, ReachesTheSessionsNotificationService) {
    if (const std::string missing = testing::missing_desktop_session(); !missing.empty()) GTEST_SKIP() << missing;

    testing::TempDir dir;
    const fs::path folder = dir.path() / "data" / "com.vantoli.app";
    {
        ASSERT_TRUE(create_private_folder(folder));
        auto db = open_database(folder / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        Settings settings = default_settings();
        settings.onboarded = true;
        ASSERT_TRUE(save_settings_row(*db, settings));
    }
    const fs::path calls = dir.path() / "notifications.log";
    const fs::path script = fs::path(VANTOLI_TEST_FIXTURES).parent_path() / "watcher" / "desktop_notice.py";
    testing::Launch launch({.home = dir.path(),
                            .data = dir.path() / "data",
                            .logs = dir.path(),
                            .args = {},
                            .wrapper = {"xvfb-run", "-a", "dbus-run-session", "--", PYTHON, script.native(),
                                        calls.native(), "Vantoli is still working"}});
    ASSERT_TRUE(launch.started());
    const auto status = launch.wait_for_exit(std::chrono::seconds(150));
    EXPECT_TRUE(testing::exited_with(status, 0))
        << launch.error_output() << read_file(calls) << read_file(folder / "vantoli.log");
    EXPECT_NE(read_file(calls).find("Notify"), std::string::npos);
}

}  // namespace
}  // namespace vantoli
