// When a file arrived, and what the last pass stored for it. A file keeps
// its first-seen time across passes while it keeps its size and nothing was
// moved away from its path since; the stored row of an unchanged file lends
// its digest and document text, so the file is neither hashed nor read again.
//
// Everything here works on what the pass read from the store before it began
// to analyse (StoredFile); the store itself is read and written by the
// engine, so analysis never waits for the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "understand/file_facts.h"
#include "understand/skip_reasons.h"

namespace vantoli {

// A reading of a file's present contents that did not finish (its worker
// crashed, ran out of time or could not start): the tries so far, and when
// the next may run, in whole Unix seconds.
struct FailedReading {
    int64_t tries = 0;
    int64_t retry_at = 0;

    bool operator==(const FailedReading&) const = default;
};

// What the `files` row of a path holds that an unchanged file can reuse.
struct CachedFileRow {
    int64_t size = 0;
    int64_t modified = 0;  // last-write time, whole Unix seconds
    std::optional<std::string> hash;
    std::optional<std::string> text;
    // The state of the file the row was written from, when the row keeps it.
    std::optional<FileIdentity> identity;
    // Set while the reading of those contents failed; the row then holds no text.
    std::optional<FailedReading> failed_reading;

    bool operator==(const CachedFileRow&) const = default;
};

// The `arrivals` row of a path: the size it had and when it was first seen.
struct StoredArrival {
    int64_t size = 0;
    int64_t first_seen = 0;

    bool operator==(const StoredArrival&) const = default;
};

// What the store held for one candidate path when the pass read it.
// The latest move of the program's own (automatic, approved or asked for)
// that put a file at a path and still stands (not undone).
struct ProgramPlacement {
    int64_t at = 0;    // when, Unix seconds
    int64_t size = 0;  // the size it moved
    // The file as it lay there right after the move (its change time left
    // out); absent for moves made before this was noted.
    std::optional<FileIdentity> file;

    bool operator==(const ProgramPlacement&) const = default;
};

struct StoredFile {
    std::optional<CachedFileRow> row;
    std::optional<StoredArrival> arrival;
    // The latest move away from the path that still stands (not undone).
    std::optional<int64_t> latest_move_away;
    // The program's latest standing move to the path.
    std::optional<ProgramPlacement> placed;

    bool operator==(const StoredFile&) const = default;
};

// The first-seen time of a file of `size` bytes now at the path: the stored
// time while the stored size is the same and no standing move away from the
// path happened at or after it; otherwise `now`, which is then to be stored.
struct FirstSeen {
    int64_t at = 0;
    bool store = false;
};
FirstSeen first_seen_of(const StoredFile& stored, int64_t size, int64_t now);

// Whether `file`, now at the path, is the one the program's own move put
// there and nothing changed it since: the same file with the same size and
// last write as the move left it (for a move noted before that was kept,
// the size it moved and no write after the move), and no move of the
// program's took it away from there afterwards.
bool still_as_placed(const StoredFile& stored, const FileIdentity& file);

// A file time as whole Unix seconds, rounded down: the form in which the
// `files` table stores `modified`.
int64_t whole_unix_seconds(FileTime time);

// When the file arrived: the later of its last-write time, its birth time
// (where the file system records one) and its first-seen time, when known.
FileTime arrival_time(const PathAttributes& attributes, std::optional<int64_t> first_seen);

// Which file, in which state, the attributes describe.
FileIdentity identity_of(const PathAttributes& attributes);
// The same for what is at `path` now, a link not followed: none for anything
// but a regular file, or when its attributes cannot be read.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// Whether a stored row still describes the file: same size, the same
// last-write time to the whole second, and, when the row keeps the state it
// was written from, the same device, inode and write and change times (a
// rewrite with its size and time put back still moves the change time).
bool is_current_row(const CachedFileRow& row, const PathAttributes& attributes);

}  // namespace vantoli
