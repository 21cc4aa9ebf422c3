// The folder drill-down: one folder of the last scan with its crumbs from
// the home folder, its subfolders from the scan's tree and its files from a
// fresh listing, largest first, at most 60 shown. Paths arrive as the text
// the front end was sent; a name shown with U+FFFD is matched back to its
// real bytes through the tree.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "storage/disk_scan.h"

namespace vantoli {

inline constexpr std::string_view SCAN_FIRST = "Scan your disk first.";
inline constexpr std::string_view FOLDER_NOT_IN_SCAN = "That folder isn't part of the scan.";
inline constexpr std::string_view FOLDER_NOT_IN_LAST_SCAN =
    "That folder isn't in the last scan. Scan again to look inside it.";

// The FolderView {path, bytes, items, crumbs, entries, otherBytes,
// otherCount} of `path`, or of the scanned home folder when absent.
Result<OrderedJson> storage_folder(DiskScanState& scans, const std::optional<std::string>& path);

}  // namespace vantoli
