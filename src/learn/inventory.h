// The inventory of the folders the user already has under the home folder:
// one walk of a fixed set of root folders (Documents, Desktop, Pictures, ...,
// Projects, Clients, Code, the sync folders), kept in a FolderCache
// (core/app_state.h; AppState owns the program's one) so that a pass, the
// commands it triggers and the company code share one walk.
//
// The walk goes at most five levels below the roots and stops at 8,000
// folders. It never follows a symbolic link below a root, never enters hidden
// folders (names beginning with "."), folders whose names are not UTF-8 text,
// build and dependency folders, packages and bundles, or the excluded
// (archive) folder, and never crosses into
// another file system: a folder mounted inside a root is left out, and a root
// that is itself a network or FUSE mount away from the home folder's file
// system is not walked, so no call waits on a slow or absent server.
//
// FolderCache::forget() empties the cache; the next walk still takes the
// listing of a folder whose stamp (device, inode, modification and status
// times) is the one it was listed under, well after the stamp was made, and
// lists again every other folder. The cache has its own lock,
// which may be taken while the database lock is held, never the other way
// round.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/app_state.h"
#include "core/folder_inventory.h"

namespace vantoli {

// The inventory for `home`, leaving out `excluded` (the archive folder) and
// everything inside it. A cached inventory for the same home folder (paths
// compared component by component) is reused while it is at most 119 whole
// seconds old, whatever `excluded` is; otherwise the folders are walked and
// the cache replaced. Never fails: what cannot be read is left out. Callers
// serialise on the cache lock, a walk included, so callers arriving during a
// walk get its result.
FolderInventory load_folder_inventory(FolderCache& cache, const std::filesystem::path& home,
                                      const std::filesystem::path& excluded);

// The same with the monotonic time given, so the cache's age can be tested
// without waiting. `wall_now`, when given, is the calendar time (Unix
// seconds) a folder's stamp is judged at (FileIdentity::too_recent_at) for
// its listing to be kept for the next walk.
FolderInventory load_folder_inventory_at(FolderCache& cache, const std::filesystem::path& home,
                                         const std::filesystem::path& excluded,
                                         std::chrono::steady_clock::time_point now,
                                         std::optional<int64_t> wall_now = std::nullopt);

// Whether the folder holds a code-project marker (.git, package.json,
// Makefile, ...): a file or folder of that name whose metadata can be read,
// links followed.
bool has_project_marker(const std::filesystem::path& folder);

}  // namespace vantoli
