// The records of a disk scan: the fixed thresholds, the candidates the walk
// hands to the findings, the report and progress the front end receives,
// and the folder tree kept in memory with the last report.
//
// Names and paths are kept as the file system's own bytes, so that a name
// that is not UTF-8 can still be reached; they become text (U+FFFD for what
// cannot be shown) only when written to JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantoli {

struct ScanThresholds {
    static constexpr std::uint64_t FINDING_MIN_BYTES = 20'971'520;    // smallest cache or developer finding
    static constexpr std::uint64_t BIG_FILE_MIN_BYTES = 104'857'600;  // smallest big file
    static constexpr std::int64_t IDLE_SECONDS = 2'592'000;           // 30 days without a change
    static constexpr std::uint64_t NODE_MIN_BYTES = 1'048'576;        // smallest subfolder kept as a node
};

enum class FolderNote : std::uint8_t { Private, Unreadable, Whole, OtherDisk, Trash };
std::string_view folder_note_text(FolderNote note);

struct FolderNode {
    std::string name;  // the file system's bytes; "Home" for the root
    std::vector<FolderNode> children;
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
    std::uint64_t other_bytes = 0;
    std::uint64_t other_count = 0;
    std::optional<FolderNote> note;
};

enum class FindingGroup : std::uint8_t { Caches, Developer, Projects, Files };
enum class FindingSafety : std::uint8_t { Safe, Reinstall, Yours };
std::string_view finding_group_text(FindingGroup group);
std::string_view finding_safety_text(FindingSafety safety);

// What clearing tests again before it moves a finding; never sent.
struct FindingCheck {
    enum class Kind : std::uint8_t { File, Folder, DeveloperFolder };
    Kind kind = Kind::Folder;
    std::uint64_t size = 0;                // File only
    std::optional<std::int64_t> modified;  // File only
};

struct StorageFinding {
    std::filesystem::path path;
    std::string title;
    std::string detail;
    FindingGroup group = FindingGroup::Caches;
    FindingSafety safety = FindingSafety::Safe;
    std::string kind = "folder";  // FileKind key
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
    std::optional<std::int64_t> modified;
    FindingCheck check;
};

struct StorageReport {
    std::filesystem::path home;
    std::uint64_t home_bytes = 0;
    std::uint64_t files = 0;
    std::vector<StorageFinding> findings;
    std::vector<StorageFinding> big_files;
    std::vector<std::string> not_measured;
    std::int64_t finished_at = 0;
    double seconds = 0;
    bool cancelled = false;
};

struct StorageProgress {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::string current;
};

struct BigFileCandidate {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
};

struct DeveloperFolder {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
};

// Text for the front end: the bytes with every ill-formed part made U+FFFD.
std::string display_text(std::string_view bytes);
inline std::string display_path(const std::filesystem::path& path) {
    return display_text(std::string_view(path.native()));
}

// Keys in the order the front end reads them; the check is never written.
void to_json(OrderedJson& json, const StorageFinding& finding);
void to_json(OrderedJson& json, const StorageReport& report);
void to_json(OrderedJson& json, const StorageProgress& progress);

// The components of a relative path, split at "/" only ("\" is an ordinary
// character on Linux); empty components are left out.
std::vector<std::string_view> path_components(std::string_view relative);

// The node reached from the root by the relative path, each component
// matched against a child's name exactly (its bytes, or failing that its
// display text, so a name shown with U+FFFD is found again). Null when a
// component matches no child; the empty path answers the root.
const FolderNode* find_folder_node(const FolderNode& root, std::string_view relative);
FolderNode* find_folder_node(FolderNode& root, std::string_view relative);

}  // namespace vantoli
