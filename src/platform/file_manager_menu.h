// The "Organize with Vantoli" entries in the file managers' menus: a
// Nautilus script and a KDE service menu, both per user. Writing and removing
// them belongs to the menu switch of the tray; here only where they live and
// whether they are there.
#pragma once

#include <filesystem>

namespace vantoli {

// $XDG_DATA_HOME/nautilus/scripts/Organize with Vantoli
std::filesystem::path nautilus_script_path();
// $XDG_DATA_HOME/kio/servicemenus/com.vantoli.app.desktop
std::filesystem::path kde_service_menu_path();

// True when either entry exists (a dangling link counts: the entry is there).
bool file_manager_menu_registered();

}  // namespace vantoli
