/*
 * Saves the menu switch first and changes the entry files second, with one process-wide mutex
 * around both steps.
 */
#include "service/finder_menu.h"

#include <mutex>

#include "core/settings.h"
#include "platform/file_manager_menu.h"

namespace vantoli {
namespace {

std::mutex& switch_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Result<bool> set_finder_menu(AppState& state, bool on, const std::filesystem::path& executable) {
    std::lock_guard serial(switch_mutex());
    {
        auto held = state.lock_settings();
        // The change is made on a copy and published only after the row is saved, so a failed save
        // leaves memory as it was. The settings lock is taken before the database lock, and both
        // are released before the entry files are touched.
        Settings changed = *held;
        changed.finder_menu = on;
        {
            auto db = state.lock_db();
            VTL_TRY(save_settings_row(*db, changed));
        }
        *held = changed;
    }
    if (on)
        VTL_TRY(write_file_manager_menu(executable));
    else
        (void)remove_file_manager_menu();
    return file_manager_menu_registered();
}

Result<void> register_finder_menu_at_start(AppState& state, const std::filesystem::path& executable) {
    std::lock_guard serial(switch_mutex());
    if (!current_settings(state).finder_menu) return {};
    return write_file_manager_menu(executable);
}

}  // namespace vantoli
