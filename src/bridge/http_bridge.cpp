#include "bridge/http_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "base/json.h"
#include "bridge/args.h"
#include "bridge/event_streams.h"
#include "bridge/request_checks.h"
#include "bridge/worker_pool.h"
#include "core/log.h"

namespace vantoli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";
constexpr std::string_view CONNECTION_THREAD_NAME = "vantoli-bridge";
constexpr std::size_t TOKEN_BYTES = 32;
constexpr auto START_DEADLINE = std::chrono::seconds(10);
// How long stopping waits for the event streams to end their responses.
constexpr auto STREAM_CLOSE_DEADLINE = std::chrono::seconds(3);
// How long a connection may stay open before its request starts, and wait
// for more of it (or for the page to take the answer) once it has.
constexpr auto REQUEST_WAIT = std::chrono::seconds(5);
// A refused request's body is read and dropped before the socket closes, so
// that the client sees the answer instead of a reset connection; within limits.
constexpr auto DRAIN_DEADLINE = std::chrono::seconds(2);
constexpr std::size_t DRAIN_LIMIT = 64 * 1024 * 1024;

constexpr std::string_view BUSY_STREAMS_TEXT = "Too many event streams are open; close a window or try again later.";
constexpr std::string_view SHUTTING_DOWN_TEXT = "Vantoli is shutting down.";

// Waits until `fd` is ready for `events`; false on timeout, error, or when
// `stop_fd` (if any) becomes readable first.
bool wait_ready(int fd, short events, int stop_fd, Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        const int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (stop_fd >= 0 && fds[1].revents != 0) return false;
        return fds[0].revents != 0;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ip.clear();
    port = 0;
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) ip = text;
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) ip = text;
        port = ntohs(v6->sin6_port);
    }
}

// One connection's socket as the HTTP library reads and writes it. An event
// stream's socket is handed over once its request is accepted: what the
// library still writes for it afterwards (an empty answer) goes nowhere.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, int stop_fd) : m_fd(fd), m_stop_fd(stop_fd) {}

    bool is_readable() const override { return m_next < m_filled || wait_ready(m_fd, POLLIN, m_stop_fd, REQUEST_WAIT); }
    bool is_writable() const override { return m_opening || wait_ready(m_fd, POLLOUT, -1, REQUEST_WAIT); }

    ssize_t read(char* ptr, size_t size) override {
        if (m_next == m_filled) {
            if (!is_readable()) return -1;
            ssize_t n;
            do {
                n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            m_next = 0;
            m_filled = static_cast<std::size_t>(n);
        }
        const std::size_t taken = std::min(size, m_filled - m_next);
        std::memcpy(ptr, m_buffer + m_next, taken);
        m_next += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (m_opening) return static_cast<ssize_t>(size);
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(m_fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(m_fd, false, ip, port); }
    socket_t socket() const override { return m_fd; }

    // Waits for the first byte of a request.
    bool wait_for_request() const { return is_readable(); }

    void hand_over(EventStreams::Opening opening) { m_opening.emplace(std::move(opening)); }
    std::optional<EventStreams::Opening> take_hand_over() { return std::exchange(m_opening, std::nullopt); }

    // The answer was given without reading the request's whole body.
    void leave_body_unread() { m_body_unread = true; }

    // Closes the socket. Where a body may still be arriving, the write side
    // ends first and what arrives is read and dropped for a while: closing
    // with unread bytes would reset the connection, and the client would
    // lose the answer it was about to read.
    void close() {
        char byte;
        const bool pending = m_body_unread || m_next < m_filled || ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        if (pending) {
            ::shutdown(m_fd, SHUT_WR);
            const auto until = Clock::now() + DRAIN_DEADLINE;
            std::size_t dropped = 0;
            while (dropped < DRAIN_LIMIT && Clock::now() < until &&
                   wait_ready(m_fd, POLLIN, m_stop_fd, until - Clock::now())) {
                const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
                if (n <= 0) break;
                dropped += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
    }

private:
    int m_fd;
    int m_stop_fd;
    char m_buffer[16 * 1024];
    std::size_t m_next = 0;
    std::size_t m_filled = 0;
    bool m_body_unread = false;
    std::optional<EventStreams::Opening> m_opening;
};

// The connection whose request this thread is answering, for the handlers.
thread_local Connection* t_connection = nullptr;

// Serves each accepted connection itself (one request, then close), so that
// an event stream's socket can outlive its request on the streams' thread.
class BridgeServer final : public httplib::Server {
public:
    BridgeServer() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_stop_read = ends[0];
            m_stop_write = ends[1];
        }
    }
    ~BridgeServer() override {
        if (m_stop_read >= 0) ::close(m_stop_read);
        if (m_stop_write >= 0) ::close(m_stop_write);
    }

    // The library listens with a backlog of 5: a page that opens a burst of
    // calls at once would overflow it, and the connections the kernel then
    // drops come back only after a second, or not at all.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

    // Wakes every connection still waiting for its request, and keeps them
    // from waiting again.
    void interrupt_reads() {
        const char byte = 1;
        if (m_stop_write >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(m_stop_write, &byte, 1);
        }
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        const int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        Connection connection(sock, m_stop_read);
        bool processed = false;
        if (svr_sock_ != INVALID_SOCKET && connection.wait_for_request()) {
            bool closed_by_client = false;
            t_connection = &connection;
            // One request per connection: an idle kept-alive connection would
            // hold a thread, and hold up stopping, for as long as it idles.
            // Connecting again costs nothing on loopback.
            processed = process_request(connection, /*close_connection=*/true, closed_by_client, {});
            t_connection = nullptr;
        }
        if (auto opening = connection.take_hand_over()) {
            std::move(*opening).attach(sock);
            return processed;
        }
        connection.close();
        return processed;
    }

    int m_stop_read = -1;
    int m_stop_write = -1;
};

// The threads that serve connections: started on demand up to a cap, idle
// ones ending after a while.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t max_threads)
        : m_pool(std::make_unique<WorkerPool>(
              WorkerPool::Size{.core_threads = 2, .max_threads = max_threads, .idle_exit = std::chrono::seconds(10)},
              std::string(CONNECTION_THREAD_NAME))) {}

    void enqueue(std::function<void()> fn) override {
        // Without a thread to take it the connection is served here, on the
        // listening thread, rather than dropped with its socket left open.
        if (!m_pool || !m_pool->submit(fn)) fn();
    }
    // Serves what was accepted already, then waits for every thread to end.
    void shutdown() override { m_pool.reset(); }

private:
    std::unique_ptr<WorkerPool> m_pool;
};

