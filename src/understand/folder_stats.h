// What the walk of a folder offered whole found in it: the record that folder
// understanding and the special-folder tests judge the folder by, so that
// nothing after the walk has to list the folder's contents again.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/categories.h"

namespace vantoli {

// Names whose presence directly in a folder makes it a code project, in the
// order they are probed: the first present one is the folder's marker.
inline constexpr std::array<std::string_view, 14> PROJECT_MARKER_NAMES{
    ".git",    "package.json", "Cargo.toml",    "go.mod",  "pyproject.toml", "setup.py",       "requirements.txt",
    "pom.xml", "build.gradle", "composer.json", "Gemfile", "Makefile",       "CMakeLists.txt", "pubspec.yaml",
};

// Extensions of files still arriving; one of them anywhere in a folder sets
// `downloading` (the skip test of single files knows more).
inline constexpr std::array<std::string_view, 6> WALK_DOWNLOAD_EXTENSIONS{
    "crdownload", "part", "partial", "download", "opdownload", "icloud",
};

// A folder walk looks at no more entries than this, so a huge tree cannot
// stall a pass; a folder holding more is not known whole (FolderStats::cut_short).
inline constexpr size_t FOLDER_WALK_MAX_ENTRIES = 20'000;

struct FolderStats {
    // The first of PROJECT_MARKER_NAMES present directly in the folder.
    std::optional<std::string> marker;
    // Files counted, by kind_for_extension of their extension.
    std::map<FileKind, uint64_t> kind_counts;
    // Files counted, by lower-cased extension without the dot ("" when none).
    std::map<std::string, uint64_t, std::less<>> ext_counts;
    uint64_t files = 0;
    // Total size of the counted files.
    uint64_t bytes = 0;
    // The latest last write or status change of the folder itself, of the
    // folders the walk went through and of the regular files it counted,
    // links and dot entries left out; absent when the folder could not be
    // read. A status change counts because moving files in (mv), unpacking
    // an archive or copying with kept times gives the files old last writes
    // but new status changes, and no program can set the latter back. A
    // project's repository adds the places of its .git folder that a change
    // of its history writes (a commit, a fetch or pull, a checkout); a .git
    // file, its own times and those places of the folder it names in the
    // home (a linked work tree's, a submodule's).
    std::optional<std::chrono::system_clock::time_point> last_change;
    // A counted file has one of WALK_DOWNLOAD_EXTENSIONS.
    bool downloading = false;
    // Every entry the walk looked at, whatever it was (dot entries, folders
    // and links included).
    uint64_t entries = 0;
    // The walk stopped at its limit with entries left: everything above
    // (the counts, the sizes, the last change, the files held) is what the
    // part walked holds, not the folder. Nothing that needs all of the folder
    // (that it is quiet, that nothing in it was put back, how many files it
    // holds) is known.
    bool cut_short = false;

    bool operator==(const FolderStats&) const = default;
};

}  // namespace vantoli
