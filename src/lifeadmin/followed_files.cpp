/*
 * Finds a vanished document again by its identity. followed_path gathers the identities known for
 * the old path, asks the database for other paths with the same device and inode, and accepts one
 * only once recorded_file_at finds that identity on disk. The database is only read here.
 */
#include "lifeadmin/followed_files.h"

#include <sys/stat.h>

#include <vector>

#include "understand/arrivals.h"

namespace vantoli {

std::optional<RecordedFile> recorded_file_at(const std::string& path) {
    const auto identity = regular_file_identity(path);
    if (!identity) return std::nullopt;
    return RecordedFile{.device = identity->device,
                        .inode = identity->inode,
                        .size = identity->size,
                        .modified_ns = identity->modified_ns};
}

bool present_at(const std::string& path) {
    struct stat info {};
    // Any stat failure counts as absent, a dangling link included.
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::optional<RecordedFile>> stored_file_identity(Database& db, const std::string& path) {
    auto row = VTL_TRY(db.query("SELECT dev, inode, size, mtime_ns FROM files WHERE path = ?1", path));
    if (!VTL_TRY(row.step())) return std::optional<RecordedFile>();
    // One null column voids the identity, since a match needs all four values.
    for (int column = 0; column < 4; ++column)
        if (row.is_null(column)) return std::optional<RecordedFile>();
    return std::optional<RecordedFile>(RecordedFile{.device = static_cast<std::uint64_t>(row.int64(0)),
                                                    .inode = static_cast<std::uint64_t>(row.int64(1)),
                                                    .size = static_cast<std::uint64_t>(row.int64(2)),
                                                    .modified_ns = row.int64(3)});
}

Result<std::optional<std::string>> followed_path(Database& db, const std::string& path,
                                                 const std::optional<RecordedFile>& recorded) {
    // Whatever now stands at the path ends the search, even a different file.
    if (present_at(path)) return std::optional<std::string>();
    std::vector<RecordedFile> known;
    if (recorded) known.push_back(*recorded);
    // The two identities can differ, for instance by size after a write; an equal one is skipped
    // to avoid repeating the search.
    if (auto stored = VTL_TRY(stored_file_identity(db, path)); stored && stored != recorded) known.push_back(*stored);
    for (const RecordedFile& file : known) {
        std::vector<std::string> places;
        {
            // SQLite integers are signed: inode 2^63 is bound as -2^63, and the cast in
            // stored_file_identity reverses this. UNION lists a path found in both tables once.
            auto rows =
                VTL_TRY(db.query("SELECT path FROM files WHERE inode = ?1 AND dev = ?2 AND path != ?3 "
                                 "UNION SELECT path FROM deadlines WHERE inode = ?1 AND dev = ?2 AND path != ?3",
                                 static_cast<std::int64_t>(file.inode), static_cast<std::int64_t>(file.device), path));
            while (VTL_TRY(rows.step())) places.push_back(rows.text(0));
        }
        // The row may be stale too: only the file as it is now counts.
        for (std::string& place : places)
            if (recorded_file_at(place) == file) return std::optional<std::string>(std::move(place));
    }
    return std::optional<std::string>();
}

}  // namespace vantoli
