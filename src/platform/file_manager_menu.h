// The "Organize with Vantoli" entries in the file managers' menus, per user:
// a Nautilus script, a KDE service menu and a Nemo action, each running
// `vantoli --organize` with the chosen files. Each is written whole or not
// at all; "registered" means one of our entry files is there.
//
// Usage:
//     VTL_TRY(write_file_manager_menu(VTL_TRY(running_executable())));
//     remove_file_manager_menu();
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantoli {

// $XDG_DATA_HOME/nautilus/scripts/Organize with Vantoli
std::filesystem::path nautilus_script_path();
// $XDG_DATA_HOME/kio/servicemenus/com.vantoli.app.desktop
std::filesystem::path kde_service_menu_path();
// $XDG_DATA_HOME/nemo/actions/com.vantoli.app.nemo_action
std::filesystem::path nemo_action_path();

// True when any entry exists (a dangling link counts: the entry is there).
bool file_manager_menu_registered();

// Writes the three entries for `executable` (folders made as needed). A path
// holding a line break or a NUL is refused: no entry format can carry it.
Result<void> write_file_manager_menu(const std::filesystem::path& executable);
// Removes the three entries; a missing one is fine. Tries all, reports the first failure.
Result<void> remove_file_manager_menu();

// One argument for a POSIX shell: single-quoted, ' written as '\''.
std::string shell_quote(std::string_view arg);

inline constexpr std::string_view FILE_MANAGER_MENU_LABEL = "Organize with Vantoli";

}  // namespace vantoli
