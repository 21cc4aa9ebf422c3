// When a file arrived, and what the last pass stored for it. A file keeps
// its first-seen time across passes while it keeps its size and nothing was
// moved away from its path since; the stored row of an unchanged file lends
// its digest and document text, so the file is neither hashed nor read again.
//
// Both work on the caller's connection, under the caller's database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/database.h"
#include "understand/skip_reasons.h"

namespace vantoli {

// What the `files` row of a path holds that an unchanged file can reuse.
struct CachedFileRow {
    int64_t size = 0;
    int64_t modified = 0;  // last-write time, whole Unix seconds
    std::optional<std::string> hash;
    std::optional<std::string> text;

    bool operator==(const CachedFileRow&) const = default;
};

// The first-seen time (Unix seconds) of the file now at `path`. The stored
// time is kept when the stored size equals `size` and no move away from the
// path that still stands happened at or after it; otherwise `now` is stored
// and returned. Creates table `arrivals` when needed. Database failures are
// returned unchanged.
Result<int64_t> record_arrival(Database& db, std::string_view path, int64_t size, int64_t now);

// The `files` row of `path`, or nothing when there is none.
Result<std::optional<CachedFileRow>> cached_file_row(Database& db, std::string_view path);

// A file time as whole Unix seconds, rounded down: the form in which the
// `files` table stores `modified`.
int64_t whole_unix_seconds(FileTime time);

// When the file at `path` arrived: the later of its last-write time, its
// birth time (where the file system records one) and its first-seen time.
// A database failure is dropped: the file's own times answer then.
FileTime arrival_time(Database& db, std::string_view path, const PathAttributes& attributes, FileTime now);

// Whether a stored row still describes the file: same size, and the same
// last-write time to the whole second.
bool is_current_row(const CachedFileRow& row, const PathAttributes& attributes);

}  // namespace vantoli
