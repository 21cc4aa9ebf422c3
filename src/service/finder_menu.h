// The file-manager menu switch: the `finderMenu` setting and the entry files
// (platform/file_manager_menu.h) kept in step. Start-up's re-registration and
// the user's switch take one lock and start-up reads the setting under it, so
// an entry switched off never comes back from a registration that started
// earlier.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "core/app_state.h"

namespace vantoli {

// Stores `on` in the settings (nothing else happens when that fails), then
// writes or removes the entries (removal failures are dropped) and answers
// whether an entry is there now.
Result<bool> set_finder_menu(AppState& state, bool on, const std::filesystem::path& executable);

// Start-up: writes the entries again when `finderMenu` is on at the moment
// the lock is held; an error is the caller's to drop.
Result<void> register_finder_menu_at_start(AppState& state, const std::filesystem::path& executable);

}  // namespace vantoli
