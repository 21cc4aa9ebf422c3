#include "bridge/http_bridge.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/json.h"
#include "bridge/request_checks.h"
#include "core/log.h"

namespace vantoli {
namespace {

constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";
constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::size_t MAX_REQUEST_BODY = 16 * 1024 * 1024;
// Events kept for a page that reconnects with Last-Event-ID.
constexpr std::size_t EVENT_BACKLOG = 256;
constexpr auto START_DEADLINE = std::chrono::seconds(10);
// How long stopping waits for the event streams to end their responses.
constexpr auto STREAM_CLOSE_DEADLINE = std::chrono::seconds(3);

std::string json_string(std::string_view text) { return dump_json(OrderedJson(std::string(text))); }

void answer_json(httplib::Response& res, int status, std::string json) {
    res.status = status;
    res.set_content(std::move(json), std::string(JSON_CONTENT_TYPE));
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

std::string without_line_breaks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// One server-sent event. A payload spread over several lines becomes several
// data lines, which the page's EventSource joins back with line breaks.
std::string format_event(std::uint64_t id, std::string_view name, std::string_view payload) {
    if (payload.empty()) payload = "null";
    std::string out = fmt::format("id: {}\nevent: {}\n", id, without_line_breaks(name));
    std::size_t start = 0;
    while (start <= payload.size()) {
        std::size_t end = payload.find('\n', start);
        if (end == std::string_view::npos) end = payload.size();
        std::string_view line = payload.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += "data: ";
        out += line;
        out += '\n';
        start = end + 1;
    }
    out += '\n';
    return out;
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

struct Subscriber {
    std::deque<std::string> pending;  // formatted events not yet written
};

}  // namespace

struct HttpBridge::State {
    explicit State(HttpBridgeOptions opts) : options(std::move(opts)), assets(options.assets) {}

    HttpBridgeOptions options;
    AssetStore assets;
    httplib::Server server;
    std::thread listener;
    std::atomic<bool> listener_returned{false};
    int port = 0;
    std::string token;
    std::once_flag stopped;

    std::mutex calls_mutex;
    bool calls_closed = false;
    std::set<PendingCall*> calls;

    std::mutex events_mutex;
    std::condition_variable events_changed;
    bool events_closed = false;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    std::deque<std::pair<std::uint64_t, std::string>> backlog;
    std::uint64_t next_event_id = 1;

    void log(std::string line) const {
        if (options.log)
            options.log(std::move(line));
        else
            write_log(line);
    }

    void configure() {
        const std::size_t threads = std::max<std::size_t>(options.threads, 2);
        server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // The library's default sets SO_REUSEPORT, which would let another
        // program bind our port as well and receive some of our connections.
        server.set_socket_options([](socket_t) {});
        server.set_tcp_nodelay(true);
        // One request per connection: an idle kept-alive connection would hold
        // a pool thread, and hold up stopping, for as long as it idles.
        // Connecting again costs nothing on loopback.
        server.set_keep_alive_max_count(1);
        server.set_payload_max_length(MAX_REQUEST_BODY);
        server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return refuse_unless_allowed(req, res) ? httplib::Server::HandlerResponse::Handled
                                                   : httplib::Server::HandlerResponse::Unhandled;
        });
        server.Post(R"(/invoke/(.*))",
                    [this](const httplib::Request& req, httplib::Response& res) { handle_invoke(req, res); });
        server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { handle_events(req, res); });
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle_asset(req, res); });

        // Fills the body of errors the library raises itself (no route, body too large).
        server.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
                const char* text = res.status == 404   ? "Not found."
                                   : res.status == 413 ? "The request is too large."
                                                       : "The request was refused.";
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
        answer_json(res, refusal->status, json_string(refusal->message));
        return true;
    }

    void handle_invoke(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1].str();
        const auto arguments = parse_json(req.body);
        if (!arguments || !arguments->is_object()) {
            answer_json(res, 400, json_string("The request body must be a JSON object of arguments."));
            return;
        }

        auto call = std::make_shared<PendingCall>();
        {
            std::lock_guard lock(calls_mutex);
            if (calls_closed) {
                answer_json(res, 503, json_string("Vantoli is shutting down."));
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
            options.invoke(name, req.body, std::move(answer));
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
                        answer_json(res, 400, json_string(reply.message));
                    } else {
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
            answer_json(res, 503, json_string("Vantoli is shutting down."));
        }
    }

    void handle_events(const httplib::Request& req, httplib::Response& res) {
        auto subscriber = std::make_shared<Subscriber>();
        {
            std::lock_guard lock(events_mutex);
            if (events_closed) {
                answer_json(res, 503, json_string("Vantoli is shutting down."));
                return;
            }
            // A first line at once, so the page (and a test) knows the stream is open.
            subscriber->pending.push_back(": connected\n\n");
            if (const auto last = single_header(req, "Last-Event-ID")) {
                std::uint64_t seen = 0;
                const auto [end, error] = std::from_chars(last->data(), last->data() + last->size(), seen);
                if (error == std::errc() && end == last->data() + last->size()) {
                    for (const auto& [id, text] : backlog)
                        if (id > seen) subscriber->pending.push_back(text);
                }
            }
            subscribers.push_back(subscriber);
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, subscriber](std::size_t, httplib::DataSink& sink) { return pump_events(*subscriber, sink); },
            [this, subscriber](bool) { unsubscribe(subscriber); });
    }

    // Writes what is pending (or a keep-alive comment after a quiet interval);
    // false ends the connection.
    bool pump_events(Subscriber& subscriber, httplib::DataSink& sink) {
        std::unique_lock lock(events_mutex);
        const bool woken = events_changed.wait_for(lock, options.keep_alive_interval,
                                                   [&] { return events_closed || !subscriber.pending.empty(); });
        std::string out;
        for (auto& text : subscriber.pending) out += text;
        subscriber.pending.clear();
        const bool closing = events_closed;
        lock.unlock();
        if (!woken) out = ": keep-alive\n\n";
        if (!out.empty() && !sink.write(out.data(), out.size())) return false;
        if (closing) sink.done();
        return true;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
        std::lock_guard lock(events_mutex);
        std::erase(subscribers, subscriber);
        events_changed.notify_all();
    }

    void broadcast(std::string_view name, std::string_view payload) {
        std::lock_guard lock(events_mutex);
        if (events_closed) return;
        const std::uint64_t id = next_event_id++;
        std::string text = format_event(id, name, payload);
        for (auto& subscriber : subscribers) subscriber->pending.push_back(text);
        backlog.emplace_back(id, std::move(text));
        if (backlog.size() > EVENT_BACKLOG) backlog.pop_front();
        events_changed.notify_all();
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
            {
                std::unique_lock lock(events_mutex);
                events_closed = true;
                events_changed.notify_all();
                events_changed.wait_for(lock, STREAM_CLOSE_DEADLINE, [&] { return subscribers.empty(); });
            }
            server.stop();
            if (listener.joinable()) listener.join();
        });
    }
};

Result<std::unique_ptr<HttpBridge>> HttpBridge::start(HttpBridgeOptions options) {
    if (!options.invoke) return fail("the bridge needs a command handler");
    if (sodium_init() < 0) return fail("libsodium failed to start");

    auto state = std::make_unique<State>(std::move(options));
    unsigned char raw[TOKEN_BYTES];
    randombytes_buf(raw, sizeof raw);
    state->token.resize(TOKEN_BYTES * 2 + 1);
    sodium_bin2hex(state->token.data(), state->token.size(), raw, sizeof raw);
    state->token.pop_back();  // the terminator
    sodium_memzero(raw, sizeof raw);

    state->configure();
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) return fail(Error::from_errno("listen on 127.0.0.1", errno).context("start the bridge"));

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
    m_state->broadcast(event_name, payload_json);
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
