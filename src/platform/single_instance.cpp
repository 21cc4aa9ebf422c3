/*
 * Makes one launch per user the running instance and passes the arguments of later launches to it.
 * claim_instance decides by a file lock: the holder gets a guard with a listening Unix socket,
 * while any other launch connects to that socket, sends its arguments and waits for one
 * acknowledging byte. InstanceGuard::serve is the other end: it checks the sender, reads the list,
 * calls the handler and then acknowledges. The lock and not the socket file says who is first, so
 * the socket file is replaced and removed only under the lock.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/fd_io.h"
#include "base/json.h"
#include "base/text.h"

namespace vantoli {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char ACK = 0x06;
// Far above what the kernel lets one command line carry (each byte of a
// non-UTF-8 argument takes up to four characters here).
constexpr uint32_t MAX_MESSAGE = 16u << 20;
// How long the running instance waits for a connected launch to send its list.
constexpr int READ_TIMEOUT_SECONDS = 5;
// How long a later launch waits for the acknowledgement; the running instance
// may still be opening its database when the launch connects.
constexpr int ACK_TIMEOUT_SECONDS = 30;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(20);
// Marks the one kind of handover failure that claim_instance tries again; others are final.
constexpr std::string_view NOT_LISTENING = "not_listening";

// The limit holds for each single send or receive, not for a whole message. When it runs out the
// call fails with EAGAIN, which send_all and read_exact report as an error.
void set_timeout(int fd, int option, int seconds) {
    timeval tv{.tv_sec = seconds, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than the array, because the zeroed byte after it serves as the
    // terminating NUL: with the 108 bytes Linux has, 107 characters fit.
    if (path.native().size() >= sizeof addr.sun_path)
        return fail(fmt::format("The socket path {} is longer than {} bytes", path.native(), sizeof addr.sun_path - 1));
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return addr;
}

// Like write_all, but through send() without SIGPIPE, and as a Result.
Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno("send", errno));
        }
        // A stream socket may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> read_exact(int fd, char* out, size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, out, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno("recv", errno));
        }
        // The peer closed before all bytes came. An instance that refuses a launch closes without
        // answering, and the launch sees it here.
        if (n == 0) return fail("The connection closed early");
        out += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

// Puts the length in front, highest byte first, so the reader knows where the body ends: 300 bytes
// give 00 00 01 2C.
std::string frame(std::string_view body) {
    const auto n = static_cast<uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    out.append(body);
    return out;
}

Result<std::vector<std::string>> read_launch(int fd) {
    std::array<char, 4> head{};
    VTL_TRY(read_exact(fd, head.data(), head.size()));
    uint32_t size = 0;
    // The reverse of frame(): 00 00 01 2C gives 1, then 1 * 256 + 44 = 300. The cast keeps a byte
    // above 0x7F from spilling sign bits into the higher ones.
    for (char c : head) size = (size << 8) | static_cast<unsigned char>(c);
    // Checked before the body is allocated, so a false length cannot claim up to 4 GiB.
    if (size > MAX_MESSAGE) return fail(fmt::format("The message of {} bytes is too long", size));
    std::string body(size, '\0');
    VTL_TRY(read_exact(fd, body.data(), body.size()));
    return decode_arg_list(body);
}

// The kernel fills in these credentials, so the sender cannot choose them.
Result<void> check_peer(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return fail(Error::from_errno("getsockopt SO_PEERCRED", errno));
    if (peer.uid != geteuid()) return fail(fmt::format("The launch came from another user (uid {})", peer.uid));
    return {};
}

// Sends the list to the instance listening on `socket` and waits for its
// acknowledgement. Tagged NOT_LISTENING when nothing listens there yet.
Result<void> hand_over(const fs::path& socket_path, std::span<const std::string> args) {
    const sockaddr_un addr = VTL_TRY(socket_address(socket_path));
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(Error::from_errno("socket", errno));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int code = errno;
        Error error = Error::from_errno("connect", code);
        // ENOENT means that the socket file isn't there yet, ECONNREFUSED that nobody listens on
        // it, as between bind() and listen() of a starting instance. Both can pass by themselves.
        if (code == ENOENT || code == ECONNREFUSED || code == EAGAIN) error.tag = NOT_LISTENING;
        return fail(std::move(error));
    }
    set_timeout(fd.get(), SO_SNDTIMEO, READ_TIMEOUT_SECONDS);
    // Waiting for the answer gets the longer limit, because the running instance acknowledges only
    // after its handler has returned.
    set_timeout(fd.get(), SO_RCVTIMEO, ACK_TIMEOUT_SECONDS);
    VTL_TRY(with_context(send_all(fd.get(), frame(encode_arg_list(args))), "Could not send the arguments"));
    char answer = 0;
    VTL_TRY(with_context(read_exact(fd.get(), &answer, 1), "The running instance did not acknowledge"));
    if (answer != ACK) return fail("The running instance did not acknowledge");
    return {};
}

}  // namespace

// An unset, empty or relative XDG_RUNTIME_DIR, or one that is no folder, leads to `fallback`. All
// launches of a user must arrive at the same folder, or they won't find each other's lock.
fs::path instance_folder(const fs::path& fallback) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        const fs::path folder = runtime;
        std::error_code ec;
        if (folder.is_absolute() && fs::is_directory(folder, ec)) return folder;
    }
    return fallback;
}

InstancePaths instance_paths(const fs::path& folder) {
    // The user id keeps the files of several users apart in a shared folder: user 1000 gets
    // vantoli-1000.lock and vantoli-1000.sock.
    const std::string stem = fmt::format("vantoli-{}", geteuid());
    return {.lock = folder / (stem + ".lock"), .socket = folder / (stem + ".sock")};
}

// JSON text must be valid UTF-8, but a file name on Linux may hold other bytes. Such an argument
// is written as an array of numbers, so "a" followed by the two bytes FF 78 as a second argument
// gives ["a",[255,120]].
std::string encode_arg_list(std::span<const std::string> args) {
    OrderedJson list = OrderedJson::array();
    for (const std::string& arg : args) {
        if (is_valid_utf8(arg)) {
            list.push_back(arg);
        } else {
            OrderedJson bytes = OrderedJson::array();
            for (unsigned char c : arg) bytes.push_back(c);
            list.push_back(std::move(bytes));
        }
    }
    return dump_json(list);
}

// Restores what encode_arg_list wrote, byte for byte. One malformed item refuses the whole list,
// so a launch is never handled with only part of its arguments.
Result<std::vector<std::string>> decode_arg_list(std::string_view text) {
    const OrderedJson list = VTL_TRY(with_context(parse_json(text), "The argument list is not JSON"));
    if (!list.is_array()) return fail("The argument list is not a JSON array");
    std::vector<std::string> args;
    args.reserve(list.size());
    for (const OrderedJson& item : list) {
        if (item.is_string()) {
            args.push_back(item.get<std::string>());
            continue;
        }
        if (!item.is_array()) return fail("An argument is neither text nor bytes");
        std::string bytes;
        for (const OrderedJson& byte : item) {
            // The test for an unsigned number also turns away negative numbers and fractions,
            // before the value is narrowed to a char.
            if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 255)
                return fail("An argument byte is out of range");
            bytes.push_back(static_cast<char>(byte.get<uint64_t>()));
        }
        args.push_back(std::move(bytes));
    }
    return args;
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, int wake_fd, fs::path socket)
    : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_wake_fd(wake_fd), m_socket(std::move(socket)) {}

InstanceGuard::~InstanceGuard() {
    close(m_listen_fd);
    close(m_wake_fd);
    // Still under the lock, so the file cannot belong to a newer instance.
    unlink(m_socket.c_str());
    // Closing this descriptor gives up the lock, so it comes last: from here on another launch can
    // become the first.
    close(m_lock_fd);
}

// Adds to the event counter that serve() polls. Nothing reads the counter back, so the stop is
// lasting, and one sent before serve() makes it return at its first poll.
void InstanceGuard::stop() noexcept {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wake_fd, &one, sizeof one);
}

// Answers one connection at a time on the calling thread and returns only after stop() or when
// poll or accept fails for good. A launch that is refused is reported, and the loop goes on.
void InstanceGuard::serve(const LaunchHandler& on_launch, const ProblemHandler& on_problem) {
    for (;;) {
        pollfd fds[2] = {{.fd = m_listen_fd, .events = POLLIN, .revents = 0},
                         {.fd = m_wake_fd, .events = POLLIN, .revents = 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            on_problem(Error::from_errno("poll", errno).context("Stopped answering later launches"));
            return;
        }
        // The stop is looked at first, so a waiting connection doesn't delay it.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;

        UniqueFd conn(accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0) {
            const int code = errno;
            // These concern an interrupted call or a single connection that went away, not the
            // listening socket.
            if (code == EINTR || code == EAGAIN || code == ECONNABORTED) continue;
            on_problem(Error::from_errno("accept", code).context("Stopped answering later launches"));
            return;
        }
        set_timeout(conn.get(), SO_RCVTIMEO, READ_TIMEOUT_SECONDS);
        set_timeout(conn.get(), SO_SNDTIMEO, READ_TIMEOUT_SECONDS);
        // The lambda gives VTL_TRY something to return from, so a failure lands in `args` and
        // doesn't leave serve(). The sender is checked before any of its bytes are read.
        auto args = [&]() -> Result<std::vector<std::string>> {
            VTL_TRY(check_peer(conn.get()));
            return read_launch(conn.get());
        }();
        if (!args) {
            on_problem(std::move(args.error()).context("Refused a later launch"));
            continue;
        }
        // Runs before the acknowledgement, so the byte tells the launch that its arguments were
        // handled. A slow handler keeps that launch, and those queued behind it, waiting.
        on_launch(std::move(*args));
        // The launch may have given up waiting; nothing is lost then.
        [[maybe_unused]] auto sent = send_all(conn.get(), std::string_view(&ACK, 1));
    }
}

// Builds the guard once the lock is held.
class InstanceClaimer {
public:
    static Result<std::unique_ptr<InstanceGuard>> become_first(UniqueFd lock, const InstancePaths& paths) {
        // The process id helps whoever wonders which process holds the lock.
        const std::string pid = fmt::format("{}\n", getpid());
        // Without the truncation a shorter id would leave digits of the older one: "99" written
        // over "12345" would read as 99 and, on the next line, 45.
        if (ftruncate(lock.get(), 0) == 0) {
            [[maybe_unused]] ssize_t n = pwrite(lock.get(), pid.data(), pid.size(), 0);
        }

        // Done before the old socket file is removed, so a path that is too long fails without
        // changing it.
        const sockaddr_un addr = VTL_TRY(socket_address(paths.socket));
        // Left behind by an instance that ended without removing it: the lock
        // is ours, so nobody listens there any more.
        if (unlink(paths.socket.c_str()) != 0 && errno != ENOENT)
            return fail(Error::from_errno("unlink", errno).context("Could not remove the old socket"));
        UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (listener.get() < 0) return fail(Error::from_errno("socket", errno));
        // bind() creates the socket file, so every failure after this point removes it again.
        if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return fail(Error::from_errno("bind", errno));
        // Peers are checked by their credentials as well; the mode keeps other
        // users from connecting at all.
        if (chmod(paths.socket.c_str(), 0600) != 0) {
            // Kept because unlink() may overwrite errno.
            const int code = errno;
            unlink(paths.socket.c_str());
            return fail(Error::from_errno("chmod", code));
        }
        // Comes after chmod(), as nobody can connect before the socket listens; by then the mode
        // is already set.
        if (listen(listener.get(), 16) != 0) {
            const int code = errno;
            unlink(paths.socket.c_str());
            return fail(Error::from_errno("listen", code));
        }
        UniqueFd wake(eventfd(0, EFD_CLOEXEC));
        if (wake.get() < 0) {
            const int code = errno;
            unlink(paths.socket.c_str());
            return fail(Error::from_errno("eventfd", code));
        }
        // From here the guard owns the three descriptors and closes them; on the earlier returns
        // the local owners do.
        return std::unique_ptr<InstanceGuard>(
            new InstanceGuard(lock.release(), listener.release(), wake.release(), paths.socket));
    }
};

Result<InstanceClaim> claim_instance(const InstancePaths& paths, std::span<const std::string> args,
                                     std::chrono::milliseconds patience) {
    // A steady clock, so setting the system time neither shortens nor stretches the wait.
    const auto deadline = Clock::now() + patience;
    // Each round tries the lock again before the handover. If the running instance ends in the
    // meantime, this launch takes its place.
    for (;;) {
        // Opened without O_TRUNC, since the lock isn't held yet and the file may carry the
        // holder's process id. The file is not deleted at the end either: one process could then
        // lock the old file and another a new one of the same name.
        UniqueFd lock(open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.get() < 0)
            return fail(
                Error::from_errno("open", errno).context("Could not open the lock file " + paths.lock.native()));
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto guard = VTL_TRY(with_context(InstanceClaimer::become_first(std::move(lock), paths),
                                              "Could not listen on " + paths.socket.native()));
            return InstanceClaim{.guard = std::move(guard)};
        }
        if (errno != EWOULDBLOCK) return fail(Error::from_errno("flock", errno).context("Could not take the lock"));
        lock = UniqueFd();

        auto handed = hand_over(paths.socket, args);
        // A claim without a guard tells the caller that another instance took the arguments.
        if (handed) return InstanceClaim{};
        // The deadline is checked after the attempt, so even a patience of zero makes one try at
        // the handover.
        if (!handed.error().has_tag(NOT_LISTENING) || Clock::now() >= deadline) {
            Error error = std::move(handed.error()).context("Could not hand the launch to the running instance");
            // Replaces the inner tag, so the caller sees the same one whether the time ran out or
            // the handover broke off.
            error.tag = HANDOVER_FAILED;
            return fail(std::move(error));
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

}  // namespace vantoli
