/*
 * Sends one HTTP request over a loopback TCP connection and gives back the reply's body or the
 * reason there is none. local_http_exchange leads the request through address parsing, connect,
 * send, receive and decoding, and stops at the first step that fails. One deadline, fixed at the
 * start, is handed to the send and receive loops, which check it on each pass. Requests share an
 * atomic cancel flag, read on entry and throughout the receive loop; once set, it also stops later
 * requests until it is cleared.
 */
#include "model/local_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace vantoli {
namespace {

constexpr std::string_view DEFAULT_ADDRESS = "127.0.0.1:11434";
constexpr int CONNECT_WAIT_MS = 700;
constexpr int SEND_TIMEOUT_SECONDS = 5;
constexpr size_t RECEIVE_BUFFER = 16'384;
// How often a waiting receive looks at the cancel flag.
constexpr int CANCEL_CHECK_MS = 100;

std::atomic<bool> cancelled{false};

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice, the second time perhaps after another thread had been given it.
class Socket {
public:
    // Takes the result of ::socket as it is: a negative number is held but not closed.
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Room for an IPv4 or IPv6 address, with the length in use, which connect needs. The storage
// starts zeroed, so fields that are not set stay 0.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
};

std::optional<uint16_t> parse_port(std::string_view text) {
    // Five digits give at most 99999, which fits `unsigned`, so from_chars cannot overflow below;
    // "70000" then fails the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65'535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<SocketAddress> literal_v4(std::string_view host, uint16_t port) {
    SocketAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    // inet_pton reads numeric addresses and looks no name up, so "localhost" gives nothing here
    // and goes on to resolve. The string copy supplies the terminating zero a string_view may
    // lack.
    if (inet_pton(AF_INET, std::string(host).c_str(), &v4->sin_addr) != 1) return std::nullopt;
    v4->sin_family = AF_INET;
    // Network byte order: 11434 is 0x2CAA and is stored as the bytes 2C, AA.
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
}

std::optional<SocketAddress> literal_v6(std::string_view host, uint16_t port) {
    SocketAddress address;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET6, std::string(host).c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
}

// Every address the name resolves to, in the resolver's order. "localhost"
// usually gives ::1 before 127.0.0.1, while the model server listens on the
// IPv4 address by default: trying only the first would never reach it.
std::vector<SocketAddress> resolve(std::string_view host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list an address once per type, and each copy would be
    // tried.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<SocketAddress> addresses;
    if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Keeps the copy below within the storage, and passes over families whose port could not
        // be set.
        if (entry->ai_addrlen > sizeof(sockaddr_storage) ||
            (entry->ai_family != AF_INET && entry->ai_family != AF_INET6))
            continue;
        SocketAddress& address = addresses.emplace_back();
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        // The lookup was given no service, so the entries carry no port yet.
        if (entry->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    }
    freeaddrinfo(found);
    return addresses;
}

// Splits host and port and gives one address for a literal, perhaps several for a name. Text
// without a usable port gives an empty list, which the exchange reports as NoServer.
std::vector<SocketAddress> socket_addresses(std::string_view text) {
    if (text.starts_with('[')) {
        const size_t close = text.find("]:");
        if (close == std::string_view::npos) return {};
        const auto port = parse_port(text.substr(close + 2));
        if (!port) return {};
        // In "[::1]:11434" `close` is 4, so the host is the 3 characters from index 1 and the port
        // begins at index 6.
        if (auto v6 = literal_v6(text.substr(1, close - 1), *port)) return {*v6};
        return {};
    }
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view host = text.substr(0, colon);
    const auto port = parse_port(text.substr(colon + 1));
    if (!port || host.empty()) return {};
    if (auto v4 = literal_v4(host, *port)) return {*v4};
    return resolve(host, *port);
}

// The model server runs on this computer; an address elsewhere (a typo, or an
// environment someone else set) would send the user's document text away.
bool is_loopback(const SocketAddress& address) {
    if (address.family() == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.family() == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

bool set_blocking(int fd, bool blocking) {
    // Read first so that only O_NONBLOCK changes and the other flags survive.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Non-blocking connect, then a wait of at most 700 ms. poll rather than
// select: a descriptor number above FD_SETSIZE would overrun select's set.
// A socket reported ready is connected only when its pending error is zero
// (Linux reports a refused connect as writable).
bool connect_within_wait(int fd, const SocketAddress& address) {
    if (!set_blocking(fd, false)) return false;
    const int started = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    // Saved at once, because the fcntl calls that restore blocking may overwrite errno.
    const int connect_error = started == 0 ? 0 : errno;
    // The handshake goes on in the background, and poll works on a blocking socket too. The later
    // sends need blocking mode for their time-out to apply.
    if (!set_blocking(fd, true)) return false;
    if (started == 0) return true;
    if (connect_error != EINPROGRESS && connect_error != EINTR) return false;

    // A fixed end, so that signals interrupting poll cannot stretch the wait: each pass asks only
    // for what is left.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_WAIT_MS);
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        break;
    }
    int pending = 0;
    socklen_t size = sizeof(pending);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return false;
    return pending == 0;
}

bool set_timeout(int fd, int option, int seconds) {
    // Zero seconds would mean no time-out at all to the system.
    timeval value{.tv_sec = seconds, .tv_usec = 0};
    return setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value)) == 0;
}

using Clock = std::chrono::steady_clock;

// A send may accept only part of the bytes, so each pass drops what was taken and offers the rest.
// An empty result means everything was sent.
std::optional<LocalHttpFailure> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // Each send waits at most the send time-out; a server that takes a
        // byte now and then is still cut off at the deadline.
        if (Clock::now() >= deadline) return LocalHttpFailure::TooSlow;
        // MSG_NOSIGNAL: a server that closed early must not raise SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // An expired send time-out ends here as NoServer, unlike the deadline, which gives
        // TooSlow.
        if (sent <= 0) return LocalHttpFailure::NoServer;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return std::nullopt;
}

