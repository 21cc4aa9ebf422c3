// Where the user's folders are: the home folder, the XDG user directories
// (Downloads, Desktop, Documents, ...) and the program's data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantoli {

enum class UserDir { Desktop, Downloads, Documents, Pictures, Music, Videos };

// $HOME, else the passwd entry's home; "/" when neither is known.
std::filesystem::path home_dir();

// The XDG user directory from ~/.config/user-dirs.dirs (or $XDG_CONFIG_HOME),
// falling back to the home folder joined with the English name, also for an
// entry the folder rule (folder_refusal, base/system_folders.h) refuses.
// Absent when the entry disables the directory (it points at the home folder
// itself), or when the usual name is refused too (a link into /etc).
std::optional<std::filesystem::path> user_dir(UserDir which);

// $XDG_DATA_HOME (absolute only), else ~/.local/share, joined with "com.vantoli.app".
std::filesystem::path data_dir();

// $XDG_CONFIG_HOME (absolute only), else ~/.config.
std::filesystem::path config_home();

// $XDG_CACHE_HOME (absolute only), else ~/.cache.
std::filesystem::path cache_home();

}  // namespace vantoli
