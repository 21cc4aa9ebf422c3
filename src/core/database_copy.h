// The copy kept beside a database file (database_copy_path), in two speeds:
// secure_store (database.h) writes it at once; secure_store_soon only notes
// the change, and the store keeper (core/database_keeper.h) writes the copy
// within minutes, reading the file through a connection of its own.
//
// Usage (after each change worth keeping, under the lock of the connection):
//     VTL_TRY(secure_store_soon(db));
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// Whether the copy beside a database file holds every change worth keeping,
// and whether a copy may be written at all. One per file in the process, set
// afresh whenever the file is opened; used under the lock that guards the
// file's connection (AppState's database lock for vantoli.db).
struct CopyState {
    enum class Check {
        Sound,    // copies may be written: the file was checked, or nobody asked for a check
        Pending,  // the file was opened unchecked: no copy until its check passed
        Damaged,  // the check found damage: the copy is never replaced from this file
    };
    Check check = Check::Sound;
    uint64_t changes = 0;         // changes noted since the file was opened
    uint64_t copied = 0;          // how many of them the copy holds
    int64_t first_unsaved = 0;    // when the oldest change the copy lacks was noted; 0 with none
    int64_t last_copy = 0;        // when the last copy was written since the open; 0 before the first
    uint64_t copies_written = 0;  // copies put in place since the open, by either speed
    bool fold_behind = false;     // the -wal holds changes a fold could not write back yet

    bool copy_behind() const { return changes > copied; }
};

// The copy state of `file`; the reference stays valid for the process.
CopyState& copy_state(const std::filesystem::path& file);

// The cheap half of secure_store, for changes made often (every session the
// watcher applies): writes what the -wal holds back into the database file
// (without waiting for a reader of another connection), and notes the change
// so that the store keeper copies it within its interval. What a reader held
// back is noted too, and the keeper writes it back at its next look.
Result<void> secure_store_soon(Database& db);

// A consistent snapshot of `file`, read through a connection of its own (so
// the program's connection and its lock stay free meanwhile), written to a
// scratch file beside `copy` and checked (PRAGMA quick_check) before it is
// answered: a damaged file gives an error tagged DATABASE_DAMAGED and leaves
// no scratch file.
Result<std::filesystem::path> write_checked_copy(const std::filesystem::path& file, const std::filesystem::path& copy);

// Gives a scratch file of write_checked_copy the name `copy`, replacing the
// earlier copy in one step; on failure the scratch file is removed.
Result<void> put_copy_in_place(const std::filesystem::path& scratch, const std::filesystem::path& copy);

// Removes a scratch file of write_checked_copy that is not wanted after all.
void discard_copy(const std::filesystem::path& scratch);

// check_database through a read-only connection of its own: the program's
// connection goes on meanwhile, and the check sees one consistent snapshot.
Result<void> check_database_file(const std::filesystem::path& file);

// Writes what the -wal holds back into the database file as far as no other
// connection's reader (or checkpoint) holds it up, without waiting for one;
// answers whether all of it is in the file now.
Result<bool> fold_wal_in(Database& db);

// The same through a connection of its own to `file`, so that the program's
// connection and its lock are free while the pages are written: a long
// writer that lets go of the store between chunks calls it then, and the
// -wal never grows to the size at which a commit on the program's connection
// writes it back itself, under the lock. A database without a file is left
// alone (and counts as folded).
Result<bool> fold_wal_in_apart(const std::filesystem::path& file);

}  // namespace vantoli
