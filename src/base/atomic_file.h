// Replacing a small file whole (the bridge file, the crash report, the icon,
// the autostart entry): a reader sees the old contents or the new, never
// half of them, and never a file someone else prepared.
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

}  // namespace vantoli
