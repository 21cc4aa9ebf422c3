// Replacing a small file whole (the bridge file, the crash report, the icon,
// the autostart entry): a reader sees the old contents or the new, never
// half of them, and never a file someone else prepared. And giving a file a
// name only while nothing else has it.
//
// Usage:
//     VTL_TRY(with_context(write_file_atomically(file, text), "write " + file.string()));
#pragma once

#include <sys/types.h>

#include <filesystem>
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

// Renames the file (or link) `from` to `to` only while nothing is at `to`:
// 0, EEXIST when the name is taken, or another error number. A file system
// without the no-replace rename gets a hard link under the new name, which
// refuses a taken name as well, and the old name removed; should that
// removal fail, the link goes again and the file keeps its old name only.
int rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vantoli
