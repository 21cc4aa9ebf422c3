// The home folder and its library folders are the user's own structure:
// neither the pass nor folder understanding treats them as ordinary folders.
#pragma once

#include <filesystem>

#include "core/home_folders.h"

namespace vantoli {

// False for the home folder itself, for its Documents, Pictures, Movies,
// Videos, Music, Library and Applications folders, and, when `home` is the
// current user's home, for that user's own (possibly localised or moved)
// Documents, Pictures, Music and Videos folders; paths are compared
// component by component. True for every other path.
// Works the folders out with home_folders_for, so with the current user's home
// it reads the user-dirs file: where a pass context is at hand, pass its
// folders instead.
bool is_not_home_root(const std::filesystem::path& path, const std::filesystem::path& home);
// The same for the home folder and library folders already worked out.
bool is_not_home_root(const std::filesystem::path& path, const HomeFolders& folders);

}  // namespace vantoli
