// The folders the user already has under the home folder, as one walk found
// them: every folder (in walk order) and the work folders among them (client
// and project folders that sit inside a Projects, Clients or Work folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantoli {

class FolderIndex;  // understand/folder_index.h

// One folder of the inventory of folders under the home folder.
struct FolderEntry {
    std::filesystem::path path;
    std::string name;    // last path component, lower-cased (full Unicode rules)
    uint32_t depth = 1;  // 1 for the walk's root folders directly in the home folder
    // Lies inside a code project: a folder above it (below the inventory root
    // it was found under) holds a project marker. The folder holding the
    // marker is not flagged itself.
    bool project = false;

    bool operator==(const FolderEntry&) const = default;
};

// A folder directly inside a folder named like Projects or Clients whose name
// can identify a client or company.
struct WorkFolder {
    std::string name;  // as written, case kept
    std::string key;   // tokenize_name of the name
    std::filesystem::path path;

    bool operator==(const WorkFolder&) const = default;
};

struct FolderInventory {
    std::vector<FolderEntry> folders;      // walk order, at most 8,000
    std::vector<WorkFolder> work_folders;  // longest key first
    // The folders looked up by path and by name, made with them by the walk;
    // made from `folders` alone, so it takes no part in comparing inventories.
    std::shared_ptr<const FolderIndex> index;

    bool operator==(const FolderInventory& other) const {
        return folders == other.folders && work_folders == other.work_folders;
    }
};

}  // namespace vantoli