// Reads into `reply` until the server closes; a receive error, or
// `receive_seconds` without a byte, ends reading too, and what came so far is
// the reply. The wait is cut into short slices so that a cancel ends it
// promptly. Past the deadline, or once more than the limit arrived, reading
// stops and the request gives nothing: no more than one byte over the limit
// is ever read.
std::optional<LocalHttpFailure> receive_all(int fd, const LocalHttpLimits& limits, Clock::time_point deadline,
                                            std::string& reply) {
    char buffer[RECEIVE_BUFFER];
    auto last_byte = Clock::now();
    while (true) {
        if (cancelled.load()) return LocalHttpFailure::Cancelled;
        // Rounded up so that 0.4 ms left still waits 1 ms; rounded down it would be 0 and end the
        // request early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return LocalHttpFailure::TooSlow;
        pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, CANCEL_CHECK_MS)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            // One empty slice is not yet silence: the time counts from the last byte, or from the
            // start of reading if none came.
            if (Clock::now() - last_byte >= std::chrono::seconds(limits.receive_seconds)) break;
            continue;
        }
        // One byte beyond the limit tells a reply that just fits from one that is too long. With a
        // limit of 1000 and 990 bytes held, `room` is 11: 10 more are accepted, 11 give TooLarge.
        const size_t room = limits.max_reply_bytes + 1 - reply.size();
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof(buffer), room), 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the server's orderly close, the normal end of a reply here.
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
        if (reply.size() > limits.max_reply_bytes) return LocalHttpFailure::TooLarge;
        last_byte = Clock::now();
    }
    return std::nullopt;
}

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view SPACE = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// An optional "+", then hexadecimal digits only, within 64 bits.
std::optional<uint64_t> chunk_size(std::string_view line) {
    line = trim_ascii_space(line);
    if (line.starts_with('+')) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    uint64_t value = 0;
    // Base 16 without a prefix: "1a" is 26, while "0x1a" stops at the "x" and is refused.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return value;
}

// Works on bytes: a chunk may end inside a multi-byte character, which the
// next chunk completes.
std::optional<std::string> decode_chunked(std::string_view rest) {
    // For "4\r\nWiki\r\n0\r\n\r\n" the four bytes of "Wiki" are copied, six are dropped with the
    // line end, and the size 0 ends decoding.
    std::string result;
    while (true) {
        const size_t line_end = rest.find("\r\n");
        // Input that ends between chunks is accepted, so a missing final zero chunk does not lose
        // the chunks before it.
        if (line_end == std::string_view::npos) return result;
        const auto size = chunk_size(rest.substr(0, line_end));
        if (!size) return std::nullopt;
        if (*size == 0) return result;
        rest.remove_prefix(line_end + 2);
        // A chunk cut short gives nothing rather than its first part. The check also bounds the
        // size before 2 is added below.
        if (*size > rest.size()) return std::nullopt;
        result.append(rest.substr(0, *size));
        // The two bytes after the data are skipped whatever they hold.
        if (rest.size() < *size + 2)
            rest = {};
        else
            rest.remove_prefix(*size + 2);
    }
}

}  // namespace

