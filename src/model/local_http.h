// The small HTTP/1.1 client the program talks to the local language-model
// server with: plain TCP on the loopback interface, one request per
// connection, no TLS, redirects, proxies or keep-alive. It serves exactly two
// requests, the model list and one chat answer; the maker's web service goes
// through the general client instead.
//
// Every failure gives nothing: no error text, no log line, no retry. Callers
// read nothing as "no server" or "no answer".
//
// Usage:
//     if (auto body = local_http_request(model_server_address(), "GET", "/api/tags", "", MODEL_LIST_LIMITS))
//         read(*body);
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// What one request may cost. A server that stops sending for
// `receive_seconds` ends reading, and what came so far is the reply; one
// that goes on past `deadline` (counted from the start, the connect
// included) or past `max_reply_bytes` (the reply as it arrives, head and
// framing included) gives nothing, so a server that trickles or never ends
// can hold neither a thread nor memory for long.
struct LocalHttpLimits {
    int receive_seconds;
    std::chrono::milliseconds deadline;
    std::size_t max_reply_bytes;
};

// Why a request gave nothing.
enum class LocalHttpFailure {
    NoServer,    // the address is unusable, or the connect or a send failed
    Unreadable,  // not a 200 reply the client can read
    TooLarge,    // more than max_reply_bytes arrived
    TooSlow,     // the deadline passed
    Cancelled,   // cancel_model_requests()
};

struct LocalHttpReply {
    std::optional<std::string> body;
    std::optional<LocalHttpFailure> failure;  // set exactly when there is no body
    std::size_t bytes_read = 0;               // of the reply, as received
};

// The address of the model server, host and port ("127.0.0.1:11434"): the
// environment's OLLAMA_HOST with every leading "http://" and every trailing
// "/" removed, or the loopback default when it is unset, empty or not UTF-8.
// Read anew on every call.
std::string model_server_address();

// One request and its reply body (valid UTF-8), or why there is none.
// Blocking: the connect waits at most 700 ms, every send 5 seconds, and the
// whole request no longer than `limits` allow. Only loopback addresses are
// connected to, so a file's text never leaves this computer whatever the
// environment names; a host name is tried at each loopback address it
// resolves to, in turn, until one connects. Safe from any thread; the socket
// is closed on every path.
LocalHttpReply local_http_exchange(std::string_view address, std::string_view method, std::string_view path,
                                   std::string_view body, const LocalHttpLimits& limits);

// The same, answering the body alone.
std::optional<std::string> local_http_request(std::string_view address, std::string_view method, std::string_view path,
                                              std::string_view body, const LocalHttpLimits& limits);

// Quitting: ends the requests under way (each gives nothing, promptly,
// however long its receive time-out) and refuses new ones, so a slow model
// never keeps the program from closing. resume_model_requests() lifts it
// (tests, and a core that starts its watcher again).
void cancel_model_requests();
void resume_model_requests();
bool model_requests_cancelled();

// The body of a whole raw reply as the client reads it: status 200 with
// HTTP/1.1 or HTTP/1.0 only, chunked framing removed when the head announces
// it, then ill-formed UTF-8 replaced. The framing is removed from the raw
// bytes first, so a chunk boundary inside a character costs nothing.
std::optional<std::string> http_reply_body(std::string_view raw);

}  // namespace vantoli
