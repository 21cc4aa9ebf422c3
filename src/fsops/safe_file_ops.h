// The only way the program changes the user's files: every move, rename and
// removal of a folder it created goes through here. Nothing existing is ever
// replaced: a taken name gets the first free name beside it ("a (2).pdf"), a
// file that leaves its file system is copied, verified by BLAKE3 and only then
// removed at its source, and a folder only ever moves by a rename within one
// file system.
//
// Every operation runs synchronously on the caller's thread and takes no lock.
// Other programs may take a name at any moment; that costs one of the
// MAX_MOVE_ATTEMPTS and never overwrites anything.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/regular_file.h"

namespace vantoli {

// A cleaned name is at most this many bytes of UTF-8.
inline constexpr std::size_t MAX_NAME_BYTES = 240;
// A move gives up after this many candidate names were taken under it.
inline constexpr int MAX_MOVE_ATTEMPTS = 100;
inline constexpr std::size_t HASH_BLOCK_BYTES = 262'144;
// The only files deleted outright when a folder is otherwise empty; compared
// exactly, case included.
inline constexpr std::string_view JUNK_FILE_NAMES[] = {".DS_Store", "Thumbs.db", "desktop.ini", "._.DS_Store"};

// A successful move.
struct MoveOutcome {
    std::filesystem::path final_path;
    // The folders created for the move, outermost first.
    std::vector<std::filesystem::path> created_folders;
    // Set by the caller that applies a proposal; the operations here leave it empty.
    std::optional<std::string> note;
};

// An identical file already sits at the destination. Applying tells this
// failure apart from every other one and turns the proposal into a duplicate.
inline constexpr std::string_view IDENTICAL_EXISTS_TAG = "identical_exists";
Error identical_exists(const std::filesystem::path& existing);
bool is_identical_exists(const Error& error);

// A move stopped by a full disk (ENOSPC) or a used-up quota (EDQUOT) at the
// destination. The moves here leave the source as it was and no partial copy
// behind, so the sentence says so: "The disk is full, so “a.pdf” stayed in
// /home/u/Downloads — nothing was lost." The error keeps the system's number.
inline constexpr std::string_view DISK_FULL_TAG = "disk_full";
Error disk_full(const std::filesystem::path& stayed, int code);
// Whether the error, or the innermost failure it wraps, is a full disk.
bool is_disk_full(const Error& error);
// The error, or disk_full(stayed) when it is one of a full disk.
Error unless_disk_full(Error error, const std::filesystem::path& stayed);

// The BLAKE3 digest of a regular file's contents, 64 lower-case hex digits,
// read in blocks of HASH_BLOCK_BYTES.
Result<std::string> hash_file(const std::filesystem::path& path);
// The same for a file already open: the one that was checked, whatever lies
// at its name by now.
Result<std::string> hash_file(const RegularFile& file);

struct NameParts {
    std::string stem;
    std::string extension;  // with its dot; empty when there is none
};
// Splits at the last "."; a name without a dot, or whose only dot is its
// first character (".bashrc"), is all stem.
NameParts split_file_name(std::string_view name);

// The name under which anything is moved or renamed: control characters and
// the characters Windows forbids become "-", the stem is trimmed, Windows
// device names get a "_", and the name is cut to MAX_NAME_BYTES at a
// character boundary. Bytes that are not valid UTF-8 become "-" (one for each
// maximal ill-formed sequence), so the result is always valid UTF-8. The
// result is never empty, ".", ".." and never holds "/" or NUL.
std::string safe_file_name(std::string_view name);

// What lies at a path (entry_at) and whether a name is free (path_taken)
// come from base/atomic_file.h, with the rename that never replaces.

// The wanted path when nothing is there, else the first free sibling
// "{stem} ({n}){extension}" for n = 2, 3, ... A name is free exactly when
// path_taken says so. When the names cannot be checked (the wanted path
// itself, or the longer names beside it), the wanted path comes back as it
// is: a move to it then fails, with the reason or as taken, and replaces
// nothing.
std::filesystem::path free_path(const std::filesystem::path& wanted);

// Creates the folder and its missing ancestors. Returns the folders this call
// created, outermost first (empty when the folder already existed). On
// failure the folders it had already created are removed again.
Result<std::vector<std::filesystem::path>> create_missing_folders(const std::filesystem::path& folder);

// Moves a file to `wanted`, or to the first free name beside it, without ever
// replacing anything. Within one file system it is a rename (the contents are
// never read). Across file systems the file is copied to a temporary
// (partial_copy_path) beside the destination, synced, verified by digest,
// linked into place, and only then removed at its source; on any failure the
// source is untouched and the temporary file is gone.
Result<std::filesystem::path> safe_move(const std::filesystem::path& source, const std::filesystem::path& wanted);

// Renames a folder to `wanted` or a free name beside it. Never copies: a
// folder on another file system is refused and left where it is.
Result<std::filesystem::path> move_whole_folder(const std::filesystem::path& source,
                                                const std::filesystem::path& wanted);

// One attempt of safe_move, at exactly `target`: true when the file lies
// there now, false when the name was taken (nothing changed). For a caller
// that must know the final name before the move, such as one that records
// the move first; failures carry "Could not move to {target}".
Result<bool> move_file_to(const std::filesystem::path& source, const std::filesystem::path& target);

// The temporary a move across file systems copies into before the copy takes
// the target's name: ".vantoli-{digest of the target's name}.partial" beside
// it, so that whoever recorded the target can find what a kill left. (When
// that name is taken the copy gets ".vantoli-{uuid}.partial".)
inline constexpr std::string_view PARTIAL_COPY_PREFIX = ".vantoli-";
inline constexpr std::string_view PARTIAL_COPY_SUFFIX = ".partial";
std::filesystem::path partial_copy_path(const std::filesystem::path& target);

// Deletes the temporary copy a move to `target` left when it was cut short,
// if a regular file stands under that name. True when one was deleted.
// Only for a target whose move is known not to run any more.
bool remove_partial_copy(const std::filesystem::path& target);

// One attempt of move_whole_folder, at exactly `target`, in the same way.
Result<bool> move_folder_to(const std::filesystem::path& source, const std::filesystem::path& target);

// "Could not find a free name next to {wanted}": every one of
// MAX_MOVE_ATTEMPTS names was taken.
Error no_free_name(const std::filesystem::path& wanted);

// Writes the bytes as a new file named `name` (cleaned by safe_file_name) in
// `folder`, or under the first free name beside it. The bytes go to a
// temporary name in the folder first and take their name by a rename that
// never replaces anything, so no partial file ever stands under the name and
// a failed write leaves nothing behind. Returns the path written.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view name,
                                             std::string_view bytes);

// Moves a file into `folder` under the cleaned `name`, creating the folder as
// needed. When the move fails, the folders it created are removed again.
Result<MoveOutcome> move_file_into(const std::filesystem::path& source, const std::filesystem::path& folder,
                                   std::string_view name);

// Removes the folder when it holds nothing but junk files (which go with it).
// True when the folder was removed. A symbolic link is never followed.
bool remove_empty_folder(const std::filesystem::path& folder);

// Takes back the folders a move created (listed outermost first, as
// MoveOutcome and create_missing_folders give them): innermost first, each
// by remove_empty_folder, stopping at the first that still holds something,
// so that folder and every one above it stay.
void remove_created_folders(const std::vector<std::filesystem::path>& created);

}  // namespace vantoli
