/*
 * Splits paths into components and joins them into keys, so that asking how many stored paths lie
 * in a folder is one hash lookup, and names the archive's month folders. Counting and lookup must
 * split and join alike, or a folder's key would miss what was counted under it.
 */
#include "core/pass_context.h"

#include <fmt/format.h>

#include "base/time.h"
#include "core/skip_rules.h"

namespace vantoli {

std::vector<std::string> folder_components(const std::filesystem::path& folder) {
    std::vector<std::string> components;
    for (const auto& part : folder) {
        const std::string& text = part.native();
        if (text.empty() || (text == "." && !components.empty())) continue;
        components.push_back(text);
    }
    return components;
}

FolderCounts::FolderCounts(const StoredPaths& stored, const std::vector<uint32_t>& list) {
    std::string key;
    for (const uint32_t index : list) {
        key.clear();
        each_path_component(stored[index], [&](std::string_view part) {
            if (!key.empty()) key.push_back('\0');
            key.append(part);
            // Every prefix counts once: "/a/b" adds one for "/", one for "/a" and one for "/a/b",
            // so a path also lies inside itself.
            ++m_counts[key];
            return true;
        });
    }
}

size_t FolderCounts::inside(const std::filesystem::path& folder) const {
    std::string key;
    for (const std::string& part : folder_components(folder)) {
        if (!key.empty()) key.push_back('\0');
        key.append(part);
    }
    // An empty folder path has no components and so holds nothing.
    if (key.empty()) return 0;
    const auto found = m_counts.find(key);
    return found == m_counts.end() ? 0 : found->second;
}

std::filesystem::path archive_month_folder(std::string_view archive_dir, int64_t unix_seconds) {
    return expand_home(archive_dir) / format_local(unix_seconds, "%Y-%m");
}

std::filesystem::path archive_month_folder(std::string_view archive_dir, std::chrono::year_month month) {
    // Zero-padded, so March 2026 gives "2026-03", the same name "%Y-%m" gives above.
    return expand_home(archive_dir) /
           fmt::format("{:04}-{:02}", static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
}

std::filesystem::path archive_month_folder(const PassContext& context) {
    return archive_month_folder(context.settings.archive_dir.native(), context.now);
}

}  // namespace vantoli
