// The shared start, stop and limits of helper processes. The workers' own
// tests pin the descriptors and signal state their children start with; these
// pin what they cannot reach: start failures, the deadline and the limits.
#include "base/bounded_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "support/temp_home.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vantoli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BoundedChild, AProgramThatCannotStartAnswersTheSpawnStepAndItsErrorNumber) {
    testing::TempDir dir;
    testing::write_file(dir.path() / "plain.txt", "not a program");
    struct Case {
        const char* name;
        std::filesystem::path program;
        int code;
    };
    // The second file exists but is written without being made executable, so the two rows
    // separate a failed lookup from a refused start.
    const Case cases[] = {
        {"missing", dir.path() / "missing", ENOENT},
        {"not executable", dir.path() / "plain.txt", EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string argv[] = {c.program.string()};
        const auto started = start_bounded_child(argv, environ, {});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().step, ChildStartFailure::Step::Spawn);
        EXPECT_EQ(started.error().code, c.code);
    }
}

TEST(BoundedChild, AChildThatEndsIsReapedAndOneStillRunningAtTheDeadlineIsKilled) {
    const std::string quick[] = {"/bin/sh", "-c", "exit 7"};
    auto ended = start_bounded_child(quick, environ, {});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->exit_watch) << "this kernel has no pidfd";
    // Waiting only tells whether the child has ended. Its exit status stays with the kernel until
    // reap_child collects it, so each wait here is followed by a reap.
    EXPECT_TRUE(wait_for_end(*ended, Clock::now() + 60s));
    const int exit_status = reap_child(ended->pid);
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 7) << exit_status;

    // cat waits for input on a pipe whose writer we hold and never use.
    int pipe_ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program. The writer must
    // stay open in this process until the wait is over: once it closed, cat would read end of
    // input and exit by itself.
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    UniqueFd reader(pipe_ends[0]), writer(pipe_ends[1]);
    const std::string waiting[] = {"/bin/cat"};
    auto hanging = start_bounded_child(waiting, environ, {.input = reader.get()});
    ASSERT_TRUE(hanging);
    EXPECT_FALSE(wait_for_end(*hanging, Clock::now() + 20ms));
    const int kill_status = kill_and_reap_child(hanging->pid);
    EXPECT_TRUE(WIFSIGNALED(kill_status) && WTERMSIG(kill_status) == SIGKILL) << kill_status;
}

TEST(BoundedChild, ALimitedProcessHasItsLimitsAndIsEndedBySigxcpuPastItsCpuSeconds) {
    // 3 GiB does not fit in a 32-bit int, so the value is widened before the shift.
    constexpr std::uint64_t ADDRESS_SPACE = std::uint64_t{3} << 30;
    constexpr int NICENESS = 7;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only system calls here: the test process has other threads.
        limit_this_process({.cpu_seconds = 1, .address_space = ADDRESS_SPACE, .niceness = NICENESS});
        rlimit core{}, cpu{}, memory{};
        getrlimit(RLIMIT_CORE, &core);
        getrlimit(RLIMIT_CPU, &cpu);
        getrlimit(RLIMIT_AS, &memory);
        // Each check has its own exit code, which the parent prints, so a failure names the limit
        // that was wrong.
        if (core.rlim_max != 0) _exit(1);
        // The soft limit of 1 second sends SIGXCPU and the hard limit of 2 sends SIGKILL. The gap
        // lets the first signal end the child, which is what the parent expects.
        if (cpu.rlim_cur != 1 || cpu.rlim_max != 2) _exit(2);
        if (ADDRESS_SPACE_LIMITED && memory.rlim_cur != ADDRESS_SPACE) _exit(3);
        errno = 0;
        // Only a value below 7 fails, so a higher niceness passes too.
        if (getpriority(PRIO_PROCESS, 0) < NICENESS) _exit(4);
        // Burns CPU time, since sleeping would not count towards the limit. The empty asm keeps
        // the compiler from treating the endless loop as one without effect.
        for (;;) asm volatile("");
    }
    // The child came from a plain fork, so the struct is filled by hand. Its pid cannot be reused
    // before it is reaped, so the pidfd refers to the right process even if the child has already
    // ended.
    BoundedChild child;
    child.pid = pid;
    child.exit_watch.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ASSERT_TRUE(child.exit_watch) << "this kernel has no pidfd";
    const bool ended = wait_for_end(child, Clock::now() + 60s);
    // Both branches reap, and they do so before the assertions, so a failing test leaves no
    // spinning child behind.
    const int status = ended ? reap_child(pid) : kill_and_reap_child(pid);
    ASSERT_TRUE(ended) << "the CPU limit never ended the child";
    ASSERT_FALSE(WIFEXITED(status)) << "limit check " << WEXITSTATUS(status) << " failed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) << status;
}

}  // namespace
}  // namespace vantoli