std::string json_string(std::string_view text) { return dump_json(OrderedJson(std::string(text))); }

void answer_json(httplib::Response& res, int status, std::string json) {
    res.status = status;
    // Whatever failed without a more precise code is a fault.
    if (status != 200 && !res.has_header(ERROR_CODE_HEADER)) res.set_header(ERROR_CODE_HEADER, "fault");
    res.set_content(std::move(json), std::string(JSON_CONTENT_TYPE));
}

// A request turned down as it was sent (no token, another site, too large,
// not an arguments object): nothing in the program failed, so no report.
void answer_refused(httplib::Response& res, int status, std::string_view text) {
    res.set_header(ERROR_CODE_HEADER, "refused");
    answer_json(res, status, json_string(text));
}

// A request's path as a log line may show it: printable, and short.
std::string printable(std::string_view text) {
    constexpr std::size_t LIMIT = 120;
    std::string out;
    for (char c : text.substr(0, LIMIT)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (text.size() > LIMIT) out += "…";
    return out;
}

// A header's value; a header sent more than once gives "", which no check accepts.
std::optional<std::string> single_header(const httplib::Request& req, const char* name) {
    const std::size_t count = req.get_header_value_count(name);
    if (count == 0) return std::nullopt;
    return count == 1 ? req.get_header_value(name) : std::string();
}

std::optional<std::string> single_param(const httplib::Request& req, const char* name) {
    const std::size_t count = req.get_param_value_count(name);
    if (count == 0) return std::nullopt;
    return count == 1 ? req.get_param_value(name) : std::string();
}

// One command call waiting for its answer on a server thread.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<InvokeReply> reply;
    bool dropped = false;    // every copy of the answer function went away unused
    bool cancelled = false;  // the bridge is stopping
};

// Shared by the copies of one call's answer function; the last copy to go
// tells the waiting thread when nobody answered.
class AnswerOnce {
public:
    explicit AnswerOnce(std::shared_ptr<PendingCall> call) : m_call(std::move(call)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce() {
        std::lock_guard lock(m_call->mutex);
        if (!m_call->reply) m_call->dropped = true;
        m_call->answered.notify_all();
    }

    void answer(InvokeReply reply) {
        std::lock_guard lock(m_call->mutex);
        if (m_call->reply || m_call->dropped) return;
        m_call->reply = std::move(reply);
        m_call->answered.notify_all();
    }

private:
    std::shared_ptr<PendingCall> m_call;
};

}  // namespace

