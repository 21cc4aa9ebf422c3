/*
 * Switches start at login on by default after onboarding, storing a marker before it tries so that
 * later calls return early.
 */
#include "watcher/autostart_default.h"

#include "core/log.h"
#include "core/settings_rows.h"
#include "platform/autostart.h"

namespace vantoli {

void enable_autostart_once(AppState& state) {
    const Settings settings = current_settings(state);
    if (!settings.onboarded) return;
    {
        auto db = state.lock_db();
        auto marker = get_setting(*db, "login_item_default");  // a read error counts as absent
        if (marker && marker->has_value()) return;
        (void)set_setting_value(*db, "login_item_default", "1");
    }
    // The marker is already stored here, so someone who had it on and later switches it off is
    // left alone.
    if (autostart_enabled()) return;
    if (auto turned_on = set_autostart_enabled(true))
        write_log("start at login: turned on (default)");
    else
        write_log("start at login: couldn't turn on: " + turned_on.error().full());
}

}  // namespace vantoli
