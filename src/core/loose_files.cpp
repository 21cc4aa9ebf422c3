#include "core/loose_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The folder open for reading its entries, closed with it.
class OpenFolder {
public:
    explicit OpenFolder(const fs::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }
    // The folder's stamp as it stands now.
    std::optional<FileIdentity> stamp() const {
        struct stat info {};
        if (::fstat(m_fd, &info) != 0) return std::nullopt;
        return FileIdentity::of(info);
    }
    // Whether `name` in it leads to a regular file.
    bool leads_to_file(const std::string& name) const {
        struct stat info {};
        return ::fstatat(m_fd, name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
    }

private:
    int m_fd;
};

struct Listing {
    uint64_t files = 0;
    std::vector<std::string> links;
};

// The folder's visible entries: regular files counted, links named. An
// entry the listing gives no type for is asked its own (not followed): a
// name that is no link keeps its kind while the folder keeps its stamp.
std::optional<Listing> list(const OpenFolder& folder) {
    const int fd = ::dup(folder.fd());
    if (fd < 0) return std::nullopt;
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    Listing listing;
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.') continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(folder.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                type = DT_LNK;  // looked at again when counted
            else if (S_ISLNK(info.st_mode))
                type = DT_LNK;
            else if (S_ISREG(info.st_mode))
                type = DT_REG;
        }
        if (type == DT_REG)
            ++listing.files;
        else if (type == DT_LNK)
            listing.links.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    return listing;
}

uint64_t counted(const OpenFolder& folder, uint64_t files, const std::vector<std::string>& links) {
    return files + static_cast<uint64_t>(std::ranges::count_if(
                       links, [&](const std::string& name) { return folder.leads_to_file(name); }));
}

}  // namespace

uint64_t LooseFileCounts::count(const fs::path& folder, int64_t now) {
    const std::string key = folder.native();
    const OpenFolder open(folder);
    const std::optional<FileIdentity> stamp = open.fd() >= 0 ? open.stamp() : std::nullopt;
    if (!stamp) {
        std::lock_guard lock(m_mutex);
        m_kept.erase(key);
        return 0;
    }
    const bool trusted = !stamp->too_recent_at(now);
    if (trusted) {
        std::optional<Kept> kept;
        {
            std::lock_guard lock(m_mutex);
            if (const auto found = m_kept.find(key); found != m_kept.end() && found->second.stamp == *stamp)
                kept = found->second;
        }
        if (kept) return counted(open, kept->files, kept->links);
    }
    ++m_listings;
    std::optional<Listing> listing = list(open);
    if (!listing) return 0;
    const uint64_t answer = counted(open, listing->files, listing->links);
    // Kept only when listed under the stamp it keeps: a change during the
    // listing leaves it to the next look.
    std::lock_guard lock(m_mutex);
    if (trusted && open.stamp() == stamp)
        m_kept[key] = Kept{.stamp = *stamp, .files = listing->files, .links = std::move(listing->links)};
    else
        m_kept.erase(key);
    return answer;
}

void LooseFileCounts::keep_only(const std::vector<fs::path>& folders) {
    std::set<std::string> wanted;
    for (const fs::path& folder : folders) wanted.insert(folder.native());
    std::lock_guard lock(m_mutex);
    std::erase_if(m_kept, [&](const auto& entry) { return !wanted.contains(entry.first); });
}

}  // namespace vantoli
