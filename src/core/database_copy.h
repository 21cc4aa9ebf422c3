// The copy kept beside a database file (database_copy_path), in two speeds:
// secure_store (database.h) writes it at once; secure_store_soon only notes
// the change, and the store keeper (core/database_keeper.h) writes the copy
// within minutes, reading the file through a connection of its own.
//
// Usage (after each change worth keeping, under the lock of the connection):
//     VTL_TRY(secure_store_soon(db));
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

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
    // The copy is due at once, not at the interval, until it holds this many
    // changes: onboarding's end and the first session of a run.
    uint64_t wanted_at_once = 0;
    bool session_applied = false;  // a session was noted since the open
    // Cycles of work under way (a watcher pass with what follows it,
    // WorkCycle in core/database_keeper.h): a copy wanted at once meanwhile
    // waits for the last to end, so that it holds them whole.
    uint32_t cycles_open = 0;
    bool at_once_after_cycles = false;
    // The file's count of kept changes (kept_change_count) the copy holds;
    // nothing when the copy is missing or unreadable, or older than the count.
    std::optional<int64_t> copy_holds;

    bool copy_behind() const { return changes > copied; }
};

// Notes one change the copy lacks, noted at `now`.
void note_change(CopyState& state, int64_t now);

// The copy state of `file`; the reference stays valid for the process.
CopyState& copy_state(const std::filesystem::path& file);

// The cheap half of secure_store, for changes made often (every session the
// watcher applies): writes what the -wal holds back into the database file
// (without waiting for a reader of another connection), and notes the change
// so that the store keeper copies it within its interval (the first one
// since the file was opened at once, or once the cycles of work under way
// ended). What a reader held back is noted too: the way into the store that
// applied it writes it back when its work is done
// (fold_in_what_this_thread_wrote), and the keeper at its next look.
Result<void> secure_store_soon(Database& db);

// The same for a change the copy must have at once (onboarding's end): the
// keeper is woken and copies it at its next look (or once the cycles of work
// under way ended). The first session noted since the file was opened
// (secure_store_soon) is wanted at once too.
Result<void> secure_store_at_once(Database& db);

// How the store keeper is woken before its next look is due: rung when a
// copy is wanted at once, and by the keeper's own stop.
struct KeeperBell {
    std::mutex mutex;
    std::condition_variable wake;
    uint64_t rings = 0;
};
KeeperBell& keeper_bell();
void ring_keeper_bell();

// What the calling thread committed to a database since its last call
// (every commit is noted in the committing thread, whatever the caller) is
// written from the -wal back into the database file through a connection of
// its own. Called off the database lock when a way into the store has done
// its work (after_store_work, core/database_keeper.h). Nothing written: no
// fold. A session that a reader of another connection held back
// (secure_store_soon, secure_store) is waited for, up to HELD_FOLD_WAIT_MS;
// anything else is tried once, and what a reader held back is left to the
// store keeper's next look. Failures are logged.
inline constexpr int HELD_FOLD_WAIT_MS = 10'000;
struct ThreadFold {
    std::filesystem::path file;  // the database written to; empty when nothing was
    bool folded = true;          // the whole -wal is in the file now
};
ThreadFold fold_in_what_this_thread_wrote();

// A store that a pass rebuilds from the disk, whole or in part, and so what
// the copy is not for. Every other write counts one change
// (kept_change_count): a table nobody named here counts each write that
// changes a row, so a new table of the user's choices is kept by default.
struct RebuiltStore {
    std::string_view table;
    // The rows a pass inserts and deletes, an SQL condition over `ROW.`;
    // empty: every row.
    std::string_view rows{};
    // The columns a pass rewrites in those rows; empty: every column. A
    // change to any other counts.
    std::span<const std::string_view> columns{};
    // For a row outside `rows`: when an update changed nothing the copy is
    // for, over OLD and NEW; empty: when no column changed.
    std::string_view unchanged{};
};
std::span<const RebuiltStore> rebuilt_stores();

// The number of changes the file holds to what the copy is for (the table
// kept_changes, counted by the connection's triggers: every write but those
// to rebuilt_stores()): a copy holding the same count holds all of them.
Result<int64_t> kept_change_count(Database& db);

// That count as the copy at `copy` holds it, read without writing anything
// beside it; nothing when the copy is missing, unreadable or has no count.
std::optional<int64_t> copy_kept_count(const std::filesystem::path& copy);

// A scratch copy and the count of kept changes it holds.
struct CheckedCopy {
    std::filesystem::path scratch;
    std::optional<int64_t> holds;
};

// A consistent snapshot of `file`, read through a connection of its own (so
// the program's connection and its lock stay free meanwhile), written to a
// scratch file beside `copy` and checked (PRAGMA quick_check) before it is
// answered: a damaged file gives an error tagged DATABASE_DAMAGED and leaves
// no scratch file.
Result<CheckedCopy> write_checked_copy(const std::filesystem::path& file, const std::filesystem::path& copy);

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
// connection and its lock are free while the pages are written. The program's
// connection does not write the -wal back itself after its commits (only when
// it fell far behind): a pass calls this between the chunks of its recording
// and after it (WalFolder), and the store keeper at every look. A database
// without a file is left alone (and counts as folded).
Result<bool> fold_wal_in_apart(const std::filesystem::path& file);

}  // namespace vantoli
