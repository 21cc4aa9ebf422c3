#include "app/bridge_wiring.h"

#include "app/shell_services.h"
#include "ask/ask.h"
#include "bridge/assets.h"
#include "bridge/bridge_dispatch.h"
#include "bridge/system_commands.h"
#include "core/events.h"
#include "demo/demo_commands.h"
#include "engine/history_commands.h"
#include "engine/review_commands.h"
#include "engine/settings_commands.h"
#include "engine/undo_commands.h"
#include "entities/company_list.h"
#include "entities/company_suggestions.h"
#include "entity_commands/entity_commands.h"
#include "images/image_commands.h"
#include "learn/inventory.h"
#include "learn_commands/learn_commands.h"
#include "lifeadmin/dated_commands.h"
#include "lifeadmin_commands/life_admin_commands.h"
#include "lifeadmin_commands/status_commands.h"
#include "model/model_commands.h"
#include "search/search_commands.h"
#include "service/service_commands.h"
#include "storage/storage_commands.h"
#include "tray/tray_commands.h"
#include "watcher/autostart_default.h"
#include "watcher/folder_watcher.h"
#include "watcher/permission_probe.h"

namespace vantoli::app {

Result<std::unique_ptr<RunningBridge>> RunningBridge::start(const Started& started) {
    CommandTable table;
    register_system_commands(table);
    register_settings_commands(table, {.start_watcher = start_watcher,
                                       .enable_autostart_once = enable_autostart_once,
                                       .log_notification_permission = log_notification_permission});
    register_status_commands(table);
    register_dated_commands(table);
    register_permission_commands(table);
    register_review_commands(table);
    register_history_commands(table);
    register_undo_commands(table);
    register_learning_commands(table);
    register_entity_commands(table);
    const InventorySource folder_inventory = [](AppState& state, const std::filesystem::path& home,
                                                const std::filesystem::path& excluded) {
        return load_folder_inventory(state.folder_cache(), home, excluded);
    };
    register_company_list_commands(table, folder_inventory);
    register_company_suggestion_commands(table, folder_inventory);
    register_storage_commands(table);
    register_image_commands(table);
    register_tray_commands(table);
    register_search_commands(table);
    register_model_commands(table);
    register_ask_commands(table);
    register_demo_commands(table);
    register_life_admin_commands(table);
    register_service_commands(table);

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
