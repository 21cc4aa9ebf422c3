// Starts the real executable as a user would, with its home, data folder and
// runtime folder inside a temporary folder, and waits on what it leaves behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "support/wait_for.h"

extern char** environ;

namespace vantoli::testing {

inline constexpr auto LAUNCH_DEADLINE = WAIT_DEADLINE;

// A program found on PATH, or empty.
inline std::filesystem::path find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs the desktop test scripts (tests/support/desktop_session.py).
inline constexpr const char* PYTHON = "/usr/bin/python3";

// Why a desktop session under Xvfb, with python3-dbusmock playing the
// notification service, can't be had here; empty when it can.
inline std::string missing_desktop_session() {
    if (!VANTOLI_BINARY_HAS_DESKTOP) return "built without the desktop shell";
    if (find_program("xvfb-run").empty() || find_program("dbus-run-session").empty())
        return "xvfb-run or dbus-run-session is missing";
    const std::string check = std::string(PYTHON) + " -c 'import dbusmock, dbus, Xlib' 2>/dev/null";
    if (std::system(check.c_str()) != 0) return "python3-dbusmock or python3-xlib is missing";
    return {};
}

struct LaunchSpec {
    std::filesystem::path home;     // HOME, and XDG_RUNTIME_DIR unless `runtime` is set
    std::filesystem::path data;     // XDG_DATA_HOME
    std::filesystem::path logs;     // where "<name>.stdout" and "<name>.stderr" go
    std::vector<std::string> args;  // after the program path
    std::string name = "launch";
    std::filesystem::path runtime{};
    std::vector<std::string> wrapper{};  // a command that runs the program, e.g. {"xvfb-run", "-a"}
    std::vector<std::string> env{};      // extra "NAME=value" entries
    std::filesystem::path program{};     // the executable; empty: the one just built
};

class Launch {
public:
    explicit Launch(const LaunchSpec& spec)
        : m_stdout(spec.logs / (spec.name + ".stdout")), m_stderr(spec.logs / (spec.name + ".stderr")) {
        const std::filesystem::path binary =
            spec.program.empty() ? std::filesystem::path(VANTOLI_BINARY) : spec.program;
        if (!spec.wrapper.empty()) {
            m_program = find_program(spec.wrapper.front());
            m_args = spec.wrapper;
            m_args.front() = m_program.native();
        } else {
            m_program = binary;
        }
        m_args.push_back(binary.native());
        m_args.insert(m_args.end(), spec.args.begin(), spec.args.end());

        // Nothing of the real session: no display, bus or folders of the user
        // running the tests.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry = *e;
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("DISPLAY=") ||
                entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
                entry.starts_with("VANTOLI_"))
                continue;
            env.emplace_back(entry);
        }
        env.push_back("HOME=" + spec.home.native());
        env.push_back("XDG_DATA_HOME=" + spec.data.native());
        env.push_back("XDG_RUNTIME_DIR=" + (spec.runtime.empty() ? spec.home : spec.runtime).native());
        env.insert(env.end(), spec.env.begin(), spec.env.end());

        std::vector<char*> argv, envp;
        for (auto& a : m_args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (m_program.empty() ||
            posix_spawn(&m_pid, m_program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Launch() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const std::vector<std::string>& args() const { return m_args; }
    void signal(int sig) const { kill(m_pid, sig); }
    std::string error_output() const { return read_file(m_stderr); }

    // The wait status once the process ended within the deadline.
    std::optional<int> wait_for_exit(std::chrono::seconds deadline = LAUNCH_DEADLINE) {
        wait_for(
            [&] {
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
                return m_status.has_value();
            },
            deadline);
        return m_status;
    }

private:
    std::filesystem::path m_program;
    std::vector<std::string> m_args;
    std::filesystem::path m_stdout;
    std::filesystem::path m_stderr;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

inline bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Times `needle` occurs in `text`.
inline size_t count_of(std::string_view text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace vantoli::testing
