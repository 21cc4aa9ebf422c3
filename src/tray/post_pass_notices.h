// What the user is told after a pass ran out of their sight: the files it
// moved, and the new files that are copies of ones they already have. The
// folder watcher's pass and the hand-over worker call these after a pass.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.h"
#include "core/shell.h"
#include "engine/pass_stats.h"

namespace vantoli {

// The last component of a path as valid text; empty when it has none.
std::string display_file_name(const std::filesystem::path& path);

// The folder holding `path`, below `home` when it lies inside it, as its
// last `depth` components joined with " › ". A file directly in the home
// folder gets the empty label; the root folder is written "/".
std::string folder_label(const std::filesystem::path& path, std::size_t depth, const std::filesystem::path& home);

// The notice for the session's moves that are not undone; none when the
// session moved nothing that still stands or cannot be read. The caller
// holds the database lock.
std::optional<Notice> moves_notice(Database& db, std::string_view session_id, const std::filesystem::path& home);
// The notice for the copies the user already has; none for an empty list.
std::optional<Notice> duplicates_notice(const std::vector<KnownCopy>& copies, const std::filesystem::path& home);

// Each shows its notice, when there is one, through `shell`.
void announce_moves(Shell& shell, Database& db, std::string_view session_id);
void announce_duplicates(Shell& shell, const std::vector<KnownCopy>& copies);

}  // namespace vantoli
