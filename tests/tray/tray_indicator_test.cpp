// The tray icon as a top bar sees it: under Xvfb with a session bus of its
// own, a stand-in StatusNotifierWatcher (sni_watcher.py) waits for the
// program's indicator, reads its menu over D-Bus, clicks an item and
// middle-clicks the icon.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "app/launch.h"
#include "core/database.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::Launch;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The labels of a dbusmenu layout, one a line, submenus indented, "(off)"
// after a disabled item and "---" for a separator.
void labels(const nlohmann::json& node, int depth, std::string& out) {
    for (const auto& child : node["children"]) {
        out.append(static_cast<size_t>(depth) * 2, ' ');
        if (child["type"] == "separator")
            out += "---";
        else
            out += child["label"].get<std::string>() + (child["enabled"].get<bool>() ? "" : " (off)");
        out += "\n";
        labels(child, depth + 1, out);
    }
}

TEST(TrayIndicator, ShowsTheMenuOverDBusAndCarriesOutItsClicks) {
    if (!VANTOLI_BINARY_HAS_DESKTOP) GTEST_SKIP() << "built without the desktop shell";
    if (testing::find_program("xvfb-run").empty() || testing::find_program("dbus-run-session").empty())
        GTEST_SKIP() << "xvfb-run or dbus-run-session is missing";
    if (std::system("/usr/bin/python3 -c 'import dbus, gi, Xlib' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-dbus, python3-gi or python3-xlib is missing";

    TempDir dir;
    const fs::path folder = dir.path() / "data" / "com.vantoli.app";
    const fs::path moved = dir.path() / "Documents" / "Invoices" / "Bill_03.pdf";
    write_file(moved, "%PDF");
    fs::create_directories(folder);
    {
        auto db = open_database(folder / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        ASSERT_TRUE(db->execute("INSERT INTO sessions (id, kind, label, started_at) VALUES ('s', 'auto', 'x', 0)"));
        ASSERT_TRUE(
            db->execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) "
                        "VALUES ('s', 'move', ?1, ?2, 'Invoice', 4, '[]', 0)",
                        (dir.path() / "Downloads" / "Bill_03.pdf").native(), moved.native()));
    }

    const fs::path seen_file = dir.path() / "seen.json";
    const fs::path script = fs::path(build_paths::TEST_FIXTURES).parent_path() / "tray" / "sni_watcher.py";
    Launch launch({.home = dir.path(),
                   .data = dir.path() / "data",
                   .logs = dir.path(),
                   .args = {"--hidden"},
                   .wrapper = {"xvfb-run", "-a", "dbus-run-session", "--", "/usr/bin/python3", script.native(),
                               seen_file.native()}});
    ASSERT_TRUE(launch.started());
    const auto status = launch.wait_for_exit(std::chrono::seconds(100));
    ASSERT_TRUE(fs::exists(seen_file)) << launch.error_output() << read_file(folder / "vantoli.log");
    const auto seen = nlohmann::json::parse(read_file(seen_file));
    ASSERT_FALSE(seen.contains("error")) << seen.dump(1) << launch.error_output();
    EXPECT_TRUE(testing::exited_with(status, 0)) << launch.error_output();

    std::string before;
    labels(seen["before"]["menu"], 0, before);
    EXPECT_EQ(seen["before"]["title"], "Vantoli — 0 to review");
    EXPECT_EQ(before,
              "Show panel\n"
              "---\n"
              "Nothing to review\n"
              "---\n"
              "Recently moved (off)\n"
              "Bill__03.pdf  →  Documents › Invoices\n"
              "  Show in Files\n"
              "  Open\n"
              "  ---\n"
              "  Undo this move\n"
              "All recent moves…\n"
              "---\n"
              "Open Vantoli\n"
              "Tidy up now\n"
              "Pause organizing\n"
              "Undo last batch\n"
              "---\n"
              "Send feedback…\n"
              "Report a problem…\n"
              "Quit Vantoli\n");

    EXPECT_EQ(seen["after_pause"]["title"], "Vantoli — paused");
    ASSERT_TRUE(seen["panel_shown"].get<bool>());
    const auto& panel = seen["panel"];
    EXPECT_EQ(panel["x"].get<int>(), panel["screen_width"].get<int>() - 380 - 6) << panel.dump();
    EXPECT_EQ(panel["y"].get<int>(), 6) << panel.dump();
    EXPECT_TRUE(seen["running_after_middle_click"].get<bool>());
    // The menu was rebuilt at start and after the pause without GTK complaining.
    // The indicator library complains once each time it looks for the top bar
    // before its own connection is there and so never registers; the program
    // then builds the icon again, which its log says. Only that complaint, and
    // only with that line in the log, is let through.
    std::string complaints = launch.error_output();
    if (read_file(folder / "vantoli.log").find("did not register with the top bar; building it again") !=
        std::string::npos) {
        static const std::regex LIBRARY_RACE(
            R"([^\n]*g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION \(connection\)' failed[^\n]*\n?)");
        complaints = std::regex_replace(complaints, LIBRARY_RACE, "");
    }
    EXPECT_EQ(complaints.find("CRITICAL"), std::string::npos) << launch.error_output();
}

}  // namespace
}  // namespace vantoli
