// Helper processes that parse untrusted input (documents, images) are started
// and bounded the same way: the parent starts the program with the
// descriptors it chooses, nothing else of its own and a clean signal state,
// and ends it at a deadline; the child limits itself before it reads a byte.
//
// Parent:
//     auto child = start_bounded_child(argv, environ, {.input = file, .output = answer});
//     if (!child) ... child.error().code ...;
//     const bool ended = wait_for_end(*child, deadline);
//     const int status = ended ? reap_child(child->pid) : kill_and_reap_child(child->pid);
// Child, first thing in main():
//     limit_this_process({.cpu_seconds = 30, .address_space = 1 << 30, .niceness = 10});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fd_io.h"

namespace vantoli {

// AddressSanitizer reserves terabytes of address space up front, so its
// builds set no address-space limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SPACE_LIMITED = false;
#else
inline constexpr bool ADDRESS_SPACE_LIMITED = true;
#endif

// Where tests and benchmarks find the helper programs in the build tree;
// otherwise they lie beside the running executable.
inline constexpr const char* HELPER_FOLDER_VARIABLE = "VANTOLI_WORKER_DIR";

// The path of the helper program `name`.
std::filesystem::path helper_program_path(std::string_view name);

// What the child's descriptors 0 and 1 become; -1 is /dev/null. Its
// descriptor 2 is always /dev/null and every other one is closed.
struct ChildStdio {
    int input = -1;
    int output = -1;
};

// Why a child was not started, for the caller's own message.
struct ChildStartFailure {
    enum class Step {
        OpenNull,  // /dev/null could not be opened
        Spawn,     // the program could not be started (missing, not executable)
    };
    Step step;
    int code;  // the system error number
};

struct BoundedChild {
    pid_t pid = -1;
    UniqueFd exit_watch;  // a pidfd, readable once the child has ended; missing on kernels without one
};

// Starts `argv[0]` (a path, not looked up in PATH) with `argv` and `envp`,
// its signal mask empty and the signals a caller may block or ignore (stop
// signals, SIGPIPE, SIGCHLD, SIGXCPU, SIGXFSZ) at their defaults.
std::expected<BoundedChild, ChildStartFailure> start_bounded_child(std::span<const std::string> argv,
                                                                   char* const envp[], ChildStdio stdio);

// Waits until the child has ended or `deadline` passes: whether it ended.
// False at once without an exit watch, and on a failing wait.
bool wait_for_end(const BoundedChild& child, std::chrono::steady_clock::time_point deadline);

// Reaps the child, waiting for it to end: its wait status (0 if it cannot be
// reaped).
int reap_child(pid_t pid);
// Kills the child with SIGKILL, then reaps it.
int kill_and_reap_child(pid_t pid);

// The child's side. Ends with the thread that started it, writes no core
// file, gets SIGXCPU after `cpu_seconds` of CPU (and SIGKILL a second later),
// fails allocations past `address_space` (none under AddressSanitizer) and
// is at least `niceness` nice.
struct ProcessLimits {
    std::uint64_t cpu_seconds = 0;
    std::optional<std::uint64_t> address_space;
    int niceness = 0;
};
void limit_this_process(const ProcessLimits& limits);

}  // namespace vantoli
