#include "base/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/loadable_module.h"
#include "base/spawn_setup.h"

namespace vantoli {
namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

std::filesystem::path helper_program_path(std::string_view name) {
    if (const char* folder = std::getenv(HELPER_FOLDER_VARIABLE); folder && *folder)
        return std::filesystem::path(folder) / name;
    return beside_executable(name);
}

std::expected<BoundedChild, ChildStartFailure> start_bounded_child(std::span<const std::string> argv,
                                                                   char* const envp[], ChildStdio stdio) {
    if (argv.empty()) return std::unexpected(ChildStartFailure{ChildStartFailure::Step::Spawn, EINVAL});
    UniqueFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!dev_null) return std::unexpected(ChildStartFailure{ChildStartFailure::Step::OpenNull, errno});

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, stdio.input >= 0 ? stdio.input : dev_null.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, stdio.output >= 0 ? stdio.output : dev_null.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, dev_null.get(), STDERR_FILENO);
    // Nothing else of ours reaches the child, even a descriptor another
    // thread opened without O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // The app blocks the stop signals on every thread and may ignore others;
    // the child starts with none blocked and every one at its default.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGXCPU, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    BoundedChild child;
    const int code = ::posix_spawn(&child.pid, pointers.front(), &setup.actions, &setup.attr, pointers.data(), envp);
    if (code != 0) return std::unexpected(ChildStartFailure{ChildStartFailure::Step::Spawn, code});
    child.exit_watch.reset(open_pidfd(child.pid));
    return child;
}

bool wait_for_end(const BoundedChild& child, std::chrono::steady_clock::time_point deadline) {
    if (!child.exit_watch) return false;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd watched{child.exit_watch.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

int reap_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int kill_and_reap_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    return reap_child(pid);
}

void limit_this_process(const ProcessLimits& limits) {
    // A helper whose caller is gone has nobody to read it. The signal comes
    // when the thread that started it ends, not only its process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    if (ADDRESS_SPACE_LIMITED && limits.address_space) {
        const rlimit memory{*limits.address_space, *limits.address_space};
        setrlimit(RLIMIT_AS, &memory);
    }
    // At least this nice, never less nice than the parent already made it.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && current < limits.niceness) setpriority(PRIO_PROCESS, 0, limits.niceness);
}

}  // namespace vantoli
