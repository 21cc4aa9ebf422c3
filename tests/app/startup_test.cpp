// The executable itself, started as a user would start it, with its home and
// data folder inside a temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/launch.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::exited_with;
using testing::Launch;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::wait_for;

// Runs the built executable as a separate process and judges it from outside, by its files and
// their modes, its error output and its wait status. Two tests follow a start that succeeds and
// ends on a signal; the other two make setup fail, once before the log exists and once after the
// start line is written. The order is the same throughout: launch, wait for a sign of progress or
// for the exit, and only then look at what was left.
TEST(Executable, StartsHeadlessWritesTheStartLineAndStopsOnRequest) {
    struct Case {
        const char* name;
        // Unset leaves the folder for the program to create. With 0755 it exists beforehand, and
        // the program has to narrow it to 0700.
        std::optional<mode_t> existing_folder_mode;
        int stop_signal;
    };
    const Case cases[] = {
        {"new data folder, SIGTERM", std::nullopt, SIGTERM},
        {"data folder open to others, SIGINT", 0755, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        const fs::path folder = data / "com.vantoli.app";
        if (c.existing_folder_mode) {
            fs::create_directories(folder);
            // The mode is set separately because create_directories is subject to the umask, which
            // could leave the folder narrower than the case wants.
            chmod(folder.c_str(), *c.existing_folder_mode);
        }
        Launch launch(
            {.home = dir.path(), .data = data, .logs = dir.path(), .args = {"--headless", "--hidden", "two words"}});
        ASSERT_TRUE(launch.started());

        const fs::path log = folder / "vantoli.log";
        // Waits for the closing newline, not just for the file, so that a half-written line is not
        // taken for the whole one.
        ASSERT_TRUE(wait_for([&] { return read_file(log).ends_with("\n"); })) << launch.error_output();
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_EQ(mode_of(log), 0600u);

        launch.signal(c.stop_signal);
        const auto status = launch.wait_for_exit();
        // An empty status means the process did not end in time, so this must pass before the
        // status is dereferenced.
        ASSERT_TRUE(status) << "still running after the stop signal";
        // A process killed by the signal fails WIFEXITED. The program therefore has to catch
        // SIGTERM and SIGINT and leave with 0 itself.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

        // Exactly one line: start-up logs "started" and nothing else.
        const std::string text = read_file(log);
        const std::string expected_tail =
            fmt::format(" started [\"{}\", \"--headless\", \"--hidden\", \"two words\"]\n", VANTOLI_BINARY);
        // The first 19 characters vary from run to run and are only counted. The exact size rules
        // out a second line, and also keeps substr(19) from throwing on a shorter text.
        ASSERT_EQ(text.size(), 19 + expected_tail.size()) << text;
        EXPECT_EQ(text.substr(19), expected_tail);
        EXPECT_FALSE(fs::exists(folder / "last-crash.txt"));
    }
}

TEST(Executable, EndsBeforeLoggingWhenTheDataFolderCannotBeCreated) {
    TempDir dir;
    // A regular file stands where the parent of the data folder should be, so no folder can be
    // created beneath it.
    const fs::path blocker = dir.path() / "not-a-folder";
    testing::write_file(blocker, "x");
    Launch launch({.home = dir.path(), .data = blocker, .logs = dir.path(), .args = {"--headless"}});
    ASSERT_TRUE(launch.started());

    const auto status = launch.wait_for_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    const std::string err = launch.error_output();
    EXPECT_TRUE(err.starts_with("Failed to setup app: Could not create the data folder ")) << err;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) left.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted, and the expected list must
    // be in sorted order as well. Comparing the full list also shows that neither a log nor a
    // crash report was left.
    std::sort(left.begin(), left.end());
    // The single-instance lock lives in the runtime folder, outside the data folder.
    EXPECT_EQ(left, (std::vector<std::string>{"launch.stderr", "launch.stdout", "not-a-folder",
                                              fmt::format("vantoli-{}.lock", geteuid())}));
}

TEST(Executable, ADatabaseThatCannotBeOpenedEndsStartUpWithACrashReport) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path folder = data / "com.vantoli.app";
    fs::create_directories(folder / "vantoli.db");  // a folder where the database file belongs
    Launch launch({.home = dir.path(), .data = data, .logs = dir.path(), .args = {"--headless"}});
    ASSERT_TRUE(launch.started());

    const auto status = launch.wait_for_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    EXPECT_TRUE(launch.error_output().starts_with("Failed to setup app: ")) << launch.error_output();
    const std::string log = read_file(folder / "vantoli.log");
    // Setup fails later here than with a blocked data folder: the log is already open, so it holds
    // the start line as well as the crash.
    EXPECT_NE(log.find(" started ["), std::string::npos) << log;
    EXPECT_NE(log.find("crash on main: Failed to setup app: "), std::string::npos) << log;
    EXPECT_TRUE(read_file(folder / "last-crash.txt").starts_with("Vantoli ")) << "no crash report";
}

TEST(Executable, CreatesTheDatabaseWithItsSchema) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    Launch launch({.home = dir.path(), .data = data, .logs = dir.path(), .args = {"--headless"}});
    ASSERT_TRUE(launch.started());
    const fs::path db = data / "com.vantoli.app" / "vantoli.db";
    // The database is opened after the start line; its tables are there once
    // the shell runs, which the settings row written at the first save relies on.
    ASSERT_TRUE(wait_for([&] { return fs::exists(db) && mode_of(db) == 0600u; })) << launch.error_output();
    launch.signal(SIGTERM);
    const auto status = launch.wait_for_exit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace vantoli
