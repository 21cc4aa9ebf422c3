/*
 * Tells the home folder and its library folders apart from ordinary folders, so that whatever lies
 * directly in one of them can be left as the user arranged it.
 */
#include "understand/home_roots.h"

#include <string_view>

#include "base/paths.h"
#include "understand/pref_keys.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view STANDARD_HOME_FOLDERS[] = {"Documents", "Pictures", "Movies",      "Videos",
                                                      "Music",     "Library",  "Applications"};

// Relies on is_inside counting a folder as inside itself; otherwise no two paths would ever match.
bool same_path(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

}  // namespace

bool is_not_home_root(const fs::path& path, const fs::path& home) {
    return is_not_home_root(path, home_folders_for(home));
}

bool is_not_home_root(const fs::path& path, const HomeFolders& folders) {
    if (same_path(path, folders.home)) return false;
    // Only the folder itself matches, not what is below it: "Documents" under home gives false,
    // "Documents/Work" normally true.
    for (std::string_view folder : STANDARD_HOME_FOLDERS)
        if (same_path(path, folders.home / folder)) return false;
    // Only the current user's XDG settings move these; elsewhere they are
    // among the English names above.
    for (const fs::path* folder : {&folders.documents, &folders.pictures, &folders.music, &folders.videos})
        if (!folder->empty() && same_path(path, *folder)) return false;
    return true;
}

}  // namespace vantoli
