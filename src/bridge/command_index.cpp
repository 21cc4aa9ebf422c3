/*
 * Keeps the one table that says which names are commands, whether each is synchronous or
 * asynchronous, and which of them can do without the database. The table is a compile-time
 * constant, and a check run by the compiler stops a build in which it is short, repeats a name or
 * has kinds that do not add up. At run time both lookup functions only read it, so threads may
 * call them together without a lock, and what they hand out stays valid for the whole run.
 */
#include "bridge/command_index.h"

#include <array>

namespace vantoli {
namespace {

using enum CommandKind;
using enum DatabaseNeed;

// A row without a third value takes NeedsDatabase, so a new command counts against the
// dispatcher's limit of database calls unless it says otherwise. The order of the rows means
// nothing to the lookup, which goes by name. A new row needs COMMAND_COUNT raised with it, and a
// Sync row also the count in index_is_complete.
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
    {"suggested_folders", Sync, NoDatabase},
    {"open_file", Sync, NoDatabase},
    {"preview_files", Sync, NoDatabase},
    {"reveal", Sync, NoDatabase},
    {"archive_info", Sync},
    {"storage_cancel", Sync, NoDatabase},
    {"open_trash", Sync, NoDatabase},
    {"capabilities", Sync, NoDatabase},
    {"get_autostart", Sync, NoDatabase},
    {"set_autostart", Sync, NoDatabase},
    {"demo_reveal", Sync, NoDatabase},
    {"take_menu_images", Sync, NoDatabase},
    {"quit_app", Sync, NoDatabase},
    {"legal_status", Sync},
    {"accept_terms", Sync},
    {"app_info", Sync, NoDatabase},
    {"take_crash", Sync, NoDatabase},
    {"test_notification", Sync, NoDatabase},
    {"panel_hide", Sync, NoDatabase},
    {"panel_resize", Sync, NoDatabase},
    {"panel_open_main", Sync, NoDatabase},
    // Tray and notifications
    {"set_finder_menu", Async},
    {"notification_permission", Async},
    {"enable_notifications", Async},
    {"check_update", Async},
    {"install_update", Async},
    {"send_report", Async},
    {"save_report", Async},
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
        // Rows missing at the end are filled in with an empty name, which gives them away here.
        if (INDEX[i].name.empty()) return false;
        // Starts at i + 1, so each pair is compared once and no entry meets itself.
        for (size_t j = i + 1; j < INDEX.size(); ++j)
            if (INDEX[i].name == INDEX[j].name) return false;
        if (INDEX[i].kind == Sync) ++sync_count;
        // Only a synchronous command can skip the pool; an asynchronous one always takes a worker.
        if (INDEX[i].database == NoDatabase && INDEX[i].kind != Sync) return false;
    }
    // Of the 101 rows 22 are Sync, which leaves 79 Async; changing a row's kind fails the build
    // until this number is changed too.
    return sync_count == 22;
}
static_assert(index_is_complete());

}  // namespace

std::span<const IndexedCommand> command_index() { return INDEX; }

const IndexedCommand* find_indexed_command(std::string_view name) {
    for (const auto& entry : INDEX)
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    // An empty name ends here as well, since the check above lets no entry have one.
    return nullptr;
}

}  // namespace vantoli
