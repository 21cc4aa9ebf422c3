// The loopback bridge: the page's only way into the core, the same in the
// desktop window and in a browser.
//   POST /invoke/{name}  JSON object of arguments -> 200 + the JSON answer,
//                        400 + the error text as a JSON string,
//                        404 + "Command {name} not found",
//                        503 + a sentence when too many calls wait already;
//                        a body over MAX_INVOKE_BODY is 413 (refused by its
//                        Content-Length, unread), arguments nested deeper than
//                        MAX_ARGUMENT_DEPTH are 400, both before any parsing
//   GET  /events         server-sent events: "id:", "event:", "data:" per
//                        broadcast; 503 beyond `max_event_streams` open ones
//   GET  /, /index.html, /assets/*   the embedded page
// Every request must come from this computer, name our own address as its Host,
// and carry no foreign Origin; commands and events also need the per-launch token.
//
// Threads: each connection is served by a thread of an elastic set (at most
// `connection_threads`) for as long as its request and answer take. An event
// stream gives its socket, once accepted, to the one thread that writes every
// stream, so open pages never hold the threads that commands and the page's
// files need.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "bridge/assets.h"
#include "core/shell.h"

namespace vantoli {

struct InvokeOk {
    std::string json;  // the answer, JSON text ("null" for a command that returns nothing)
};
struct InvokeError {
    std::string message;   // plain text; the bridge sends it as a JSON string
    bool refusal = false;  // the user's input was refused, rather than a fault
};

// Every /invoke answer that is not 200 carries a code in this header beside
// its text, for the page to decide from (the text is for the user):
// "refused" (the user's input, or the request as sent, was refused: no token,
// another site, too large, no arguments object; nothing to report), "fault",
// "not_found" (no such command in this build) or "busy" (try again later).
inline constexpr const char* ERROR_CODE_HEADER = "Vantoli-Error";
struct InvokeNotFound {};
struct InvokeBusy {
    std::string message;  // plain text; sent with 503 as a JSON string
};
using InvokeReply = std::variant<InvokeOk, InvokeError, InvokeNotFound, InvokeBusy>;

// The largest /invoke body: the page's largest arguments (a list of ids or
// paths, the settings record) stay far below it.
inline constexpr std::size_t MAX_INVOKE_BODY = 4 * 1024 * 1024;
// Arrays and objects inside one another in a call's arguments, the arguments
// object itself counting as the first.
inline constexpr std::size_t MAX_ARGUMENT_DEPTH = 64;

// Takes the one answer of a call, from any thread, at any later time. A second
// answer is ignored; dropping every copy unanswered answers the call with an error.
using InvokeAnswer = std::function<void(InvokeReply)>;
// Receives each command call: its name (exact, decoded from the path) and the
// arguments object as JSON text (already checked to be an object).
using InvokeHandler = std::function<void(std::string name, std::string body_json, InvokeAnswer answer)>;
// One line per refused request or transport failure; never given the token.
// Without one, the lines go to the program's log (write_log).
using BridgeLogger = std::function<void(std::string line)>;

struct HttpBridgeOptions {
    InvokeHandler invoke;
    EmbeddedAssets assets;
    BridgeLogger log;
    // Threads serving connections at once; connections beyond wait for one.
    // A request holds its thread while its command runs; the dispatcher
    // bounds the calls that may wait for the database well below this, so
    // the rest always find a thread.
    std::size_t connection_threads = 128;
    // Open event streams; one more is answered 503.
    std::size_t max_event_streams = 32;
    std::chrono::milliseconds keep_alive_interval = std::chrono::seconds(15);
};

class HttpBridge {
public:
    // Listens on 127.0.0.1 at a free port with a fresh random token.
    static Result<std::unique_ptr<HttpBridge>> start(HttpBridgeOptions options);
    ~HttpBridge();  // stops
    HttpBridge(const HttpBridge&) = delete;
    HttpBridge& operator=(const HttpBridge&) = delete;

    int port() const;
    // 64 hexadecimal digits (32 random bytes). Hand it only to our own page.
    const std::string& token() const;
    // "http://127.0.0.1:<port>/#token=<token>", plus "&window=main" or
    // "&window=panel" for a window of the desktop shell. A page that names no
    // window is one opened in a browser, without the shell's native dialogs.
    std::string page_url(std::optional<WindowLabel> window = std::nullopt) const;

    // Sends one event to every open event stream; any thread. The payload is
    // JSON text.
    void broadcast(std::string_view event_name, std::string_view payload_json);

    // Answers calls still waiting with 503, ends the event streams and closes
    // the port. Idempotent; the destructor calls it. It waits for the server's
    // threads, so never call it from a command handler running on one of them:
    // a quit command hands the stop to the main thread.
    void stop();

private:
    struct State;
    explicit HttpBridge(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// bridge.json in the data folder, for scripts and tests of the same user in
// headless mode: {"url": …, "token": …, "pid": …}, readable by the owner only
// from its first byte, and complete whenever it exists under its name.
Result<void> write_bridge_file(const std::filesystem::path& file, std::string_view url, std::string_view token);
// Removes it; a file already gone is fine.
Result<void> remove_bridge_file(const std::filesystem::path& file);

}  // namespace vantoli
