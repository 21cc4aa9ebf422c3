// A notification round trip on a real desktop session: the program under
// Xvfb, with python3-dbusmock playing the notification service. Files handed
// over with --organize are moved; the service must be asked to show the
// notice about them with its texts and a click action, and a click on it must
// reach the program as the notice's own action: the history view. (Which
// event that action sends is the NoticeAction table test's.)
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/launch.h"
#include "base/json.h"
#include "core/database.h"
#include "core/settings.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using testing::PYTHON;

TEST(NoticeClick, TheServiceShowsTheMovesAndItsClickOpensTheHistory) {
    if (const std::string missing = testing::missing_desktop_session(); !missing.empty()) GTEST_SKIP() << missing;

    testing::TempDir dir;
    const fs::path home = dir.path();
    const fs::path folder = home / "data" / "com.vantoli.app";
    {
        ASSERT_TRUE(create_private_folder(folder));
        auto db = open_database(folder / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        Settings settings = default_settings();
        settings.onboarded = true;
        // A watched folder that is there: the watcher's first cycle, which
        // runs beside the organizing and gathers the notices that come
        // meanwhile into one, has no notice of its own to add.
        settings.watched = {home / "Downloads"};
        fs::create_directories(home / "Downloads");
        ASSERT_TRUE(save_settings_row(*db, settings));
    }
    // Two pairs of identical files, settled: each original is filed and each
    // copy set aside, four moves in one session.
    const fs::path handed = home / "Handed";
    for (const auto& [name, bytes] : {std::pair{"Report.pdf", "%PDF one"},
                                      {"Report (1).pdf", "%PDF one"},
                                      {"Other.pdf", "%PDF two"},
                                      {"Other (1).pdf", "%PDF two"}}) {
        testing::write_settled_file(handed / name, bytes);
    }

    const fs::path shown = dir.path() / "shown.json";
    const fs::path log = folder / "vantoli.log";
    const fs::path script = fs::path(VANTOLI_TEST_FIXTURES).parent_path() / "tray" / "notice_click.py";
    testing::Launch launch(
        {.home = home,
         .data = home / "data",
         .logs = dir.path(),
         .args = {"--hidden", "--organize", handed.native()},
         .wrapper = {"xvfb-run", "-a", "dbus-run-session", "--", PYTHON, script.native(), shown.native(),
                     "Organized 4 files", log.native(), "notification clicked: navigate history", "any"}});
    ASSERT_TRUE(launch.started());
    const auto status = launch.wait_for_exit(std::chrono::seconds(150));
    EXPECT_TRUE(testing::exited_with(status, 0)) << launch.error_output() << read_file(log);

    auto notice = parse_json(read_file(shown));
    ASSERT_TRUE(notice) << read_file(shown);
    EXPECT_EQ((*notice)["title"], "Organized 4 files");
    // Three "name → folder" lines in the order of the moves, then the rest counted.
    const std::string body = (*notice)["body"].get<std::string>();
    EXPECT_TRUE(body.ends_with(" +1 more")) << body;
    EXPECT_EQ(std::count(body.begin(), body.end(), ','), 2) << body;
    EXPECT_NE(body.find(".pdf → "), std::string::npos) << body;
    // The click itself is the notification's default action.
    EXPECT_EQ((*notice)["actions"], parse_json(R"(["default","Open"])").value()) << dump_json((*notice)["actions"]);
    EXPECT_NE(read_file(log).find("notification “Organized 4 files”: Ok(())"), std::string::npos) << read_file(log);
}

}  // namespace
}  // namespace vantoli
