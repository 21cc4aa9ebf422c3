// The two commands that write the settings record for the user: the
// preferences view's `save_settings` and `complete_onboarding`.
//
// Both take the settings lock, then the database lock to store the row, and
// release both before the watcher is rebuilt, start at login is looked at and
// "vantoli://updated" is emitted. A failed write answers the database's error
// and does none of those.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/settings.h"

namespace vantoli {

// What the commands set off in subsystems above the engine. The program's
// wiring supplies them; an empty one is skipped.
struct SettingsEffects {
    // Puts a new file-system watcher over the saved `watched` list in place
    // of the running one.
    std::function<void(AppState&)> start_watcher{};
    // Turns start at login on the first time onboarding is complete.
    std::function<void(AppState&)> enable_autostart_once{};
    // Writes the notification-permission line; run on a thread of its own.
    std::function<void()> log_notification_permission{};
};

// The autoThreshold that goes with a mode the user picks.
std::uint8_t auto_threshold_for(OrganizeMode mode);

// Stores `given` as the held record and the row, keeping the held
// `onboarded` and `lastScan` and bringing `reviewThreshold` within 1 to 100.
// Answers the record as saved. When the row cannot be written the held
// record keeps the new values all the same, and the error is answered. A new
// watched folder that the folder rule (watched_entry_refusal,
// core/skip_rules.h) refuses, or a new archive folder that archive_refusal
// (core/archive_folder.h) refuses, changes nothing: its sentence is the answer.
Result<Settings> save_settings(AppState& state, Settings given, const SettingsEffects& effects);

// Sets `watched` (as given, order and repeats kept), `mode` with its
// autoThreshold, and `onboarded`; stores the record and answers it. A watched
// folder the folder rule refuses changes nothing: its sentence is the answer.
// A failed write leaves the held record changed, as save_settings does.
Result<Settings> complete_onboarding(AppState& state, std::vector<std::filesystem::path> watched, OrganizeMode mode,
                                     const SettingsEffects& effects);

// `save_settings` {settings} and `complete_onboarding` {watched, mode}, both
// asynchronous; each answers the whole record.
void register_settings_commands(CommandTable& table, SettingsEffects effects);

}  // namespace vantoli
