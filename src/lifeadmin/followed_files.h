// A document's records (its dates and payment, its place in a tax pack, the
// user's choice to leave it out of one) stay with the file, not with its
// name. A file is known as the put-back protection knows it: by its device
// and inode, checked by its size and last write, so that another file given
// the same inode number later is not taken for it. The store keeps that
// identity for every file a pass recorded (table files) and for every dated
// row (table deadlines), so a record whose path is gone finds the file under
// the name and in the folder it has now, once a pass or a reading has seen
// it there:
//     if (auto now_at = VTL_TRY(followed_path(db, gone_path, row_identity))) ...   // the caller holds the lock
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

struct RecordedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const RecordedFile&) const = default;
};

// The regular file at `path` (a link is not followed); nothing for anything
// else or nothing there.
std::optional<RecordedFile> recorded_file_at(const std::string& path);

// Whether anything is at `path` (links followed, as a view opens it).
bool present_at(const std::string& path);

// The identity stored with the pass's row of `path`, when it has one.
Result<std::optional<RecordedFile>> stored_file_identity(Database& db, const std::string& path);

// Where the file once at `path` is now: another path the store knows (a
// pass's row or a dated row) that holds the same file, `recorded` or the one
// the pass's row of `path` names. Nothing while `path` is still there, and
// nothing when the file is nowhere the store knows of.
Result<std::optional<std::string>> followed_path(Database& db, const std::string& path,
                                                 const std::optional<RecordedFile>& recorded = std::nullopt);

}  // namespace vantoli
