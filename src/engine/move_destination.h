// The last look at where a move goes. A folder that a rule, a correction or
// the planner named may since have been replaced by a symbolic link, or come
// to lie under one; what the path really reaches is checked just before
// anything is created or moved there, so no file ever leaves the home folder
// through a link.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantoli {

// Where a folder path really leads: its deepest part that exists, every link
// on the way followed, then the rest as written. Absent when that cannot be
// told (a dangling link, a loop of links, a folder that may not be searched).
std::optional<std::filesystem::path> real_place(const std::filesystem::path& folder);

// The places a move may reach through a link, each where it really lies: the
// home folder, its library folders (which people keep on another disk through
// a link) and the archive folder.
std::vector<std::filesystem::path> link_roots(const std::filesystem::path& home, const std::filesystem::path& archive);

// Why nothing may be moved into `dest` now, as one sentence naming the folder
// as the user reads it, or none. A destination that leads nowhere else than
// it says is fine wherever it is; one that a link carries elsewhere must end
// up inside one of `roots` (from link_roots).
std::optional<std::string> destination_link_problem(const std::filesystem::path& dest,
                                                    std::span<const std::filesystem::path> roots,
                                                    const std::filesystem::path& home);

}  // namespace vantoli
