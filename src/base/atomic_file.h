// Replacing a small file whole (the bridge file, the crash report, the icon,
// the autostart entry): a reader sees the old contents or the new, never
// half of them, and never a file someone else prepared. And the one way the
// program asks whether a name is free and gives a file, link or folder a name
// only while nothing else has it: the safe file operations, the Trash, the
// database's recovery, the image outputs and the update install all use it.
//
// Usage:
//     VTL_TRY(with_context(write_file_atomically(file, text), "write " + file.string()));
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace vantoli {

// Writes `contents` to `file` whole or not at all. They go to a fresh
// temporary name beside it (".{name}.{uuid}.partial", created exclusively,
// never through a link, with `mode` whatever the umask), are synced, and the
// temporary is renamed over `file`. On failure the temporary is gone, `file`
// is as it was, and the error names the call that failed with its errno.
// The folder must exist.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view contents, mode_t mode = 0600);

// The same for contents too large to hold at once: `write` writes them to the
// temporary's descriptor, in pieces and at any offset, and answers false with
// errno set when a write failed.
Result<void> write_file_atomically_with(const std::filesystem::path& file, const std::function<bool(int fd)>& write,
                                        mode_t mode = 0600);

// What lies at a path, looked at without following a link. A path that
// cannot be looked at for another reason than its absence (lstat failing
// with anything but ENOENT or ENOTDIR: a folder on the way that may not be
// searched, a loop of links, a name too long, an I/O error) is Other, so
// nothing is ever put where something may already be.
enum class PathEntry { Nothing, Folder, Other };
PathEntry entry_at(const std::filesystem::path& path);

// Whether anything is at the path, a dangling symbolic link included, by the
// rule of entry_at: a path that cannot be checked is taken. Every "is this
// name free" question of the program is answered here.
bool path_taken(const std::filesystem::path& path);

// Whether an lstat that failed with `code` proves that nothing is at the
// path (ENOENT, ENOTDIR), the rule of entry_at.
bool proves_nothing_there(int code);

// Renames the file, link or folder `from` to `to` only while nothing is at
// `to`: 0, EEXIST when the name is taken (a non-empty folder included), or
// another error number. A file system without the no-replace rename gets a
// hard link under the new name, which refuses a taken name as well, and the
// old name removed; should that removal fail, the link goes again and the
// file keeps its old name only. Where there is no hard link either (a
// folder; FAT, exFAT and many FUSE file systems), the one rename that could
// replace runs only right after path_taken found nothing at the name.
int rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same, with `from` read relative to the folder open as `from_dir` (or
// AT_FDCWD), so that the entry renamed is the one in that folder whatever is
// put at the folder's path meanwhile. `to` is a path as for rename.
int rename_entry_no_replace(int from_dir, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vantoli
