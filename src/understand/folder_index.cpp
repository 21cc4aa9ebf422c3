/*
 * Answers questions about folders from hash tables filled once by the constructor. Paths are
 * turned into keys of their components, and one record per key gathers what is known of that
 * folder, whether it is an entry itself or only holds one. Names lead to positions in the
 * inventory instead. index_of() chooses between the index an inventory carries and one built for
 * the caller.
 */
#include "understand/folder_index.h"

#include <algorithm>
#include <memory>

#include "core/pass_context.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

// The components joined with '\0'; empty for a path of none, which no folder
// is (is_inside holds nothing inside it).
std::string folder_key(const fs::path& folder) {
    std::string key;
    for (const std::string& part : folder_components(folder)) {
        if (!key.empty()) key.push_back('\0');
        key.append(part);
    }
    return key;
}

}  // namespace

bool is_year_name(std::string_view name) {
    // The size test comes first because the range reads four characters; what follows them is not
    // looked at.
    return name.size() >= 4 && std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<fs::path> holding_folder(const fs::path& path) {
    // "/a/b/" has no filename, so it is first cut to "/a/b", whose parent "/a" is the answer.
    fs::path trimmed = path.has_filename() ? path : path.parent_path();
    if (!trimmed.has_relative_path()) return std::nullopt;
    return trimmed.parent_path();
}

FolderIndex::FolderIndex(std::span<const FolderEntry> folders) : m_size(folders.size()) {
    // Each entry's own key and the key of the folder holding it.
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(folders.size());
    for (uint32_t at = 0; at < folders.size(); ++at) {
        const FolderEntry& entry = folders[at];
        m_by_name[entry.name].push_back(at);
        std::string own = folder_key(entry.path);
        const auto holder = holding_folder(entry.path);
        std::string parent = holder ? folder_key(*holder) : std::string();
        // Looking up with [] also creates records for holders that are not entries, so `listed`
        // has to be set apart from mere presence in the map.
        if (!own.empty()) m_folders[own].listed = true;
        if (!parent.empty() && is_year_name(entry.name)) m_folders[parent].year_inside = true;
        keys.emplace_back(std::move(own), std::move(parent));
    }
    // A second pass, because year_inside is complete only after every entry has been seen. With
    // /w/acme and /w/acme/2023 as entries, the first pass marks /w/acme and this one marks /w as
    // having years below.
    for (const auto& [own, parent] : keys) {
        if (parent.empty() || own.empty()) continue;
        const auto found = m_folders.find(own);
        if (found != m_folders.end() && found->second.year_inside) m_folders[parent].year_below = true;
    }
}

const FolderIndex::Folder* FolderIndex::find(const fs::path& folder) const {
    const std::string key = folder_key(folder);
    if (key.empty()) return nullptr;
    const auto found = m_folders.find(key);
    return found == m_folders.end() ? nullptr : &found->second;
}

bool FolderIndex::lists(const fs::path& folder) const {
    const Folder* found = find(folder);
    return found != nullptr && found->listed;
}

bool FolderIndex::has_year_folders(const fs::path& folder) const {
    const Folder* found = find(folder);
    return found != nullptr && found->year_inside;
}

bool FolderIndex::has_year_folders_below(const fs::path& folder) const {
    const Folder* found = find(folder);
    return found != nullptr && found->year_below;
}

std::vector<uint32_t> FolderIndex::named(std::span<const std::string_view> names) const {
    std::vector<uint32_t> found;
    for (const std::string_view name : names) {
        const auto entries = m_by_name.find(std::string(name));
        if (entries != m_by_name.end()) found.insert(found.end(), entries->second.begin(), entries->second.end());
    }
    // Sorting positions restores inventory order across names and brings together the repeats that
    // a name given twice would cause.
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

const FolderIndex& index_of(const FolderInventory& inventory, std::optional<FolderIndex>& made_here) {
    if (inventory.index && inventory.index->size() == inventory.folders.size()) return *inventory.index;
    // The result then refers into `made_here`, which must outlive its use.
    return made_here.emplace(inventory.folders);
}

void index_folders(FolderInventory& inventory) {
    inventory.index = std::make_shared<const FolderIndex>(inventory.folders);
}

}  // namespace vantoli
