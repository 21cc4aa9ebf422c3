// The last look before a copy is set aside. An offer to archive a copy names
// the original that stays; by the time the user accepts it, that original
// may have been moved (an undo, another app), changed, or set aside itself,
// and the copy may have become a key the SSH configuration or a command
// uses. So, when the copy is carried out, the original must still be where
// the offer says, outside the archive, a file of the same kind holding the
// same bytes, and the copy no key in use; otherwise the copy stays where it
// is. Copies are set aside one by
// one and each looks again, so of two copies offered as each other's
// original, or a chain whose end is gone, one always stays.
//
// The files are read with the store let go of (compare), and only looked at
// again, without reading, just before the move; a pair that changed in
// between is read again then.
//
// Usage:
//     CopyChecks checks(engine_state(state)->verified_copies);
//     { auto db = state.lock_db(); copies = VTL_TRY(copies_to_set_aside(*db, ids)); }
//     checks.compare(copies);
//     { auto db = state.lock_db(); apply_proposals(*db, ..., &checks); }
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "engine/duplicates.h"

namespace vantoli {

// Why a copy was not set aside; the user reads them among the failures.
inline constexpr std::string_view COPY_ORIGINAL_GONE = "Kept here: the file it copies is no longer where it was";
inline constexpr std::string_view COPY_ORIGINAL_CHANGED =
    "Kept here: the file it copies no longer holds the same bytes";
inline constexpr std::string_view COPY_ORIGINAL_ARCHIVED = "Kept here: the file it copies is in the archive";
inline constexpr std::string_view COPY_NOT_COMPARED = "Kept here: it could not be compared with the file it copies";
inline constexpr std::string_view COPY_ORIGINAL_SAME_FILE =
    "Kept here: the file it copies is this very file under another name";
inline constexpr std::string_view COPY_KEY_IN_USE =
    "Kept here: your SSH config or a Terminal command uses this key where it is";

// A copy offered to be set aside and the original its offer names.
struct CopyToCheck {
    std::filesystem::path copy;
    std::optional<std::filesystem::path> original;
};

// The pending set-aside offers among `ids` (one query per id; store held).
Result<std::vector<CopyToCheck>> copies_to_set_aside(Database& db, const std::vector<std::string>& ids);

class CopyChecks {
public:
    // Files found identical are kept in `files`: shared with the passes, so
    // a pair a pass compared is not read again while neither changed.
    explicit CopyChecks(VerifiedPairs& files) : m_files(files) {}

    // Reads and compares each copy with its original, and looks whether it
    // is a key still in use where it lies (understand/ssh_key_use.h); store
    // let go of.
    void compare(const std::vector<CopyToCheck>& copies);

    // Right before `copy` is set aside: why it must stay, or none. Reads the
    // files only when they changed since compare() or were not compared. A
    // copy that is itself gone or no file or folder is no concern here: the
    // move reports it.
    std::optional<std::string> reason_to_keep(const std::filesystem::path& copy,
                                              const std::optional<std::string>& original,
                                              const std::filesystem::path& archive);

private:
    std::optional<std::string_view> verdict(const std::filesystem::path& copy, const std::filesystem::path& original);

    VerifiedPairs& m_files;
    // Folders found to hold the same files, by device and inode of each:
    // their contents are compared once per batch.
    std::set<std::array<uint64_t, 4>> m_folders;
    // The copies compare() found to be keys still in use, by path.
    std::set<std::string> m_keys_in_use;
};

}  // namespace vantoli
