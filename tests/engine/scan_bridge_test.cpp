// The page's own path into the engine: "scan" posted to the loopback bridge
// with the per-launch token goes through the dispatcher to a real pass over a
// Downloads folder, and "get_status" then shows what moved.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "base/json.h"
#include "base/time.h"
#include "bridge/bridge_dispatch.h"
#include "bridge/dispatcher.h"
#include "bridge/http_bridge.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "engine/home_paths.h"
#include "engine/scan_commands.h"
#include "platform/user_dirs.h"
#include "support/bridge_call.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;
using testing::write_settled_file;

class ScanThroughTheBridge : public testing::TempHome {};

// Starts with four files and ends with one. The two statements share their bytes, so one is
// archived as the duplicate while the other is filed; the screenshot is filed as well, and the
// installer stays. That makes 4 scanned, 3 proposals and 3 moves, and each later count in the test
// follows from these.
TEST_F(ScanThroughTheBridge, OrganizesDownloadsAndTheStatusShowsTheSession) {
    const fs::path downloads = home() / "Downloads";
    const fs::path screenshot = write_settled_file(downloads / "Screenshot 2024-03-05 at 10.00.00.png",
                                                   "\x89PNG\r\n\x1A\nnot a real picture", 72h);
    const fs::path installer = write_settled_file(downloads / "setup-foo-1.0.exe", "MZ an installer of Foo", 72h);
    // Both PDFs are written from this one string, so they differ in name and age but not in
    // content.
    const std::string statement = "%PDF-1.4 the same statement twice";
    const fs::path original = write_settled_file(downloads / "Statement.pdf", statement, 100h);
    const fs::path copy = write_settled_file(downloads / "Statement (1).pdf", statement, 50h);

    // The database file is opened inside this folder, so the folder has to exist first.
    ASSERT_TRUE(create_private_folder(data_dir()));
    auto db = open_database(data_dir() / "vantoli.db");
    ASSERT_TRUE(db) << db.error().full();
    Settings settings = default_settings();
    // Without this flag a scan only proposes: autoApplied would be 0 and sessionId null even with
    // apply set to true.
    settings.onboarded = true;
    settings.watched = {downloads};
    auto state = std::make_shared<AppState>(std::move(*db), settings);
    CommandTable table;
    register_scan_commands(table, {});
    Dispatcher dispatcher(std::move(table), state);
    // Declared after state and dispatcher, so it is destroyed before them; its calls reach the
    // commands through dispatcher.
    auto bridge = HttpBridge::start({.invoke = invoke_through(dispatcher), .assets = {}, .log = [](std::string) {}});
    ASSERT_TRUE(bridge) << bridge.error().full();
    const int port = (*bridge)->port();
    const std::string token = (*bridge)->token();
    const auto call = [&](const std::string& name, const std::string& body) {
        return testing::call_bridge(port, token, name, body);
    };

    const OrderedJson stats = call("scan", R"({"apply":true})");
    EXPECT_EQ(stats["scanned"], 4) << stats.dump();
    EXPECT_EQ(stats["duplicates"], 1);
    EXPECT_EQ(stats["proposals"], 3);
    EXPECT_EQ(stats["autoApplied"], 3) << stats.dump();
    EXPECT_EQ(stats["review"], 0);
    // A null session must stop the test here, before the conversion to std::string below.
    ASSERT_TRUE(stats["sessionId"].is_string()) << stats.dump();
    const std::string session = stats["sessionId"];

    // Each moved file is whole at its new place, and only there.
    const fs::path archived = archive_month_folder(settings.archive_dir.native(), unix_now()) / "Statement (1).pdf";
    // The month folder comes from the date in the name, 2024-03-05 giving 2024-03, and not from
    // the three days the file is given as its age. The archive folder above goes by the present
    // month instead.
    const fs::path filed_screenshot = home() / "Pictures" / "Screenshots" / "2024-03" / screenshot.filename();
    EXPECT_EQ(read_file(archived), statement);
    EXPECT_EQ(read_file(filed_screenshot), "\x89PNG\r\n\x1A\nnot a real picture");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(screenshot));
    EXPECT_FALSE(fs::exists(original));

    // One automatic session holds one action per move, and the stored rows
    // follow the files.
    std::vector<std::pair<std::string, std::string>> moves;  // src -> dst
    {
        // The lock lives only in this block. The get_status call further down reads the same state
        // through the bridge and has to find the database free.
        auto held = state->lock_db();
        auto rows = held->query("SELECT kind, label FROM sessions WHERE id = ?1", session).value();
        ASSERT_TRUE(rows.step().value());
        EXPECT_EQ(rows.text(0), "auto");
        EXPECT_EQ(rows.text(1), "Organized automatically");
        auto actions = held->query("SELECT src, dst FROM actions WHERE session_id = ?1 ORDER BY id", session).value();
        while (actions.step().value()) moves.emplace_back(actions.text(0), actions.text(1));
        // The three old paths are bound together, so a single row left behind under one of them
        // makes the count differ from 0.
        auto stale =
            held->query("SELECT COUNT(*) FROM files WHERE path IN (?1, ?2, ?3)", copy, screenshot, original).value();
        ASSERT_TRUE(stale.step().value());
        EXPECT_EQ(stale.int64(0), 0);
    }
    ASSERT_EQ(moves.size(), 3u);
    for (const auto& [src, dst] : moves) {
        SCOPED_TRACE(src);
        EXPECT_FALSE(fs::exists(src));
        EXPECT_TRUE(fs::is_regular_file(dst));
        // Where the kept statement lands is not fixed by this test, so its content is checked at
        // whatever destination the action recorded. The other two destinations are known and
        // compared exactly below.
        if (src == original.native()) {
            EXPECT_EQ(read_file(dst), statement);
        }
    }
    EXPECT_NE(std::ranges::find(moves, std::pair(copy.native(), archived.native())), moves.end());
    EXPECT_NE(std::ranges::find(moves, std::pair(screenshot.native(), filed_screenshot.native())), moves.end());

    const OrderedJson status = call("get_status", "{}");
    EXPECT_EQ(status["organizedToday"], 3);
    EXPECT_EQ(status["organizedTotal"], 3);
    EXPECT_EQ(status["pendingReview"], stats["review"]);
    EXPECT_TRUE(status["lastScan"].is_number_integer());
    ASSERT_EQ(status["recent"].size(), 3u);
    for (const auto& action : status["recent"]) EXPECT_EQ(action["sessionId"], session);
    ASSERT_EQ(status["watched"].size(), 1u);
    // Four files less three moves leaves the installer.
    EXPECT_EQ(status["watched"][0]["looseFiles"], 1);

    // The installer that only just arrived waits in place, with its hour.
    const OrderedJson waiting = call("waiting", "{}");
    ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
    EXPECT_EQ(waiting[0]["path"], installer.native());
    EXPECT_EQ(waiting[0]["kind"], "installer");
    // Only the length of the wait is pinned, 3600 seconds, because the two stamps depend on when
    // the test runs.
    EXPECT_EQ(waiting[0]["until"].get<int64_t>() - waiting[0]["since"].get<int64_t>(), 3600);
    EXPECT_TRUE(fs::exists(installer));

    (*bridge)->stop();
}

}  // namespace
}  // namespace vantoli
