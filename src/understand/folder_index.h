// The folder inventory looked up by path, by the folder holding each entry
// and by name, so that planning a file asks about a folder at the cost of a
// lookup rather than a walk over every folder of the home. The inventory
// carries one (core/folder_inventory.h), made where the inventory is walked;
// an inventory made by hand has none, and index_of() then makes one for the
// call.
//
// Paths are compared as is_inside compares them: component by component, a
// trailing separator and "." after the first component left out.
//
//     std::optional<FolderIndex> made_here;
//     const FolderIndex& index = index_of(context.inventory, made_here);
//     if (index.has_year_folders(dest)) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/folder_inventory.h"

namespace vantoli {

// Whether a folder's name is a year's: its (lower-cased) name starts with four
// ASCII digits ("2023", "2023-05", "2019 taxes").
bool is_year_name(std::string_view name);

// The folder holding `path`; a trailing separator does not count as a level.
// None for a root folder or an empty path.
std::optional<std::filesystem::path> holding_folder(const std::filesystem::path& path);

class FolderIndex {
public:
    explicit FolderIndex(std::span<const FolderEntry> folders);

    // How many folders it was made from.
    size_t size() const { return m_size; }
    // Whether an entry of the inventory is `folder`.
    bool lists(const std::filesystem::path& folder) const;
    // Whether an entry named with a year lies directly inside `folder`.
    bool has_year_folders(const std::filesystem::path& folder) const;
    // Whether an entry directly inside `folder` has year folders.
    bool has_year_folders_below(const std::filesystem::path& folder) const;
    // The entries whose name is one of `names`, by their place in the
    // inventory, in inventory order.
    std::vector<uint32_t> named(std::span<const std::string_view> names) const;

private:
    struct Folder {
        bool listed = false;
        bool year_inside = false;
        bool year_below = false;
    };
    const Folder* find(const std::filesystem::path& folder) const;

    size_t m_size = 0;
    // By the path's components joined with '\0', which no component holds.
    std::unordered_map<std::string, Folder> m_folders;
    std::unordered_map<std::string, std::vector<uint32_t>> m_by_name;
};

// The index the inventory carries, when it was made from these very folders
// (as many of them); else one made now into `made_here`.
const FolderIndex& index_of(const FolderInventory& inventory, std::optional<FolderIndex>& made_here);

// The inventory with its index, as the walk makes it.
void index_folders(FolderInventory& inventory);

}  // namespace vantoli
