// Small path rules the organizing engine shares: the home folder and its
// standard folders are never treated as ordinary folders (is_not_home_root,
// shared with folder understanding), the archive's folder for the month, a
// folder's direct entries, the upkeep of a file's full-text row, and the
// re-pointing of what is stored about a file that moved. The rule that a folder must never be moved is
// folder_skip_reason (understand/skip_reasons.h), the twin of the file test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "core/pass_context.h"
#include "understand/home_roots.h"
#include "understand/skip_reasons.h"

namespace vantoli {

// The entries directly inside `folder`, files and folders alike, in the
// order the file system lists them. A folder that cannot be listed gives
// none, and an entry that cannot be read is left out.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);

// Rebuilds the full-text rows of `files` rows (same rowid), with missing
// vendor, project and text as empty texts, in one statement for all of them.
// A file id without a row only loses its old full-text row. A row that
// already matches is left as it is.
Result<void> refresh_fts_rows(Database& db, std::span<const int64_t> file_ids);
// The same for one row.
Result<void> refresh_fts_row(Database& db, int64_t file_id);

// Re-points what the database knows about a file that moved (its files row
// and full-text row, deadlines, model hints); the user's edit of a proposal
// for the old path is done with. A stale row already standing
// at the new path goes away first. A row that described the file before the
// move goes on describing it after (the move's own status change is kept), so
// what was read of it is not read again.
Result<void> update_moved_paths(Database& db, const std::filesystem::path& old_path,
                                const std::filesystem::path& new_path);

}  // namespace vantoli
