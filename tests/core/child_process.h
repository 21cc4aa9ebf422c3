// Runs a piece of a test in a forked child, for behaviour that is set once per
// process (the log and crash slots, the crash hook, the event sink) or that
// ends the process. The child never returns into GoogleTest: it ends with
// _exit, and the parent checks what it left on disk and how it ended.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vantoli::testing {

struct ChildEnd {
    int status = 0;
    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killed_by(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
    std::string describe() const {
        if (WIFEXITED(status)) return fmt::format("exited with {}", WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
        return fmt::format("wait status {}", status);
    }
};

// `body` runs in the child with its stderr sent to `stderr_file`; its result is
// the child's exit code. A child that hangs is ended after 60 seconds.
inline ChildEnd run_in_child(const std::filesystem::path& stderr_file, const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return {.status = -1};
    if (pid == 0) {
        int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) dup2(fd, STDERR_FILENO);
        alarm(60);
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    ChildEnd end;
    while (waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

}  // namespace vantoli::testing
