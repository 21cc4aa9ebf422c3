// The command bridge of a running program: the dispatcher with every
// subsystem's commands, and the loopback server the pages talk to.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/startup.h"
#include "base/error.h"
#include "bridge/dispatcher.h"
#include "bridge/http_bridge.h"

namespace vantoli::app {

class RunningBridge {
public:
    // Registers the commands, starts the server on 127.0.0.1 and routes the
    // core's events to every connected page.
    static Result<std::unique_ptr<RunningBridge>> start(const Started& started);
    ~RunningBridge();

    // The desktop shell's windows.
    PageUrls pages() const;
    // The address for a browser: it names no window, so the page asks for typed paths.
    std::string browser_url() const;
    // Headless mode: the page address for scripts and tests of the same user
    // (bridge.json, 0600), removed again by stop().
    Result<void> publish(const std::filesystem::path& data_folder);
    // No new calls are taken; calls already running finish. Never call it from
    // a command body (it waits for the server's threads).
    void stop();

private:
    RunningBridge() = default;
    std::unique_ptr<Dispatcher> m_dispatcher;
    HttpBridge* m_server = nullptr;  // lives to the end of the process: the event sink keeps using it
    std::filesystem::path m_published;
};

}  // namespace vantoli::app
