// Opening the program's own database at start, with the copy secure_store
// keeps beside it. A database file found empty, not a database or damaged
// (or gone while its copy is there) is never silently replaced by a new,
// empty one: the damaged file is set aside for inspection and the copy takes
// its place. Without a copy, start-up stops and says what to do.
//
// Usage (start-up):
//     auto opened = VTL_TRY(open_database_with_recovery(data_folder / "vantoli.db"));
//     if (opened.restored) tell_the_user(restored_database_text(*opened.restored));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// The tag of the error that ends start-up because the database cannot be
// read and cannot be restored; its message is one sentence for the user.
inline constexpr std::string_view DATABASE_UNREADABLE = "database_unreadable";

// What a restore did.
struct RestoredDatabase {
    std::string reason;               // what was wrong: "the file is empty", SQLite's own words, ...
    std::filesystem::path set_aside;  // where the damaged file now is; empty when there was none
    int64_t copy_time = 0;            // when the copy was written (Unix seconds)
};

struct OpenedDatabase {
    Database db;
    std::optional<RestoredDatabase> restored;
};

// Opens `file` as open_database does. Scratch files an earlier run was
// killed in the middle of writing beside it (".vantoli.db.<uuid>.partial" and
// the like) are removed first.
// - no file and no copy: a new database (a first start), built under a
//   scratch name and renamed into place, so a kill never leaves it empty;
// - a file that opens: its pages are checked later, beside the running
//   program, by the store keeper (core/database_keeper.h): its copy state is
//   Pending, and it notes a copy due at once when the copy is missing or holds
//   another count of kept changes than the file (kept_change_count). When the last run's check found damage (a marker
//   left by ask_check_at_next_start), the pages are checked here first (check_database) and a damaged file is restored
//   as below;
// - a file that is empty, not a database or damaged, or no file beside a
//   copy: the copy, once it opens and checks sound, is put in place, the
//   damaged file and its -wal/-shm are renamed to
//   "<name>.damaged-<YYYYmmdd-HHMMSS>" (plus their suffix; never replacing
//   anything), and `restored` says so;
// - such a file with no usable copy: an error tagged DATABASE_UNREADABLE, and
//   the file is left as it is.
// A copy that is empty or holds none of the program's tables counts as no
// copy: beside a missing file it gives a first start, beside an unreadable one
// the "there is no copy" error.
// Any other failure (a busy or write-protected file, a full disk) is
// answered as it is and touches nothing. A copy that cannot be refreshed
// after a good open does not stop the start: the error is logged.
Result<OpenedDatabase> open_database_with_recovery(const std::filesystem::path& file);

// The marker that asks the next start to check the database's pages before
// using it: "vantoli.db.check" beside "vantoli.db".
std::filesystem::path database_check_marker(const std::filesystem::path& file);

// Leaves that marker: the running program found the file damaged and keeps
// its copy as it is; the next start restores it.
Result<void> ask_check_at_next_start(const std::filesystem::path& file);

// "Vantoli's database at {file} can't be read, and there is no copy to restore it from; move it aside to start afresh."
std::string unreadable_database_text(const std::filesystem::path& file);

// "Vantoli's database could not be read ({reason}), so it was restored from its copy of {time}. Changes made
// after that are not in it. The damaged file was kept as {set_aside}." (the last sentence only when one was kept)
std::string restored_database_text(const RestoredDatabase& restored);

}  // namespace vantoli
