/*
 * Decides whether two files or two folders are separate copies with equal contents, trying cheap
 * tests before costly ones. For files, stat gives identity and length, then digests are compared,
 * and the bytes are read side by side only when the digests agree. For folders, both trees are
 * listed and sorted, the lists must match entry for entry, the total size is held to a limit, and
 * only then are files and links compared pair by pair. The file test hands system errors to its
 * caller, while the folder test turns them into false.
 */
#include "understand/identical.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "base/regular_file.h"
#include "fsops/safe_file_ops.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr size_t COMPARE_BLOCK_BYTES = 262'144;

// Describes a link's target, so same_object finds that a link and the file it points at are one
// object.
Result<struct stat> stat_following(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(Error::from_errno("stat", errno));
    return st;
}

// Inode numbers repeat across file systems, so it takes device and inode together to identify an
// object.
bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Result<size_t> read_block(int fd, char* buffer, size_t wanted) {
    size_t filled = 0;
    // One read may return fewer bytes than asked. Looping until the block is full or read returns
    // 0 means a short count marks the end of the file, which same_bytes relies on.
    while (filled < wanted) {
        const ssize_t n = ::read(fd, buffer + filled, wanted - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno("read", errno));
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    return filled;
}

// Two digests can agree on different contents only by an attack on the
// hash; comparing the bytes rules that out before a file is called a copy.
Result<bool> same_bytes(const fs::path& a, const fs::path& b) {
    auto file_a = VTL_TRY(RegularFile::open(a, FinalLink::Follow));
    auto file_b = VTL_TRY(RegularFile::open(b, FinalLink::Follow));
    auto buffer_a = std::make_unique_for_overwrite<char[]>(COMPARE_BLOCK_BYTES);
    auto buffer_b = std::make_unique_for_overwrite<char[]>(COMPARE_BLOCK_BYTES);
    while (true) {
        const size_t got_a = VTL_TRY(read_block(file_a.fd(), buffer_a.get(), COMPARE_BLOCK_BYTES));
        const size_t got_b = VTL_TRY(read_block(file_b.fd(), buffer_b.get(), COMPARE_BLOCK_BYTES));
        // The counts are compared first, so std::equal never looks past what was read into the
        // second buffer.
        if (got_a != got_b || !std::equal(buffer_a.get(), buffer_a.get() + got_a, buffer_b.get())) return false;
        // A short block ends both files, as the counts are equal. Two equal files of exactly
        // 262,144 bytes fill the first round, then get 0 and 0 in the second and return true
        // there.
        if (got_a < COMPARE_BLOCK_BYTES) return true;
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Where a link points, or nothing when it cannot be read.
std::optional<std::string> link_target(const fs::path& link) {
    std::string target(256, '\0');
    while (true) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        // readlink cuts a long target without an error, so a count equal to the buffer size may be
        // a cut one. A target of 256 bytes fills the first buffer and is read again with 512.
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace

Result<bool> same_file_contents(const fs::path& a, const fs::path& b) {
    const struct stat st_a = VTL_TRY(stat_following(a));
    const struct stat st_b = VTL_TRY(stat_following(b));
    // Has to be tested here, because one file reached by two paths would pass the later
    // comparisons.
    if (same_object(st_a, st_b)) return false;
    if (st_a.st_size != st_b.st_size) return false;
    const std::string digest_a = VTL_TRY(hash_file(a));
    const std::string digest_b = VTL_TRY(hash_file(b));
    if (digest_a != digest_b) return false;
    return same_bytes(a, b);
}

std::optional<std::vector<FolderFile>> folder_file_list(const fs::path& root) {
    std::vector<FolderFile> files;
    std::vector<fs::path> pending{fs::path()};
    // A bind mount can make a folder its own descendant.
    std::set<std::pair<dev_t, ino_t>> visited;
    while (!pending.empty()) {
        const fs::path relative = std::move(pending.back());
        pending.pop_back();
        const fs::path folder = relative.empty() ? root : root / relative;
        // The root may be a link, but a subfolder was seen as a real directory: if a link has
        // replaced it since, open fails and the listing is given up.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW);
        const int fd = ::open(folder.c_str(), flags);
        if (fd < 0) return std::nullopt;
        // On success the stream owns fd and closedir closes it; on failure fd must still be closed
        // by hand.
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return std::nullopt;
        }
        struct stat folder_st {};
        if (::fstat(fd, &folder_st) != 0 || !visited.emplace(folder_st.st_dev, folder_st.st_ino).second)
            return std::nullopt;

        while (true) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0) return std::nullopt;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || name == ".DS_Store") continue;
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(relative / entry->d_name);
                continue;
            }
            files.push_back({relative / entry->d_name, static_cast<uint64_t>(st.st_size), S_ISLNK(st.st_mode)});
            if (files.size() > MAX_COMPARED_FILES) return std::nullopt;
        }
    }
    // readdir promises no order, and same_folder_contents compares the two lists position by
    // position.
    std::sort(files.begin(), files.end(), [](const FolderFile& x, const FolderFile& y) {
        return std::tie(x.relative, x.size, x.is_link) < std::tie(y.relative, y.size, y.is_link);
    });
    return files;
}

bool same_folder_contents(const fs::path& a, const fs::path& b) {
    const auto st_a = stat_following(a);
    const auto st_b = stat_following(b);
    if (!st_a || !st_b || same_object(*st_a, *st_b)) return false;

    const auto list_a = folder_file_list(a);
    const auto list_b = folder_file_list(b);
    if (!list_a || !list_b || *list_a != *list_b) return false;

    uint64_t total = 0;
    for (const auto& file : *list_a) {
        // The cap keeps the sum from wrapping: total is at most 1,000,000,000 before the addition,
        // so at most 2,000,000,001 after it.
        total += std::min(file.size, MAX_COMPARED_BYTES + 1);
        if (total > MAX_COMPARED_BYTES) return false;
    }

    for (const auto& file : *list_a) {
        if (file.is_link) {
            // A link's contents are where it points; following it could read
            // anything, far beyond the folders and the byte limit.
            const auto target_a = link_target(a / file.relative);
            // An unreadable link in `b` gives an empty optional, which differs from any target
            // read in `a`.
            if (!target_a || target_a != link_target(b / file.relative)) return false;
            continue;
        }
        const auto same = same_file_contents(a / file.relative, b / file.relative);
        if (!same || !*same) return false;
    }
    return true;
}

}  // namespace vantoli