struct HttpBridge::State {
    State(HttpBridgeOptions opts, std::unique_ptr<EventStreams> event_streams)
        : options(std::move(opts)), assets(options.assets), streams(std::move(event_streams)) {}

    HttpBridgeOptions options;
    AssetStore assets;
    std::unique_ptr<EventStreams> streams;
    BridgeServer server;
    std::thread listener;
    std::atomic<bool> listener_returned{false};
    int port = 0;
    std::string token;
    std::once_flag stopped;

    std::mutex calls_mutex;
    bool calls_closed = false;
    std::set<PendingCall*> calls;

    void log(std::string line) const {
        if (options.log)
            options.log(std::move(line));
        else
            write_log(line);
    }

    void configure() {
        const std::size_t threads = std::max<std::size_t>(options.connection_threads, 2);
        server.new_task_queue = [threads] { return new ConnectionThreads(threads); };
        // The library's default sets SO_REUSEPORT, which would let another
        // program bind our port as well and receive some of our connections.
        server.set_socket_options([](socket_t) {});
        server.set_payload_max_length(MAX_INVOKE_BODY);
        server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return refuse_unless_allowed(req, res) ? httplib::Server::HandlerResponse::Handled
                                                   : httplib::Server::HandlerResponse::Unhandled;
        });
        server.Post(R"(/invoke/(.*))", [this](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& body) { handle_invoke(req, res, body); });
        server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { handle_events(req, res); });
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle_asset(req, res); });

        // Fills the body of errors the library raises itself (no route, body too large).
        server.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
                const char* text = res.status == 404   ? "Not found."
                                   : res.status == 413 ? "The request is too large."
                                                       : "The request was refused.";
                if (res.status == 413)
                    answer_refused(res, res.status, text);
                else
                    answer_json(res, res.status, json_string(text));
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr e) {
            std::string what = "unknown exception";
            try {
                if (e) std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what = ex.what();
            } catch (...) {
            }
            log(fmt::format("bridge: {} {} failed: {}", req.method, printable(req.path), what));
            answer_json(res, 500, json_string("Something went wrong in the bridge."));
        });
    }

    // True when the request was refused (and answered).
    bool refuse_unless_allowed(const httplib::Request& req, httplib::Response& res) const {
        const auto host = single_header(req, "Host");
        const auto origin = single_header(req, "Origin");
        const auto authorization = single_header(req, "Authorization");
        const auto token_param = single_param(req, "token");
        const auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
            if (!s) return std::nullopt;
            return std::string_view(*s);
        };
        const RequestFacts facts{req.remote_addr, view(host),          view(origin),
                                 req.path,        view(authorization), view(token_param)};
        const auto refusal = check_request(facts, port, token);
        if (!refusal) return false;
        log(fmt::format("bridge: refused {} {} from {}: {}", req.method, printable(req.path),
                        printable(req.remote_addr), refusal->reason));
        answer_refused(res, refusal->status, refusal->message);
        const bool has_body = req.has_header("Transfer-Encoding") ||
                              (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
        if (has_body && t_connection != nullptr) t_connection->leave_body_unread();
        return true;
    }

    static void answer_too_large(httplib::Response& res) {
        if (t_connection != nullptr) t_connection->leave_body_unread();
        answer_refused(res, 413,
                       fmt::format("The request is too large: a command's arguments may take at most {} MB.",
                                   MAX_INVOKE_BODY / (1024 * 1024)));
    }

    // The body, read only when its announced length is within the limit and
    // only as far as the limit otherwise; none when it was answered 413.
    static std::optional<std::string> read_invoke_body(const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& reader) {
        if (req.has_header("Content-Length")) {
            const std::string text = req.get_header_value("Content-Length");
            std::uint64_t length = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
            if (error == std::errc() && end == text.data() + text.size() && length > MAX_INVOKE_BODY) {
                answer_too_large(res);
                return std::nullopt;
            }
        }
        std::string body;
        bool too_large = false;
        const bool read = reader([&](const char* data, std::size_t length) {
            if (body.size() + length > MAX_INVOKE_BODY) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (too_large || res.status == 413) {
            answer_too_large(res);
            return std::nullopt;
        }
        if (!read) {
            answer_json(res, 400, json_string("The request body could not be read."));
            return std::nullopt;
        }
        return body;
    }

    void handle_invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        const std::string name = req.matches[1].str();
        std::optional<std::string> body = read_invoke_body(req, res, reader);
        if (!body) return;
        // Looked at without building a value: the dispatcher parses it once, later.
        switch (arguments_shape(*body, MAX_ARGUMENT_DEPTH)) {
            case ArgumentsShape::Object:
                break;
            case ArgumentsShape::TooDeep:
                answer_refused(
                    res, 400,
                    fmt::format("The arguments are nested too deeply (at most {} levels).", MAX_ARGUMENT_DEPTH));
                return;
            case ArgumentsShape::NotAnObject:
                answer_refused(res, 400, "The request body must be a JSON object of arguments.");
                return;
            case ArgumentsShape::NulInText:
                answer_refused(res, 400,
                               "A text in the arguments holds a raw NUL character, which JSON doesn't allow.");
                return;
            case ArgumentsShape::ControlInText:
                answer_refused(res, 400,
                               "A text in the arguments holds a raw control character, which JSON doesn't allow.");
                return;
        }

        auto call = std::make_shared<PendingCall>();
        {
            std::lock_guard lock(calls_mutex);
            if (calls_closed) {
                res.set_header(ERROR_CODE_HEADER, "busy");
                answer_json(res, 503, json_string(SHUTTING_DOWN_TEXT));
                return;
            }
            calls.insert(call.get());
        }
        struct Unregister {
            State& state;
            PendingCall* call;
            ~Unregister() {
                std::lock_guard lock(state.calls_mutex);
                state.calls.erase(call);
            }
        } unregister{*this, call.get()};

        std::optional<std::string> failure;
        try {
            auto once = std::make_shared<AnswerOnce>(call);
            InvokeAnswer answer = [once = std::move(once)](InvokeReply reply) { once->answer(std::move(reply)); };
            options.invoke(name, std::move(*body), std::move(answer));
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }

        std::unique_lock lock(call->mutex);
        if (failure) {
            log(fmt::format("bridge: command {} failed: {}", printable(name), *failure));
            if (!call->reply) call->dropped = true;
        }
        call->answered.wait(lock, [&] { return call->reply || call->dropped || call->cancelled; });
        if (call->reply) {
            std::visit(
                [&](auto& reply) {
                    using Kind = std::decay_t<decltype(reply)>;
                    if constexpr (std::is_same_v<Kind, InvokeOk>) {
                        answer_json(res, 200, reply.json.empty() ? "null" : std::move(reply.json));
                    } else if constexpr (std::is_same_v<Kind, InvokeError>) {
                        res.set_header(ERROR_CODE_HEADER, reply.refusal ? "refused" : "fault");
                        answer_json(res, 400, json_string(reply.message));
                    } else if constexpr (std::is_same_v<Kind, InvokeBusy>) {
                        res.set_header("Retry-After", "1");
                        res.set_header(ERROR_CODE_HEADER, "busy");
                        answer_json(res, 503, json_string(reply.message));
                    } else {
                        res.set_header(ERROR_CODE_HEADER, "not_found");
                        answer_json(res, 404, json_string("Command " + name + " not found"));
                    }
                },
                *call->reply);
        } else if (call->dropped) {
            if (!failure) log(fmt::format("bridge: command {} ended without an answer", printable(name)));
            answer_json(res, 500,
                        json_string(failure ? "Something went wrong: " + *failure
                                            : std::string("The command ended without an answer.")));
        } else {
            res.set_header(ERROR_CODE_HEADER, "busy");
            answer_json(res, 503, json_string(SHUTTING_DOWN_TEXT));
        }
    }

    // Accepts the stream here; the streams' thread writes its answer once
    // the library has finished with the request.
    void handle_events(const httplib::Request& req, httplib::Response& res) {
        if (t_connection == nullptr) {
            answer_json(res, 500, json_string("Something went wrong in the bridge."));
            return;
        }
        if (req.method == "HEAD") {  // the library routes it here too; it gets the head of a stream, no stream
            res.set_header("Content-Type", "text/event-stream");
            return;
        }
        // Last-Event-ID from a reconnecting EventSource, or `lastEventId` from
        // a page that opened a new one (which cannot set the header).
        std::optional<std::string> last = single_header(req, "Last-Event-ID");
        if (!last) last = single_param(req, "lastEventId");
        std::optional<std::uint64_t> last_seen;
        if (last) {
            std::uint64_t seen = 0;
            const auto [end, error] = std::from_chars(last->data(), last->data() + last->size(), seen);
            if (error == std::errc() && end == last->data() + last->size()) last_seen = seen;
        }
        auto opening = streams->reserve(last_seen);
        if (!opening) {
            const bool closing = opening.error() == EventStreams::Refusal::Closed;
            if (!closing) log("bridge: refused an event stream: too many are open");
            answer_json(res, 503, json_string(closing ? SHUTTING_DOWN_TEXT : BUSY_STREAMS_TEXT));
            return;
        }
        t_connection->hand_over(std::move(*opening));
    }

    void handle_asset(const httplib::Request& req, httplib::Response& res) {
        const auto found = assets.find(req.path);
        if (!found) {
            log(fmt::format("bridge: {}", found.error().full()));
            answer_json(res, 500, json_string("The page could not be loaded."));
            return;
        }
        if (!*found) {
            answer_json(res, 404, json_string("Not found."));
            return;
        }
        const ServedAsset asset = **found;
        res.set_header("Content-Security-Policy", assets.content_security_policy());
        // Handed over through a provider of known length: the library then
        // sends the bytes as they are instead of compressing them anew.
        res.set_content_provider(asset.body.size(), std::string(asset.mime_type),
                                 [body = asset.body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, length);
                                 });
    }

    void stop() {
        std::call_once(stopped, [this] {
            {
                std::lock_guard lock(calls_mutex);
                calls_closed = true;
                for (PendingCall* call : calls) {
                    std::lock_guard call_lock(call->mutex);
                    call->cancelled = true;
                    call->answered.notify_all();
                }
            }
            streams->close(STREAM_CLOSE_DEADLINE);
            server.interrupt_reads();
            server.stop();
            if (listener.joinable()) listener.join();
        });
    }
};

