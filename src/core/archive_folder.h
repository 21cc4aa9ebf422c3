// Which folders may serve as the archive. Emptying the archive sends
// everything in it to the Trash with one click, so the archive must be a
// folder of its own inside the home folder: never the home folder or a
// folder above it, never the program's own data, never where programs keep
// their data, settings or caches, never a hidden folder of home (keys,
// credentials), never one of the user's own, watched or protected folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/settings.h"

namespace vantoli {

// What is about to be done with the archive folder; only the sentence differs.
enum class ArchiveUse {
    Keep,   // storing it as the archive folder
    Empty,  // emptying it into the Trash
};

// One sentence saying why `archive` must not be used so, or none when it may.
// Storing it asks the folder rule (folder_refusal, base/system_folders.h)
// first, whose sentence is then the answer.
// Each rule holds for the path as written (made normal) and for where its
// links lead: both must lie inside `home` or one of its library folders kept
// elsewhere through a link (each as written or where its own links lead).
// Storing the archive and emptying it ask this one rule. The program's
// data folder and the XDG data, config and cache roots (where the program's
// settings live too) are refused whether the archive holds them or lies
// inside them; the user's standard folders and
// the watched and protected folders when the archive is one or holds one.
std::optional<std::string> archive_refusal(const std::filesystem::path& archive, const std::filesystem::path& home,
                                           const Settings& settings, ArchiveUse use);

}  // namespace vantoli
