/*
 * Sends named events to open HTTP responses in the server-sent events format, each a chunked body
 * that stays open. Callers only append bytes to per-stream buffers under one mutex and write to a
 * pipe; a single thread, in run, wakes on it and does the socket writing, the keep-alives and the
 * closing of live streams. A response begins with reserve, which takes a place and queues headers
 * and missed events, and goes live once attach hands over the socket. close queues the end mark,
 * waits up to its deadline for the streams to drain, then stops and joins the thread.
 */
#include "bridge/event_streams.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads.h"

namespace vantoli {
namespace {

using Clock = std::chrono::steady_clock;

// Fourteen characters; Linux keeps at most fifteen of a thread's name.
constexpr std::string_view EVENTS_THREAD_NAME = "vantoli-events";

// The same headers every answer of the bridge carries, and no length: the
// body is chunked, so its end is told apart from a broken connection.
constexpr std::string_view RESPONSE_HEAD =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Transfer-Encoding: chunked\r\n"
    "Connection: close\r\n"
    "\r\n";
constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

std::string without_line_breaks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

void append_chunk(std::string& out, std::string_view text) {
    if (text.empty()) return;  // an empty chunk would end the body
    // The length is in hexadecimal: ": connected" with its two line feeds is 13 bytes, announced
    // as "d".
    out += fmt::format("{:x}\r\n", text.size());
    out += text;
    out += "\r\n";
}

void close_socket(int fd) {
    // Reserved streams that never got a socket come here with -1.
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// For a page that stopped reading: what the kernel still holds for it is
// dropped with a reset, instead of lingering for minutes behind a shut window.
void reset_socket(int fd) {
    if (fd < 0) return;
    const linger abort_at_once{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
    ::close(fd);
}

}  // namespace

std::string format_event(std::uint64_t id, std::string_view name, std::string_view payload) {
    if (payload.empty()) payload = "null";
    // A line break inside the name would end the field early and make the rest a line of its own.
    std::string out = fmt::format("id: {}\nevent: {}\n", id, without_line_breaks(name));
    std::size_t start = 0;
    // Each line of the payload needs its own data field. The <= also gives a payload that ends in
    // a line feed its last, empty line: "a\n" becomes "data: a" and "data: ".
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
    // The blank line ends the event; without it the page would keep waiting for more fields.
    out += '\n';
    return out;
}

// One response, guarded by State::mutex. Once fd is set, only the thread in run closes it, so the
// number cannot be reused while poll waits on it without the lock.
struct EventStreams::Stream {
    int fd = -1;      // -1 until attached
    std::string out;  // bytes not yet written
    Clock::time_point quiet_since = Clock::now();
    bool ending = false;   // the last chunk is queued: close once written
    bool cut_off = false;  // too far behind, or the page went away: close now
};

struct EventStreams::State {
    Options options;
    int wake_read = -1;
    int wake_write = -1;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable drained;  // a stream went away
    std::vector<std::shared_ptr<Stream>> streams;
    // The latest events with their ids, already formatted, for pages that reconnect.
    std::deque<std::pair<std::uint64_t, std::string>> backlog;
    std::uint64_t next_id = 1;
    // Refuses new streams and events while the thread still drains the old ones; `stopped` is what
    // ends the thread.
    bool closing = false;
    bool stopped = false;  // the thread has ended (or is asked to end now)
    std::once_flag closed_once;

    // By now close has joined the thread, or none was ever started, so nothing still uses the
    // pipe.
    ~State() {
        if (wake_read >= 0) ::close(wake_read);
        if (wake_write >= 0) ::close(wake_write);
    }

    void wake() const {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(wake_write, &byte, 1);
    }

    void queue(Stream& stream, std::string_view text) {
        // Nothing may follow the last chunk. A reserved stream gathers bytes here too, so it can
        // be cut off before it has a socket.
        if (stream.ending || stream.cut_off) return;
        append_chunk(stream.out, text);
        if (stream.out.size() > MAX_STREAM_BUFFER) stream.cut_off = true;
    }

    void remove(const std::shared_ptr<Stream>& stream) {
        const int fd = std::exchange(stream->fd, -1);
        if (stream->cut_off)
            reset_socket(fd);
        else
            close_socket(fd);
        std::erase(streams, stream);
        drained.notify_all();
    }

    // Writes what the socket takes now; false when the page is gone.
    static bool flush(Stream& stream) {
        while (!stream.out.empty()) {
            // The mutex is held here, so the call must not block. MSG_NOSIGNAL turns a closed peer
            // into an error instead of a SIGPIPE, which by default ends the process.
            const ssize_t n = ::send(stream.fd, stream.out.data(), stream.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                stream.out.erase(0, static_cast<std::size_t>(n));
                stream.quiet_since = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A full socket buffer is no failure: the rest stays in `out` and waits for POLLOUT.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return true;
    }

    // Each round writes and prunes the streams under the lock, sleeps in poll without it, then
    // takes it again to note which pages have gone. Text queued meanwhile is not missed, as its
    // wake-up byte makes poll return at once.
    void run() {
        std::unique_lock lock(mutex);
        std::vector<pollfd> polled;
        std::vector<std::shared_ptr<Stream>> watched;
        while (!stopped) {
            const auto now = Clock::now();
            auto next_wake = Clock::time_point::max();
            polled.assign(1, pollfd{wake_read, POLLIN, 0});
            watched.clear();
            for (std::size_t i = 0; i < streams.size();) {
                // A copy of the pointer, since remove erases the one in the list. After that i
                // stays put, because the next stream has moved into its place.
                const auto stream = streams[i];
                if (stream->fd < 0) {  // reserved, not attached yet
                    ++i;
                    continue;
                }
                // Each write moves quiet_since on, so the keep-alive goes out only after a full
                // interval without traffic.
                if (!stream->ending && stream->out.empty() && now - stream->quiet_since >= options.keep_alive_interval)
                    queue(*stream, ": keep-alive\n\n");
                if (stream->cut_off || !flush(*stream) || (stream->ending && stream->out.empty())) {
                    remove(stream);
                    continue;
                }
                // A stream with bytes left needs no timer, as POLLOUT wakes the thread for it.
                // POLLOUT is asked for only then: an idle socket is usually writable, and poll
                // would hardly ever sleep.
                if (!stream->ending && stream->out.empty())
                    next_wake = std::min(next_wake, stream->quiet_since + options.keep_alive_interval);
                // The page sends nothing after its request: readable means it went away.
                polled.push_back(pollfd{
                    stream->fd, static_cast<short>(POLLIN | POLLRDHUP | (stream->out.empty() ? 0 : POLLOUT)), 0});
                watched.push_back(stream);
                ++i;
            }
            int timeout = -1;
            if (next_wake != Clock::time_point::max()) {
                // Rounded up: 0.4 ms left becomes 1, where rounding down would give 0 and spin
                // until the time came. The cap of 60,000 ms costs at most an extra round and keeps
                // the value within an int.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_wake - Clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
            }
            lock.unlock();
            const int ready = ::poll(polled.data(), polled.size(), timeout);
            if (ready > 0 && (polled[0].revents & POLLIN) != 0) {
                char sink[64];
                // Empties the pipe, so many wake-ups cost one round; the read end does not block,
                // which ends the loop.
                while (::read(wake_read, sink, sizeof sink) > 0) {
                }
            }
            lock.lock();
            if (ready <= 0) continue;
            for (std::size_t i = 0; i < watched.size(); ++i) {
                // Entry 0 is the pipe, so watched[i] sits at i + 1.
                const short events = polled[i + 1].revents;
                if ((events & (POLLIN | POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0) {
                    watched[i]->cut_off = true;  // removed on the next round
                }
            }
        }
        // Streams still here when the deadline passed lose their unwritten bytes.
        for (const auto& stream : streams) close_socket(std::exchange(stream->fd, -1));
        drained.notify_all();
    }
};

EventStreams::Opening::Opening(EventStreams* owner, std::shared_ptr<Stream> stream)
    : m_owner(owner), m_stream(std::move(stream)) {}

EventStreams::Opening::Opening(Opening&& other) noexcept
    : m_owner(other.m_owner), m_stream(std::move(other.m_stream)) {}

EventStreams::Opening::~Opening() {
    // Empty after attach or a move. Otherwise the reservation was given up and its place is freed,
    // for which the owner must still exist.
    if (!m_stream) return;
    State& s = *m_owner->m_state;
    std::lock_guard lock(s.mutex);
    std::erase(s.streams, m_stream);
    s.drained.notify_all();
}

void EventStreams::Opening::attach(int socket) && {
    // Taking the pointer out keeps the destructor from freeing the place again. The socket is
    // owned from here on: each path closes it or gives it to the stream.
    const auto stream = std::move(m_stream);
    if (!stream) return close_socket(socket);
    State& s = *m_owner->m_state;
    std::lock_guard lock(s.mutex);
    const bool listed = std::ranges::find(s.streams, stream) != s.streams.end();
    // Once `stopped` is set, run may already have closed its last sockets, so a late one has to be
    // closed here.
    if (s.stopped || !listed || ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) != 0) {
        std::erase(s.streams, stream);
        s.drained.notify_all();
        close_socket(socket);
        return;
    }
    stream->fd = socket;
    s.wake();
}

Result<std::unique_ptr<EventStreams>> EventStreams::start(Options options) {
    auto state = std::make_unique<State>();
    state->options = options;
    state->options.max_streams = std::max<std::size_t>(1, options.max_streams);
    int pipe_ends[2];
    // Neither end may block: wake is called with the mutex held, and run reads until the pipe is
    // empty.
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(Error::from_errno("pipe2", errno).context("start the event streams"));
    state->wake_read = pipe_ends[0];
    state->wake_write = pipe_ends[1];
    // The State keeps its address when the unique_ptr is moved, so the thread can hold a plain
    // pointer.
    State* s = state.get();
    auto thread = VTL_TRY(with_context(spawn_named_thread(std::string(EVENTS_THREAD_NAME), [s] { s->run(); }),
                                       "start the event streams"));
    state->thread = std::move(thread);
    return std::unique_ptr<EventStreams>(new EventStreams(std::move(state)));
}

EventStreams::EventStreams(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Does nothing after an explicit close; without one, the streams get no time to drain.
EventStreams::~EventStreams() { close(std::chrono::milliseconds(0)); }

std::expected<EventStreams::Opening, EventStreams::Refusal> EventStreams::reserve(
    std::optional<std::uint64_t> last_seen) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.closing) return std::unexpected(Refusal::Closed);
    if (s.streams.size() >= s.options.max_streams) return std::unexpected(Refusal::TooMany);
    auto stream = std::make_shared<Stream>();
    stream->out = RESPONSE_HEAD;
    // A first line at once, so the page (and a test) knows the stream is open.
    std::string first = ": connected\n\n";
    if (last_seen) {
        // Replay and listing share the lock that broadcast takes, so no event falls between them
        // or comes twice. With last_seen 5 and events 4 to 7 in the backlog, 6 and 7 are sent.
        for (const auto& [id, text] : s.backlog)
            if (id > *last_seen) first += text;
    }
    s.queue(*stream, first);
    s.streams.push_back(stream);
    return Opening(this, std::move(stream));
}

void EventStreams::broadcast(std::string_view event_name, std::string_view payload_json) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.closing) return;
    const std::uint64_t id = s.next_id++;
    std::string text = format_event(id, event_name, payload_json);
    for (const auto& stream : s.streams) s.queue(*stream, text);
    s.backlog.emplace_back(id, std::move(text));
    // Trimmed after adding, so a backlog of 0 keeps nothing.
    if (s.backlog.size() > s.options.backlog) s.backlog.pop_front();
    s.wake();
}

// Reserved streams count too, before they have a socket.
std::size_t EventStreams::count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->streams.size();
}

void EventStreams::close(std::chrono::milliseconds deadline) {
    State& s = *m_state;
    // A second caller waits for the first to finish and then returns; its own deadline plays no
    // part.
    std::call_once(s.closed_once, [&] {
        {
            std::unique_lock lock(s.mutex);
            s.closing = true;
            for (const auto& stream : s.streams) {
                if (stream->ending || stream->cut_off) continue;
                // Added directly, as queue would wrap it like ordinary text.
                stream->out += LAST_CHUNK;
                stream->ending = true;
            }
            s.wake();
            // Waiting releases the mutex, which run needs to write the streams out. A reserved
            // stream attached before the deadline can still get its end mark.
            s.drained.wait_for(lock, deadline, [&] { return s.streams.empty(); });
            s.stopped = true;
            s.wake();
        }
        // Joined outside the lock, since run has to take it again before it can end.
        if (s.thread.joinable()) s.thread.join();
    });
}

}  // namespace vantoli
