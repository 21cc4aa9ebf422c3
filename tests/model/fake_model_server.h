// A model server of our own for the tests: a real TCP listener on
// 127.0.0.1, port 0, one thread per connection. Each request is read whole
// (head and Content-Length body) and kept; the handler decides the reply,
// which is sent as the pieces it lists (each piece its own send, so chunk
// and character boundaries land where a test wants them) and may wait on a
// Gate first, to play a slow server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "model/local_http.h"
#include "model/model_status.h"

namespace vantoli::testing {

// Closed until released; a waiter gives up after a minute so that a failing
// test cannot hang the suite. A gate that goes away opens first and waits
// for its waiters to leave: a test's local gate often ends while a server
// thread is still waking from it.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() {
        std::unique_lock lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_waiters == 0; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiters;
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_open; });
        if (--m_waiters == 0) m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiters = 0;
};

struct FakeRequest {
    std::string head;  // request line and headers, without the blank line
    std::string body;
    std::string request_line() const { return head.substr(0, head.find("\r\n")); }
    std::string path() const {
        const std::string line = request_line();
        const size_t first = line.find(' ');
        return line.substr(first + 1, line.rfind(' ') - first - 1);
    }
};

struct FakeReply {
    std::vector<std::string> pieces;
    Gate* wait_first = nullptr;              // waited on before anything is sent
    Gate* wait_after_first_piece = nullptr;  // waited on between the first piece and the rest
    bool reset_before_reading_body = false;  // close with RST as soon as the head arrived
    // After the pieces: `repeat` sent again and again, `pause` before each,
    // until the client goes away (a minute or 256 MiB at most, so that a
    // client that never stops cannot hang the suite); what the client took
    // is added to `streamed`.
    std::string repeat{};
    std::chrono::milliseconds pause{0};
    std::shared_ptr<std::atomic<std::size_t>> streamed{};
};

// "HTTP/1.1 200 OK" with the body as it is.
inline FakeReply plain_reply(const std::string& body, std::string_view status = "200 OK") {
    return {.pieces = {"HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body}};
}

// A chunked reply of the given chunks, each sent on its own.
inline FakeReply chunked_reply(const std::vector<std::string>& chunks) {
    FakeReply reply{.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}};
    for (const std::string& chunk : chunks) {
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
        reply.pieces.push_back(size + chunk + "\r\n");
    }
    reply.pieces.push_back("0\r\n\r\n");
    return reply;
}

// A 200 reply without a length that begins with `start` and then sends
// `piece` (64 KiB of it at a time) until the client goes away.
inline FakeReply endless_reply(const std::string& start, std::string_view piece,
                               std::shared_ptr<std::atomic<std::size_t>> streamed = {}) {
    std::string repeat;
    while (repeat.size() < (std::size_t{64} << 10)) repeat.append(piece);
    return {.pieces = {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + start},
            .repeat = std::move(repeat),
            .streamed = std::move(streamed)};
}

// The chat reply whose message content is `content` (any text).
inline std::string chat_body(std::string_view content) {
    OrderedJson body = {{"model", "m"}, {"message", {{"role", "assistant"}, {"content", std::string(content)}}}};
    return dump_json(body);
}

// The model list of /api/tags with these names.
inline std::string tags_body(const std::vector<std::string>& names) {
    OrderedJson models = OrderedJson::array();
    for (const std::string& name : names) models.push_back({{"name", name}, {"size", 1}});
    return dump_json(OrderedJson{{"models", models}});
}

class FakeModelServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    explicit FakeModelServer(Handler handler) : m_handler(std::move(handler)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listener, 64);
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Returns once the thread runs its loop: a test that forks at once
        // must not copy a thread still setting itself up (its allocator's
        // locks would stay taken in the child).
        std::promise<void> started;
        auto running = started.get_future();
        m_acceptor = std::thread([this, &started] {
            started.set_value();
            accept_loop();
        });
        running.wait();
    }

    ~FakeModelServer() {
        m_stopping = true;
        m_acceptor.join();
        ::close(m_listener);
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(m_mutex);
            connections.swap(m_connections);
        }
        for (std::thread& connection : connections) connection.join();
    }

    uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    std::vector<FakeRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    size_t count(std::string_view path) const {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const FakeRequest& request : m_requests) n += request.path() == path;
        return n;
    }

private:
    void accept_loop() {
        while (!m_stopping) {
            pollfd waiting{.fd = m_listener, .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection) {
        std::string received;
        char buffer[4096];
        size_t head_end = std::string::npos;
        while (head_end == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<size_t>(got));
            head_end = received.find("\r\n\r\n");
        }
        if (head_end == std::string::npos) {
            ::close(connection);
            return;
        }
        FakeRequest request{.head = received.substr(0, head_end), .body = received.substr(head_end + 4)};
        const FakeReply reply = m_handler(request);
        if (reply.reset_before_reading_body) {
            record(request);
            linger hard{.l_onoff = 1, .l_linger = 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
            ::close(connection);
            return;
        }
        const size_t length = content_length(request.head);
        while (request.body.size() < length) {
            const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            request.body.append(buffer, static_cast<size_t>(got));
        }
        record(request);
        if (reply.wait_first) reply.wait_first->wait();
        for (size_t i = 0; i < reply.pieces.size(); ++i) {
            if (i == 1 && reply.wait_after_first_piece) reply.wait_after_first_piece->wait();
            ::send(connection, reply.pieces[i].data(), reply.pieces[i].size(), MSG_NOSIGNAL);
        }
        if (reply.pieces.size() == 1 && reply.wait_after_first_piece) reply.wait_after_first_piece->wait();
        if (!reply.repeat.empty()) stream(connection, reply);
        ::close(connection);
    }

    static void stream(int connection, const FakeReply& reply) {
        // A client that stops reading without closing must not hold the send.
        timeval wait{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::size_t total = 0;
        while (std::chrono::steady_clock::now() < until && total < (std::size_t{256} << 20)) {
            if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
            const ssize_t sent = ::send(connection, reply.repeat.data(), reply.repeat.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;
            total += static_cast<std::size_t>(sent);
            if (reply.streamed) *reply.streamed += static_cast<std::size_t>(sent);
        }
    }

    void record(const FakeRequest& request) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }

    static size_t content_length(const std::string& head) {
        const std::string name = "Content-Length: ";
        const size_t at = head.find(name);
        if (at == std::string::npos) return 0;
        return std::stoul(head.substr(at + name.size()));
    }

    Handler m_handler;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<FakeRequest> m_requests;
};

// Points OLLAMA_HOST at `value` (unset for nothing) for the life of the
// object, and empties the model status cache on the way in and out so that
// no test sees another's server.
class ModelHostScope {
public:
    explicit ModelHostScope(const std::optional<std::string>& value) {
        if (const char* saved = std::getenv("OLLAMA_HOST")) m_saved = saved;
        set(value);
        forget_ai_status();
        resume_model_requests();
    }
    ~ModelHostScope() {
        set(m_saved);
        forget_ai_status();
    }
    ModelHostScope(const ModelHostScope&) = delete;
    ModelHostScope& operator=(const ModelHostScope&) = delete;

private:
    static void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv("OLLAMA_HOST", value->c_str(), 1);
        else
            ::unsetenv("OLLAMA_HOST");
    }
    std::optional<std::string> m_saved;
};

}  // namespace vantoli::testing