Result<std::unique_ptr<HttpBridge>> HttpBridge::start(HttpBridgeOptions options) {
    if (!options.invoke) return fail("the bridge needs a command handler");
    if (sodium_init() < 0) return fail("libsodium failed to start");

    auto streams = VTL_TRY(EventStreams::start(
        {.max_streams = options.max_event_streams, .keep_alive_interval = options.keep_alive_interval}));
    auto state = std::make_unique<State>(std::move(options), std::move(streams));
    unsigned char raw[TOKEN_BYTES];
    randombytes_buf(raw, sizeof raw);
    state->token.resize(TOKEN_BYTES * 2 + 1);
    sodium_bin2hex(state->token.data(), state->token.size(), raw, sizeof raw);
    state->token.pop_back();  // the terminator
    sodium_memzero(raw, sizeof raw);

    state->configure();
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) return fail(Error::from_errno("listen on 127.0.0.1", errno).context("start the bridge"));
    state->server.widen_backlog();

    State* s = state.get();
    s->listener = std::thread([s] {
        pthread_setname_np(pthread_self(), "vantoli-bridge");  // its pool threads inherit the name
        s->server.listen_after_bind();
        s->listener_returned = true;
    });
    // stop() only takes effect once the server runs, so wait for that here.
    const auto deadline = std::chrono::steady_clock::now() + START_DEADLINE;
    while (!s->server.is_running() && !s->listener_returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!s->server.is_running()) {
        s->server.stop();
        if (s->listener_returned)
            s->listener.join();
        else
            s->listener.detach();  // never seen: a server that neither runs nor returns
        return fail("the bridge did not start listening");
    }
    return std::unique_ptr<HttpBridge>(new HttpBridge(std::move(state)));
}

