// The loopback bridge: the page's only way into the core, the same in the
// desktop window and in a browser.
//   POST /invoke/{name}  JSON object of arguments -> 200 + the JSON answer,
//                        400 + the error text as a JSON string,
//                        404 + "Command {name} not found"
//   GET  /events         server-sent events: "id:", "event:", "data:" per broadcast
//   GET  /, /index.html, /assets/*   the embedded page
// Every request must come from this computer, name our own address as its Host,
// and carry no foreign Origin; commands and events also need the per-launch token.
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
    std::string message;  // plain text; the bridge sends it as a JSON string
};
struct InvokeNotFound {};
using InvokeReply = std::variant<InvokeOk, InvokeError, InvokeNotFound>;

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
    // Each open request holds a thread while its command runs, and each page's
    // event stream holds one for as long as it is open; calls beyond this wait.
    std::size_t threads = 32;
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
