// Lookups in the folder inventory that let projects, websites and design work
// land where the user already keeps them. They read the inventory snapshot
// only and never touch the disk: a folder the inventory lacks is never found.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_inventory.h"
#include "understand/folder_index.h"
#include "understand/pref_keys.h"

namespace vantoli {

// The inventory's folders in their own order; lookups never reorder them.
using FolderList = std::span<const FolderEntry>;

// The code workspace: a folder directly in the home folder named workspace,
// projects, developer, code, dev, repos or src (earlier names preferred), else
// home/Projects, which need not exist.
std::filesystem::path projects_root(FolderList inventory, const std::filesystem::path& home);

// The first inventory folder directly inside `parent` whose name is one of
// `names` (compared lower-cased). Inventory order wins over the order of the
// names. Points into the inventory.
const FolderEntry* find_child_folder(FolderList inventory, const std::filesystem::path& parent,
                                     std::span<const std::string_view> names);

// A folder of one of the names directly inside the workspace; here the order
// of the names wins.
std::optional<std::filesystem::path> find_workspace_folder(FolderList inventory, const std::filesystem::path& home,
                                                           std::span<const std::string_view> names);

// Where design projects go: designs or design in the workspace, else a design
// or designs folder in the library folders, else Documents/Design.
std::filesystem::path design_folder(FolderList inventory, const HomeFolders& folders);

// The five library roots: Documents, Pictures, home/Movies, Videos, Music.
std::array<std::filesystem::path, 5> library_roots(const HomeFolders& folders);

// Inventory folders whose name is exactly one of `names` (callers pass
// lower-case words) lying in a library root and not inside a code project, in
// inventory order.
std::vector<std::reference_wrapper<const FolderEntry>> find_named_folders(FolderList inventory,
                                                                          std::span<const std::string_view> names,
                                                                          const HomeFolders& folders);
// The same found through the inventory's index (made from `inventory`), at
// the cost of the folders so named rather than of every folder.
std::vector<std::reference_wrapper<const FolderEntry>> find_named_folders(FolderList inventory,
                                                                          const FolderIndex& index,
                                                                          std::span<const std::string_view> names,
                                                                          const HomeFolders& folders);

// Whether the entry lies in one of the roots (a root itself counts) and not
// inside a code project.
bool is_library_subfolder(std::span<const std::filesystem::path> roots, const FolderEntry& entry);

}  // namespace vantoli
