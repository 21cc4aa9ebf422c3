// The disk overview (the home disk's size and free space, the last report,
// whether a scan runs, what Vantoli moved to the Trash that is still there)
// and emptying the archive folder into the Trash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/archive_folder.h"
#include "core/database.h"
#include "core/settings.h"
#include "storage/disk_scan.h"

namespace vantoli {

inline constexpr std::string_view ARCHIVE_TRASH_TURNED_OFF =
    "Moving to Trash is turned off. Enable it in Preferences → Cleanup first.";

struct DiskSpace {
    std::uint64_t total = 0;
    std::uint64_t free = 0;  // available to this user
};
// The file system holding the path (statvfs); none when it cannot be asked.
std::optional<DiskSpace> disk_space(const std::filesystem::path& path);

// {disk, report, running, inTrash}. The caller holds the database lock; the
// last scan's lock is taken inside. Partial failures fold into the value.
OrderedJson storage_overview(DiskScanState& scans, Database& db, const std::filesystem::path& home);

// Moves every entry of the archive folder to the Trash, each on its own: one
// that fails does not stop the others, and the failure names each of them.
// An archive folder archive_refusal refuses is left as it is. Records nothing
// in the history.
Result<void> trash_archive(const Settings& settings, const std::filesystem::path& home);

// Tests only: runs in trash_archive once the archive is listed, before each
// listed entry is moved, with the entry's name. Returns the hook it replaces.
std::function<void(const std::string&)> set_before_archive_entry_trashed(std::function<void(const std::string&)> hook);

}  // namespace vantoli
