// The pages' server-sent event streams, written by one thread that owns all
// their sockets. A connection thread accepts a stream (checks, reservation)
// and hands its socket over; from then on the stream costs a buffer and a
// file descriptor, never a thread, so open pages cannot starve the commands.
//
//     auto streams = VTL_TRY(EventStreams::start({.max_streams = 32, .keep_alive_interval = 15s}));
//     auto opening = streams->reserve(last_event_id);   // on the connection's thread
//     if (!opening) answer 503;
//     ... when the request is done: opening->attach(socket);
//     streams->broadcast("vantoli://updated", "null");  // any thread
//
// Each stream is an HTTP/1.1 200 response with a chunked body: ": connected",
// then the events a resuming page missed (from a backlog of recent events),
// then one "id:/event:/data:" block per broadcast and a keep-alive comment
// after each quiet interval. A page that reads too slowly to keep its
// buffer under MAX_STREAM_BUFFER is cut off; it reconnects with
// Last-Event-ID and resumes from the backlog.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantoli {

inline constexpr std::size_t MAX_STREAM_BUFFER = 1024 * 1024;

// One server-sent event. A payload spread over several lines becomes several
// data lines, which the page's EventSource joins back with line breaks; an
// empty payload is sent as null.
std::string format_event(std::uint64_t id, std::string_view name, std::string_view payload);

class EventStreams {
public:
    struct Options {
        std::size_t max_streams = 32;
        std::chrono::milliseconds keep_alive_interval = std::chrono::seconds(15);
        std::size_t backlog = 256;  // recent events kept for pages that reconnect
    };
    static Result<std::unique_ptr<EventStreams>> start(Options options);
    ~EventStreams();  // closes, without waiting for slow pages
    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;

    struct Stream;
    enum class Refusal { TooMany, Closed };

    // A place held for one stream until its socket is attached; dropping it
    // unattached gives the place back.
    class Opening {
    public:
        Opening(Opening&&) noexcept;
        Opening& operator=(Opening&&) = delete;
        ~Opening();
        // Takes the connected socket: the stream writes its response there
        // and closes it when the page or the bridge ends the stream.
        void attach(int socket) &&;

    private:
        friend class EventStreams;
        Opening(EventStreams* owner, std::shared_ptr<Stream> stream);
        EventStreams* m_owner;
        std::shared_ptr<Stream> m_stream;
    };

    // A place for one more stream, which starts with the events after
    // `last_seen` still in the backlog; refused beyond `max_streams` and
    // once closing has begun.
    std::expected<Opening, Refusal> reserve(std::optional<std::uint64_t> last_seen);

    // Queues one event (JSON payload) on every stream, reserved or attached.
    void broadcast(std::string_view event_name, std::string_view payload_json);

    // Streams reserved or attached now.
    std::size_t count() const;

    // Ends every stream as a complete response, waits up to `deadline` for
    // them to be written out, then closes every socket and ends the thread.
    // Idempotent.
    void close(std::chrono::milliseconds deadline);

    struct State;

private:
    explicit EventStreams(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace vantoli
