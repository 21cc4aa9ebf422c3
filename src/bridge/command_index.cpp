#include "bridge/command_index.h"

#include <array>

namespace vantoli {
namespace {

using enum CommandKind;

constexpr std::array<IndexedCommand, COMMAND_COUNT> INDEX = {{
    // Organizing engine
    {"get_status", Async},
    {"complete_onboarding", Async},
    {"scan", Async},
    {"scan_folder", Async},
    {"list_proposals", Async},
    {"approve", Async},
    {"ignore", Async},
    {"correct", Async},
    {"list_sessions", Async},
    {"session_actions", Async},
    {"undo_session", Async},
    {"undo_action", Async},
    {"undo_all", Async},
    {"reorganize_session", Async},
    {"set_paused", Async},
    {"waiting", Async},
    {"save_settings", Async},
    // Learning
    {"folder_choices", Async},
    {"set_folder_choice", Async},
    {"folder_suggestions", Async},
    {"preferences", Async},
    {"approval_counts", Async},
    {"confirm_destination", Async},
    {"delete_preference", Async},
    {"reset_learning", Async},
    {"forget_ignored", Async},
    {"rules", Async},
    {"add_rule", Async},
    {"delete_rule", Async},
    {"habits", Async},
    {"set_habits", Async},
    {"patterns", Async},
    {"dismiss_pattern", Async},
    {"never_list", Async},
    {"set_never", Async},
    // The bridge's own
    {"get_settings", Sync},
    {"suggested_folders", Sync},
    {"open_file", Sync},
    {"preview_files", Sync},
    {"reveal", Sync},
    {"archive_info", Sync},
    {"storage_cancel", Sync},
    {"open_trash", Sync},
    {"capabilities", Sync},
    {"get_autostart", Sync},
    {"set_autostart", Sync},
    {"demo_reveal", Sync},
    {"take_menu_images", Sync},
    {"quit_app", Sync},
    {"legal_status", Sync},
    {"accept_terms", Sync},
    {"app_info", Sync},
    {"take_crash", Sync},
    {"test_notification", Sync},
    {"panel_hide", Sync},
    {"panel_resize", Sync},
    {"panel_open_main", Sync},
    // Tray and notifications
    {"set_finder_menu", Async},
    {"notification_permission", Async},
    {"enable_notifications", Async},
    {"check_update", Async},
    {"install_update", Async},
    {"send_report", Async},
    // Search and ask
    {"search_files", Async},
    {"ask", Async},
    {"ai_status", Async},
    // Companies and people
    {"companies", Async},
    {"add_company", Async},
    {"remove_company", Async},
    {"set_company_aliases", Async},
    {"gather_company", Async},
    {"set_business", Async},
    {"company_suggestions", Async},
    {"dismiss_company", Async},
    {"entity_details", Async},
    {"file_insight", Async},
    // Life admin
    {"life_admin", Async},
    {"dated_documents", Async},
    {"locate_date", Async},
    {"relink_date", Async},
    {"dismiss_date", Async},
    {"restore_date", Async},
    {"calendar_events", Async},
    {"import_calendar", Async},
    {"clear_calendar", Async},
    {"search_before_event", Async},
    {"tax_preview", Async},
    {"make_tax_pack", Async},
    {"week_summary", Async},
    // Disk space and image tools
    {"storage_overview", Async},
    {"storage_scan", Async},
    {"storage_folder", Async},
    {"storage_clear", Async},
    {"trash_archive", Async},
    {"image_info", Async},
    {"estimate_images", Async},
    {"process_images", Async},
    // Demo sandbox
    {"demo_reset", Async},
    {"demo_apply", Async},
    {"demo_undo", Async},
}};

// The array's size alone would accept a short list (the rest left empty) or a
// name given twice.
consteval bool index_is_complete() {
    int sync_count = 0;
    for (size_t i = 0; i < INDEX.size(); ++i) {
        if (INDEX[i].name.empty()) return false;
        for (size_t j = i + 1; j < INDEX.size(); ++j)
            if (INDEX[i].name == INDEX[j].name) return false;
        if (INDEX[i].kind == Sync) ++sync_count;
    }
    return sync_count == 22;
}
static_assert(index_is_complete());

}  // namespace

std::span<const IndexedCommand> command_index() { return INDEX; }

const IndexedCommand* find_indexed_command(std::string_view name) {
    for (const auto& entry : INDEX)
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
}

}  // namespace vantoli
