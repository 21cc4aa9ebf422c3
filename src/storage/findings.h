// What the disk report offers to clear, and how each offer reads: caches at
// their fixed places below the home folder, the caches Electron and
// Chromium applications keep under ~/.config/<App>/, the developer folders
// of projects nobody touched for 30 days, and the big files. Only
// rebuildable_folder and the project activity read the disk; the rest reads
// the scan's tree in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_records.h"

namespace vantoli {

struct CacheLocation {
    std::string_view relative;  // below the home folder, "/"-separated
    std::string_view title;
    std::string_view detail;
    FindingGroup group;
};
// The fixed cache places, in report order at equal sizes.
std::span<const CacheLocation> cache_locations();

// A developer folder its tool makes again (node_modules with a lock file,
// a Rust target, a Python environment), with its title and detail.
struct Rebuildable {
    std::string title;
    std::string detail;
};
std::optional<Rebuildable> rebuildable_folder(const std::filesystem::path& folder);

// "Google Chrome", "VS Code", "Example Notes": the application's name from
// the folders above its cache.
std::string app_display_name(const std::vector<std::string>& stack);

// The newest change in the project around a developer folder: the folder
// itself, the project folder, the git markers of its repository (its .git
// folder, or the one its .git file names in `home`: repository_folder) and up
// to 5,000 entries four levels deep, heavy folders not entered. None when
// nothing could be read.
std::optional<std::int64_t> project_last_activity(const std::filesystem::path& developer_folder,
                                                  const std::filesystem::path& home);

// Keeps p (and claims it) unless it lies inside a claimed path or holds one.
bool claim_finding_path(std::vector<std::filesystem::path>& claimed, const std::filesystem::path& path);

StorageFinding big_file_finding(const BigFileCandidate& candidate);

// A last-write time as Unix seconds; none before 1970, which the report
// shows as no date and clearing compares as such.
inline std::optional<std::int64_t> unix_seconds(std::int64_t seconds) {
    return seconds >= 0 ? std::optional(seconds) : std::nullopt;
}

std::vector<StorageFinding> collect_findings(const FolderNode& root, const std::filesystem::path& home,
                                             const std::vector<DeveloperFolder>& developer_folders, std::int64_t now);

}  // namespace vantoli
