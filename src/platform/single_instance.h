// One running instance per user. The first launch takes a lock file and
// listens on a Unix-domain socket beside it; a later launch finds the lock
// taken, sends its argument list over the socket, waits for the running
// instance's one-byte acknowledgement and ends.
//
// Usage:
//     auto claim = VTL_TRY(claim_instance(instance_paths(instance_folder(data)), args));
//     if (claim.handed_over()) return 0;
//     std::thread listener([&] { claim.guard->serve(on_launch, on_problem); });
//     ...
//     claim.guard->stop();
//     listener.join();
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantoli {

struct InstancePaths {
    std::filesystem::path lock;    // holds the running instance's process id
    std::filesystem::path socket;  // where the running instance listens
};

// $XDG_RUNTIME_DIR when it names an absolute, existing folder; else `fallback`.
std::filesystem::path instance_folder(const std::filesystem::path& fallback);

// "vantoli-<uid>.lock" and "vantoli-<uid>.sock" in `folder`.
InstancePaths instance_paths(const std::filesystem::path& folder);

// An argument list as it travels between launches: a JSON array with one
// string per argument. File names need not be UTF-8, so an argument that is
// not valid UTF-8 travels as an array of its byte values instead, which keeps
// every byte.
std::string encode_arg_list(std::span<const std::string> args);
Result<std::vector<std::string>> decode_arg_list(std::string_view text);

// The running instance. Holds the lock until it is destroyed or the process
// ends, however it ends, and removes its socket when destroyed.
class InstanceGuard {
public:
    using LaunchHandler = std::function<void(std::vector<std::string> args)>;
    using ProblemHandler = std::function<void(const Error&)>;

    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Answers later launches on the calling thread until stop(): each
    // argument list goes to `on_launch`, and the launch gets its
    // acknowledgement once that returns. A connection that is refused (another
    // user, a malformed or oversized message) goes to `on_problem` and gets no
    // acknowledgement. Connections made before serve() wait for it.
    void serve(const LaunchHandler& on_launch, const ProblemHandler& on_problem);

    // Makes serve() return, or return at once when called before it. Any thread.
    void stop() noexcept;

private:
    friend class InstanceClaimer;
    InstanceGuard(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket);

    int m_lock_fd;
    int m_listen_fd;
    int m_wake_fd;
    std::filesystem::path m_socket;
};

struct InstanceClaim {
    // This process is the running instance; empty when the argument list was
    // handed to the instance already running.
    std::unique_ptr<InstanceGuard> guard;

    bool handed_over() const { return guard == nullptr; }
};

// The tag of a claim that found an instance running but could not hand the
// launch to it (it did not answer or did not acknowledge).
inline constexpr std::string_view HANDOVER_FAILED = "handover_failed";

// Becomes the running instance, or hands `args` to it. A lock that is taken
// while nothing answers on the socket yet (an instance starting or ending) is
// tried again until `patience` has passed. A socket file left by an instance
// that died is replaced.
Result<InstanceClaim> claim_instance(const InstancePaths& paths, std::span<const std::string> args,
                                     std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace vantoli
