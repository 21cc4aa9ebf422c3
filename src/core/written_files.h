// The files the program writes into the user's folders because the user asked
// for them (a report saved as a file, a tax pack): each is the user's
// placement from the moment it exists, as a move the user approved is, so no
// pass moves it away from where the answer said it was saved. What reads them
// back is engine/user_placed.h.
//
// Usage (right after the file is written, under the database lock):
//     VTL_TRY(note_written_file(*state.lock_db(), saved));
#pragma once

#include <filesystem>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// Records `file` (a regular file that exists) at its path and by what it is:
// device, inode, size, last write and last status change.
Result<void> note_written_file(Database& db, const std::filesystem::path& file);

}  // namespace vantoli
