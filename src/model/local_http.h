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
//     if (auto body = local_http_request(model_server_address(), "GET", "/api/tags", "", 2)) read(*body);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// The address of the model server, host and port ("127.0.0.1:11434"): the
// environment's OLLAMA_HOST with every leading "http://" and every trailing
// "/" removed, or the loopback default when it is unset, empty or not UTF-8.
// Read anew on every call.
std::string model_server_address();

// One request and its reply body (valid UTF-8), or nothing. Blocking: the
// connect waits at most 700 ms, every receive at most `receive_seconds` and
// every send 5 seconds. Only loopback addresses are connected to, so a file's
// text never leaves this computer whatever the environment names; a host name
// is tried at each loopback address it resolves to, in turn, until one
// connects. Safe from any thread; the socket is closed on every path.
std::optional<std::string> local_http_request(std::string_view address, std::string_view method, std::string_view path,
                                              std::string_view body, int receive_seconds);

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
