#include "platform/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace vantoli {
namespace {

constexpr const char* REAPER_THREAD = "vantoli-reaper";

enum class Errors { Shared, Discarded };  // where the child's stderr goes

// One started child, shared by its reaper thread and whoever waits for it.
// The reaper first waits without reaping (WNOWAIT): until it marks the child
// ended and reaps it under the lock, the pid cannot be reused, so a SIGTERM
// sent under the same lock can only reach our own child.
struct Child {
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    bool observed = false;  // false when something else reaped it first
    int status = 0;
};

void reap(Child& child) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(child.mutex);
    pid_t reaped;
    while ((reaped = waitpid(child.pid, &child.status, 0)) < 0 && errno == EINTR) {
    }
    child.observed = reaped == child.pid;
    child.ended = true;
    child.ended_cv.notify_all();
}

Error start_failure(std::string_view program, int code) {
    Error error = Error::message(
        fmt::format("Could not start {}: {} (os error {})", program, std::system_category().message(code), code));
    error.sys_errno = code;
    return error;
}

class SpawnSetup {
public:
    SpawnSetup(ChildSession session, Errors errors) {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (errors == Errors::Discarded)
            posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // A listening socket or a database left open in a long-lived program
        // that we started would outlive us.
        posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);

        posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (session == ChildSession::New) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&m_attributes, flags);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

Result<std::shared_ptr<Child>> start(std::span<const std::string> argv, ChildSession session, Errors errors) {
    if (argv.empty() || argv.front().empty()) return fail("Could not start a program: no program named");
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);

    const SpawnSetup setup(session, errors);
    auto child = std::make_shared<Child>();
    const int code =
        posix_spawnp(&child->pid, pointers.front(), setup.actions(), setup.attributes(), pointers.data(), environ);
    if (code != 0) return fail(start_failure(argv.front(), code));

    try {
        std::thread([child] {
            pthread_setname_np(pthread_self(), REAPER_THREAD);
            reap(*child);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie once it ends, until we
        // exit; it has started all the same, which is what the caller asked.
        // A waiting caller is told at its limit.
    }
    return child;
}

}  // namespace

Result<void> start_detached(std::span<const std::string> argv, ChildSession session) {
    VTL_TRY(start(argv, session, Errors::Shared));
    return {};
}

Result<int> run_with_limit(std::span<const std::string> argv, std::chrono::milliseconds limit) {
    auto child = VTL_TRY(start(argv, ChildSession::Ours, Errors::Discarded));
    std::unique_lock lock(child->mutex);
    if (!child->ended_cv.wait_for(lock, limit, [&] { return child->ended; })) {
        kill(child->pid, SIGTERM);
        return fail(fmt::format("{} did not finish within {} ms", argv.front(), limit.count()));
    }
    if (!child->observed) return fail(fmt::format("{} ended unobserved", argv.front()));
    if (WIFEXITED(child->status)) return WEXITSTATUS(child->status);
    if (WIFSIGNALED(child->status))
        return fail(fmt::format("{} was ended by signal {}", argv.front(), WTERMSIG(child->status)));
    return fail(fmt::format("{} ended with wait status {}", argv.front(), child->status));
}

}  // namespace vantoli
