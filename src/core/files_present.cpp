#include "core/files_present.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <string_view>

namespace vantoli {

std::optional<FileIdentity> trusted_folder_stamp(const std::string& folder, int64_t now) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    const FileIdentity stamp = FileIdentity::of(info);
    if (stamp.too_recent_at(now)) return std::nullopt;
    return stamp;
}

bool KeptPresence::Round::still_there(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return looked_at(path);
    FolderLook* look = folder_look(path.substr(0, slash == 0 ? 1 : slash));
    if (look == nullptr) return looked_at(path);
    const std::string name = path.substr(slash + 1);
    if (const auto known = look->present.find(name); known != look->present.end()) return known->second;
    if (look->others.contains(name)) return looked_at(path);
    if (look->listed) {
        look->present.emplace(name, false);
        return false;
    }
    ++m_looks;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return unstamped(path);
        look->present.emplace(name, true);
        return true;
    }
    if (errno != ENOENT) return unstamped(path);
    look->present.emplace(name, false);
    return false;
}

std::optional<std::vector<std::pair<std::string, FileIdentity>>> KeptPresence::Round::folders_looked_in() const {
    if (m_unstamped) return std::nullopt;
    std::vector<std::pair<std::string, FileIdentity>> folders;
    for (const auto& [folder, look] : m_seen)
        if (look) folders.emplace_back(folder, look->stamp);
    return folders;
}

void KeptPresence::Round::let_go_unmet() {
    std::erase_if(m_kept.m_folders, [&](const auto& entry) { return entry.second.met + 1 < m_round; });
}

bool KeptPresence::Round::looked_at(const std::string& path) {
    ++m_looks;
    return unstamped(path);
}

// Looked at on its own, nothing kept (again, for one whose entry was just read).
bool KeptPresence::Round::unstamped(const std::string& path) {
    m_unstamped = true;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Lists the folder into `look`: its regular files there, its other entries
// to be looked at every time. Whether it could be read.
bool KeptPresence::Round::list_into(const std::string& folder, FolderLook& look) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_REG)
            look.present.emplace(name, true);
        else
            look.others.emplace(name);
    }
    ::closedir(listing);
    look.listed = true;
    return true;
}

// The folder's kept answers when its stamp can be trusted, emptied (or
// listed again) when it changed since. A folder whose stamp cannot be
// trusted yet, changed moments before the round, is listed for this round alone
// when it held many of the names asked before; otherwise each of its files
// is looked for (none is answered).
KeptPresence::FolderLook* KeptPresence::Round::folder_look(const std::string& folder) {
    const auto [seen, first] = m_seen.try_emplace(folder, nullptr);
    if (!first) return seen->second;
    FolderLook& look = m_kept.m_folders[folder];
    look.met = m_round;
    const bool list_again = look.present.size() >= LIST_AGAIN_FROM;
    const std::optional<FileIdentity> stamp = trusted_folder_stamp(folder, m_now);
    if (!stamp) {
        FolderLook& now = m_listed_now[folder];
        if (!list_again || !list_into(folder, now)) return nullptr;
        m_unstamped = true;
        seen->second = &now;
        return &now;
    }
    if (look.stamp != *stamp) {
        look = FolderLook{.stamp = *stamp, .met = m_round};
        // Listed under the stamp it keeps, or not kept.
        if (list_again && list_into(folder, look) && trusted_folder_stamp(folder, m_now) != look.stamp)
            look = FolderLook{.stamp = {}, .met = m_round};
    }
    seen->second = &look;
    return &look;
}

}  // namespace vantoli
