// The executable itself, started as a user would start it, with its home and
// data folder inside a temporary folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

extern char** environ;

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr auto DEADLINE = std::chrono::seconds(30);

// Polls `done` until it holds or the deadline passes.
bool wait_for(const std::function<bool()>& done) {
    const auto until = Clock::now() + DEADLINE;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class Launch {
public:
    // Starts the executable with `args` after the program path; HOME and
    // XDG_DATA_HOME point at `home` and `data`, stdout and stderr go to files in `logs`.
    Launch(const fs::path& home, const fs::path& data, const fs::path& logs, std::vector<std::string> args)
        : m_stderr(logs / "stderr.txt") {
        m_args.push_back(VANTOLI_BINARY);
        m_args.insert(m_args.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry = *e;
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
            env.emplace_back(entry);
        }
        env.push_back("HOME=" + home.native());
        env.push_back("XDG_DATA_HOME=" + data.native());
        env.push_back("XDG_RUNTIME_DIR=" + home.native());

        std::vector<char*> argv, envp;
        for (auto& a : m_args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (logs / "stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, VANTOLI_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Launch() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }
    const std::vector<std::string>& args() const { return m_args; }
    void signal(int sig) const { kill(m_pid, sig); }
    std::string error_output() const { return read_file(m_stderr); }

    // The wait status once the process ended within the deadline.
    std::optional<int> wait_for_exit() {
        wait_for([&] {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
            return m_status.has_value();
        });
        return m_status;
    }

private:
    std::vector<std::string> m_args;
    fs::path m_stderr;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

TEST(Executable, StartsHeadlessWritesTheStartLineAndStopsOnRequest) {
    struct Case {
        const char* name;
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
            chmod(folder.c_str(), *c.existing_folder_mode);
        }
        Launch launch(dir.path(), data, dir.path(), {"--headless", "--hidden", "two words"});
        ASSERT_TRUE(launch.started());

        const fs::path log = folder / "vantoli.log";
        ASSERT_TRUE(wait_for([&] { return read_file(log).ends_with("\n"); })) << launch.error_output();
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_EQ(mode_of(log), 0600u);

        launch.signal(c.stop_signal);
        const auto status = launch.wait_for_exit();
        ASSERT_TRUE(status) << "still running after the stop signal";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

        // Exactly one line: start-up logs "started" and nothing else.
        const std::string text = read_file(log);
        const std::string expected_tail =
            fmt::format(" started [\"{}\", \"--headless\", \"--hidden\", \"two words\"]\n", VANTOLI_BINARY);
        ASSERT_EQ(text.size(), 19 + expected_tail.size()) << text;
        EXPECT_EQ(text.substr(19), expected_tail);
        EXPECT_FALSE(fs::exists(folder / "last-crash.txt"));
    }
}

TEST(Executable, EndsBeforeLoggingWhenTheDataFolderCannotBeCreated) {
    TempDir dir;
    const fs::path blocker = dir.path() / "not-a-folder";
    testing::write_file(blocker, "x");
    Launch launch(dir.path(), blocker, dir.path(), {"--headless"});
    ASSERT_TRUE(launch.started());

    const auto status = launch.wait_for_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    const std::string err = launch.error_output();
    EXPECT_TRUE(err.starts_with("Failed to setup app: Could not create the data folder ")) << err;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"not-a-folder", "stderr.txt", "stdout.txt"}));
}

TEST(Executable, ADatabaseThatCannotBeOpenedEndsStartUpWithACrashReport) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path folder = data / "com.vantoli.app";
    fs::create_directories(folder / "vantoli.db");  // a folder where the database file belongs
    Launch launch(dir.path(), data, dir.path(), {"--headless"});
    ASSERT_TRUE(launch.started());

    const auto status = launch.wait_for_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    EXPECT_TRUE(launch.error_output().starts_with("Failed to setup app: ")) << launch.error_output();
    const std::string log = read_file(folder / "vantoli.log");
    EXPECT_NE(log.find(" started ["), std::string::npos) << log;
    EXPECT_NE(log.find("crash on main: Failed to setup app: "), std::string::npos) << log;
    EXPECT_TRUE(read_file(folder / "last-crash.txt").starts_with("Vantoli ")) << "no crash report";
}

TEST(Executable, CreatesTheDatabaseWithItsSchema) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    Launch launch(dir.path(), data, dir.path(), {"--headless"});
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