std::string model_server_address() {
    const char* set = std::getenv("OLLAMA_HOST");
    if (set == nullptr || *set == '\0' || !is_valid_utf8(set)) return std::string(DEFAULT_ADDRESS);
    std::string_view address = set;
    while (address.starts_with("http://")) address.remove_prefix(7);
    while (address.ends_with('/')) address.remove_suffix(1);
    return std::string(address);
}

std::optional<std::string> http_reply_body(std::string_view raw) {
    // The first empty line ends the head; a reply that stopped before it has no body to give.
    const size_t split = raw.find("\r\n\r\n");
    if (split == std::string_view::npos) return std::nullopt;
    const std::string_view head = raw.substr(0, split);
    const std::string_view body = raw.substr(split + 4);
    // Twelve is the length of "HTTP/1.1 200", so a shorter head cannot match, and the reason
    // phrase after it is ignored.
    if (head.size() < 12) return std::nullopt;
    const std::string_view status = head.substr(0, 12);
    if (status != "HTTP/1.1 200" && status != "HTTP/1.0 200") return std::nullopt;
    // Header names ignore case, so a lowered copy is searched; the body keeps its own letters.
    if (ascii_lower(head).find("transfer-encoding: chunked") == std::string::npos) return to_valid_utf8(body);
    const auto decoded = decode_chunked(body);
    if (!decoded) return std::nullopt;
    return to_valid_utf8(*decoded);
}

// Only sets the flag: a receive under way sees it on its next pass, after a poll of at most 100
// ms.
void cancel_model_requests() { cancelled.store(true); }
void resume_model_requests() { cancelled.store(false); }
bool model_requests_cancelled() { return cancelled.load(); }

LocalHttpReply local_http_exchange(std::string_view address, std::string_view method, std::string_view path,
                                   std::string_view body, const LocalHttpLimits& limits) {
    const auto deadline = Clock::now() + limits.deadline;
    // Keeps `body` empty whenever `failure` is set; `read` stays 0 for failures before receiving.
    const auto failed = [](LocalHttpFailure why, size_t read = 0) {
        return LocalHttpReply{.body = std::nullopt, .failure = why, .bytes_read = read};
    };
    if (cancelled.load()) return failed(LocalHttpFailure::Cancelled);
    std::optional<Socket> socket;
    for (const SocketAddress& target : socket_addresses(address)) {
        // Checked before a socket is made, so no connection to another address is even begun.
        if (!is_loopback(target)) continue;
        socket.emplace(::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket->fd() >= 0 && connect_within_wait(socket->fd(), target)) break;
        // Closes the failed descriptor before the next target; an empty `socket` after the loop
        // means none connected.
        socket.reset();
    }
    if (!socket) return failed(LocalHttpFailure::NoServer);
    // poll already times the reading; the receive time-out covers a recv that blocks although poll
    // reported the socket ready.
    if (!set_timeout(socket->fd(), SO_RCVTIMEO, limits.receive_seconds) ||
        !set_timeout(socket->fd(), SO_SNDTIMEO, SEND_TIMEOUT_SECONDS))
        return failed(LocalHttpFailure::NoServer);

    std::string request;
    request.reserve(160 + body.size());
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    request.append("Host: ").append(address).append("\r\n");
    request.append("Content-Type: application/json\r\n");
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    // Asks the server to close after its reply, which is how receive_all finds the end: the
    // reply's own Content-Length is not read.
    request.append("Connection: close\r\n\r\n");
    request.append(body);
    if (const auto unsent = send_all(socket->fd(), request, deadline)) return failed(*unsent);
    std::string reply;
    if (const auto unread = receive_all(socket->fd(), limits, deadline, reply)) return failed(*unread, reply.size());
    auto parsed = http_reply_body(reply);
    // The size is reported although the body was refused, so a caller can tell a silent server
    // from an unreadable reply.
    if (!parsed) return failed(LocalHttpFailure::Unreadable, reply.size());
    return {.body = std::move(parsed), .failure = std::nullopt, .bytes_read = reply.size()};
}

std::optional<std::string> local_http_request(std::string_view address, std::string_view method, std::string_view path,
                                              std::string_view body, const LocalHttpLimits& limits) {
    return local_http_exchange(address, method, path, body, limits).body;
}

}  // namespace vantoli