HttpBridge::HttpBridge(std::unique_ptr<State> state) : m_state(std::move(state)) {}

HttpBridge::~HttpBridge() { stop(); }

int HttpBridge::port() const { return m_state->port; }

const std::string& HttpBridge::token() const { return m_state->token; }

std::string HttpBridge::page_url(std::optional<WindowLabel> window) const {
    std::string_view label;
    if (window) label = *window == WindowLabel::Panel ? "&window=panel" : "&window=main";
    return fmt::format("http://127.0.0.1:{}/#token={}{}", m_state->port, m_state->token, label);
}

void HttpBridge::broadcast(std::string_view event_name, std::string_view payload_json) {
    m_state->streams->broadcast(event_name, payload_json);
}

void HttpBridge::stop() { m_state->stop(); }

Result<void> write_bridge_file(const std::filesystem::path& file, std::string_view url, std::string_view token) {
    const std::string text =
        dump_json(OrderedJson{{"url", std::string(url)}, {"token", std::string(token)}, {"pid", ::getpid()}}) + "\n";
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(Error::message(ec.message()).context("create the folder of " + file.string()));

    // Replaced whole, so a reader never sees half a file; 0600, so it is
    // never readable by others.
    return with_context(write_file_atomically(file, text, 0600), "write " + file.string());
}

Result<void> remove_bridge_file(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return fail(Error::from_errno("unlink", errno).context("remove " + file.string()));
    return {};
}

}  // namespace vantoli
