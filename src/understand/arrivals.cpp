/*
 * Compares what the store remembered about a path with the file's attributes on disk, to settle
 * when the file arrived and whether earlier results still apply. The first-seen time chosen from
 * the stored row feeds the arrival time, while the identity built from the attributes is what the
 * placement and row checks compare. Nothing here keeps state, and only the identity lookup by path
 * reads the disk.
 */
#include "understand/arrivals.h"

#include <algorithm>
#include <chrono>

namespace vantoli {

// A move away in the same second as the sighting already voids it: with both at 100, the result is
// `now`, to be stored.
FirstSeen first_seen_of(const StoredFile& stored, int64_t size, int64_t now) {
    if (stored.arrival && stored.arrival->size == size &&
        (!stored.latest_move_away || *stored.latest_move_away < stored.arrival->first_seen))
        return {stored.arrival->first_seen, false};
    return {now, true};
}

// Flooring also holds before 1970: -0.5 s gives -1, where a truncating cast would give 0.
int64_t whole_unix_seconds(FileTime time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

FileTime arrival_time(const PathAttributes& attributes, std::optional<int64_t> first_seen) {
    FileTime arrived = std::max(attributes.modified, attributes.created.value_or(attributes.modified));
    if (first_seen) arrived = std::max(arrived, FileTime(std::chrono::seconds(*first_seen)));
    return arrived;
}

FileIdentity identity_of(const PathAttributes& attributes) {
    const auto nanoseconds = [](FileTime time) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    };
    return {attributes.device, attributes.inode, attributes.size, nanoseconds(attributes.modified),
            nanoseconds(attributes.changed)};
}

std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
    const auto attributes = read_path_attributes(path);
    if (!attributes || attributes->type != EntryType::Regular) return std::nullopt;
    return identity_of(*attributes);
}

// A recorded identity is compared without its change time; a move away in the same second as the
// placement counts as later.
bool still_as_placed(const StoredFile& stored, const FileIdentity& file) {
    if (!stored.placed) return false;
    const ProgramPlacement& placed = *stored.placed;
    if (stored.latest_move_away && *stored.latest_move_away >= placed.at) return false;
    if (placed.file)
        return placed.file->device == file.device && placed.file->inode == file.inode &&
               placed.file->size == file.size && placed.file->modified_ns == file.modified_ns;
    // Floored because `placed.at` is in whole seconds: a write at 100.9 s still matches a move at
    // 100.
    const int64_t written =
        std::chrono::floor<std::chrono::seconds>(std::chrono::nanoseconds(file.modified_ns)).count();
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    return placed.size >= 0 && static_cast<uint64_t>(placed.size) == file.size && written <= placed.at;
}

bool is_current_row(const CachedFileRow& row, const PathAttributes& attributes) {
    return row.size >= 0 && static_cast<uint64_t>(row.size) == attributes.size &&
           row.modified == whole_unix_seconds(attributes.modified) &&
           (!row.identity || *row.identity == identity_of(attributes));
}

}  // namespace vantoli
