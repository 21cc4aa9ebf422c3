/*
 * Fills one command table by letting each subsystem register its own commands in turn. Most need
 * only the table; the settings commands also take three start-up functions, and the two company
 * registrations share a source of folder inventories.
 */
#include "app/program_commands.h"

#include "ask/ask.h"
#include "bridge/system_commands.h"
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

void register_program_commands(CommandTable& table) {
    register_system_commands(table);
    // The functions are handed over here, not called, so filling the table starts no watcher and
    // changes no autostart setting.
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
    // Loads nothing until a command calls it, and takes the cache from the state passed in that
    // call. It captures nothing, so copies stay valid after this function returns. The watcher's
    // suggestions in institution_sources.cpp build the same source, so a change to how folders are
    // loaded belongs in both places.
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
}

}  // namespace vantoli::app
