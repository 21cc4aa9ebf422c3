#include "app/bridge_wiring.h"

#include "app/program_commands.h"
#include "app/shell_services.h"
#include "bridge/assets.h"
#include "bridge/bridge_dispatch.h"
#include "core/events.h"

namespace vantoli::app {

Result<std::unique_ptr<RunningBridge>> RunningBridge::start(const Started& started) {
    CommandTable table;
    register_program_commands(table);

    std::unique_ptr<RunningBridge> bridge(new RunningBridge());
    bridge->m_dispatcher = std::make_unique<Dispatcher>(std::move(table), started.state);
    auto server =
        VTL_TRY(HttpBridge::start({.invoke = with_shell_services(started.state, invoke_through(*bridge->m_dispatcher)),
                                   .assets = embedded_ui_assets(),
                                   .log = {}}));
    // Background threads may emit until the very end of the process, so the
    // server is never destroyed, only stopped.
    bridge->m_server = server.release();
    // Whatever tells the pages that stored data changed also rebuilds the
    // tray's menu and tooltip (a request the tray serves off this thread).
    set_event_emitter([server = bridge->m_server, weak = std::weak_ptr<AppState>(started.state)](
                          std::string_view name, const OrderedJson& payload) {
        server->broadcast(name, dump_json(payload));
        if (name != EVENT_UPDATED) return;
        if (const auto state = weak.lock()) state->shell()->refresh_tray();
    });
    return bridge;
}

RunningBridge::~RunningBridge() { stop(); }

PageUrls RunningBridge::pages() const {
    return {.main = m_server->page_url(WindowLabel::Main), .panel = m_server->page_url(WindowLabel::Panel)};
}

std::string RunningBridge::browser_url() const { return m_server->page_url(); }

Result<void> RunningBridge::publish(const std::filesystem::path& data_folder) {
    m_published = data_folder / "bridge.json";
    return write_bridge_file(m_published, browser_url(), m_server->token());
}

void RunningBridge::stop() {
    if (m_server) m_server->stop();
    if (!m_published.empty()) {
        (void)remove_bridge_file(m_published);
        m_published.clear();
    }
    // Waits for the asynchronous calls that are still running.
    m_dispatcher.reset();
}

}  // namespace vantoli::app
