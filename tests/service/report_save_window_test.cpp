// A report saved from the real desktop window: the program under Xvfb, its
// page in the window's web view, a crash report from the last run waiting. In
// a copy that sends nothing, "Save as file" must leave the report in
// Downloads beside the user's own file of that name, never over it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/launch.h"
#include "core/database.h"
#include "core/settings.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PYTHON;
using testing::read_file;
using testing::write_file;

TEST(ReportSaveWindow, SaveAsFileWritesTheReportIntoDownloads) {
    if (const std::string missing = testing::missing_desktop_session(); !missing.empty()) GTEST_SKIP() << missing;
    if (!std::string_view(VANTOLI_SERVICE_BASE).empty()) GTEST_SKIP() << "a copy with a service address sends reports";

    testing::TempDir dir;
    const fs::path home = dir.path();
    const fs::path folder = home / "data" / "com.vantoli.app";
    {
        ASSERT_TRUE(create_private_folder(folder));
        auto db = open_database(folder / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.accepted_terms = std::string(CURRENT_TERMS_VERSION);
        ASSERT_TRUE(save_settings_row(*db, settings));
    }
    const fs::path crash = folder / "last-crash.txt";
    write_file(crash, "Vantoli stopped: pass.cpp:42\n");
    write_file(home / "Downloads" / "vantoli-report.txt", "the user's own file");
    fs::create_directories(home / "Desktop");

    const fs::path saved = home / "Downloads" / "vantoli-report (2).txt";
    const std::string words = "Saved from the window";
    const fs::path script = fs::path(VANTOLI_TEST_FIXTURES).parent_path() / "service" / "report_save_window.py";
    testing::Launch launch({.home = home,
                            .data = home / "data",
                            .logs = dir.path(),
                            .args = {},
                            .wrapper = {"xvfb-run", "-a", "dbus-run-session", "--", PYTHON, script.native(),
                                        crash.native(), saved.native(), words}});
    ASSERT_TRUE(launch.started());
    const auto status = launch.wait_for_exit(std::chrono::seconds(150));
    EXPECT_TRUE(testing::exited_with(status, 0)) << launch.error_output() << read_file(folder / "vantoli.log");

    const std::string report = read_file(saved);
    EXPECT_TRUE(report.starts_with("Crash report — Vantoli ")) << report;
    EXPECT_NE(report.find(words), std::string::npos) << report;
    EXPECT_NE(report.find("Error details:\nVantoli stopped: pass.cpp:42"), std::string::npos) << report;
    EXPECT_EQ(read_file(home / "Downloads" / "vantoli-report.txt"), "the user's own file");
}

}  // namespace
}  // namespace vantoli
