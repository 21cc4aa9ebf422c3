/*
 * Chooses folders for projects and design work by name and place in an inventory of folders.
 * projects_root settles the workspace first, and find_workspace_folder and design_folder then look
 * directly inside it. design_folder goes on to folders of that name under the library roots, and
 * last to a fixed path. Entries are returned as pointers or references into the caller's
 * inventory, which must outlive them.
 */
#include "understand/workspace_folders.h"

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

// A name's position is its rank in projects_root, so moving a name changes which folder is
// preferred.
constexpr std::array<std::string_view, 7> WORKSPACE_NAMES{"workspace", "projects", "developer", "code",
                                                          "dev",       "repos",    "src"};

// The order inside this list and the next changes nothing: design_folder's lookups follow the
// inventory's order and only ask whether a name is listed.
constexpr std::array<std::string_view, 2> WORKSPACE_DESIGN_NAMES{"designs", "design"};
constexpr std::array<std::string_view, 2> LIBRARY_DESIGN_NAMES{"design", "designs"};

// Two folders that each lie inside the other are the same one, so equality follows the rules of
// is_inside and not the spelling of the paths.
bool same_folder(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

// The folder holding `path`; a trailing separator does not count as a level.
std::optional<fs::path> parent_folder(const fs::path& path) {
    // "/a/b/" has no file name, so parent_path first gives "/a/b", and the call below then gives
    // "/a".
    fs::path trimmed = path.has_filename() ? path : path.parent_path();
    // A bare root is its own parent_path; without this test "/" would pass as a child of itself.
    if (!trimmed.has_relative_path()) {
        return std::nullopt;
    }
    return trimmed.parent_path();
}

}  // namespace

fs::path projects_root(FolderList inventory, const fs::path& home) {
    const FolderEntry* best = nullptr;
    // Starts at 7, the rank std::find gives a name that is not listed, so such a folder never
    // passes the test below. With "src" (6) followed by "projects" (1), the second replaces the
    // first; among equal ranks the earlier entry stays.
    size_t best_rank = WORKSPACE_NAMES.size();
    for (const FolderEntry& entry : inventory) {
        if (entry.depth != 1) {
            continue;
        }
        auto found = std::find(WORKSPACE_NAMES.begin(), WORKSPACE_NAMES.end(), entry.name);
        size_t rank = static_cast<size_t>(found - WORKSPACE_NAMES.begin());
        if (rank < best_rank) {
            best = &entry;
            best_rank = rank;
        }
    }
    return best != nullptr ? best->path : home / "Projects";
}

const FolderEntry* find_child_folder(FolderList inventory, const fs::path& parent,
                                     std::span<const std::string_view> names) {
    std::vector<std::string> lowered;
    lowered.reserve(names.size());
    for (std::string_view name : names) {
        lowered.push_back(to_lower(name));
    }
    for (const FolderEntry& entry : inventory) {
        std::optional<fs::path> entry_parent = parent_folder(entry.path);
        if (!entry_parent || !same_folder(*entry_parent, parent)) {
            continue;
        }
        // Only the wanted names were lowered; the entry's name is compared as stored, so a match
        // relies on the inventory holding it in lower case.
        if (std::find(lowered.begin(), lowered.end(), entry.name) != lowered.end()) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<fs::path> find_workspace_folder(FolderList inventory, const fs::path& home,
                                              std::span<const std::string_view> names) {
    fs::path root = projects_root(inventory, home);
    for (std::string_view name : names) {
        // One name for each search, which is what makes the order of names win: a folder with the
        // second name is taken only when no entry has the first.
        if (const FolderEntry* entry = find_child_folder(inventory, root, std::span(&name, 1))) {
            return entry->path;
        }
    }
    return std::nullopt;
}

fs::path design_folder(FolderList inventory, const HomeFolders& folders) {
    fs::path root = projects_root(inventory, folders.home);
    if (const FolderEntry* entry = find_child_folder(inventory, root, WORKSPACE_DESIGN_NAMES)) {
        return entry->path;
    }
    auto named = find_named_folders(inventory, LIBRARY_DESIGN_NAMES, folders);
    if (!named.empty()) {
        return named.front().get().path;
    }
    // Only a path to use; nothing here checks that it exists or creates it.
    return folders.documents / "Design";
}

std::array<fs::path, 5> library_roots(const HomeFolders& folders) {
    // Movies is built from the home folder, the other four come from `folders`. Should Movies and
    // Videos be one folder, the repeat does no harm, as a match with one root is enough.
    return {folders.documents, folders.pictures, folders.home / "Movies", folders.videos, folders.music};
}

std::vector<std::reference_wrapper<const FolderEntry>> find_named_folders(FolderList inventory,
                                                                          std::span<const std::string_view> names,
                                                                          const HomeFolders& folders) {
    const auto roots = library_roots(folders);
    std::vector<std::reference_wrapper<const FolderEntry>> found;
    for (const FolderEntry& entry : inventory) {
        // The name is compared first, so the path tests run only for the few entries that carry a
        // wanted name.
        if (std::find(names.begin(), names.end(), entry.name) != names.end() && is_library_subfolder(roots, entry)) {
            found.emplace_back(entry);
        }
    }
    return found;
}

std::vector<std::reference_wrapper<const FolderEntry>> find_named_folders(FolderList inventory,
                                                                          const FolderIndex& index,
                                                                          std::span<const std::string_view> names,
                                                                          const HomeFolders& folders) {
    const auto roots = library_roots(folders);
    std::vector<std::reference_wrapper<const FolderEntry>> found;
    for (const uint32_t at : index.named(names)) {
        // The index gives positions, and this access has no bounds check: an index made from
        // another inventory would pick wrong folders or read past the end.
        const FolderEntry& entry = inventory[at];
        if (is_library_subfolder(roots, entry)) found.emplace_back(entry);
    }
    return found;
}

bool is_library_subfolder(std::span<const fs::path> roots, const FolderEntry& entry) {
    // Refused before any path is compared, so a "design" folder within a code project is not taken
    // for the user's design library.
    if (entry.project) {
        return false;
    }
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return is_inside(root, entry.path); });
}

}  // namespace vantoli
