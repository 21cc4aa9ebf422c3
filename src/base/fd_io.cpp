/*
 * Wraps POSIX descriptor calls so that ownership, signals and short transfers are handled in one
 * place. open_regular_file hands over a descriptor only for a regular file, and the size in its
 * status can feed read_file_range, which reads by offset. Failed system calls show in what a
 * function returns, not as exceptions.
 */
#include "base/fd_io.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vantoli {

void UniqueFd::reset(int fd) noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

// Ownership is dropped before the call, so the destructor can't close the number a second time
// after it has been reused, even when close fails.
int UniqueFd::close() noexcept { return ::close(release()); }

std::vector<std::string> entry_names(int dir_fd) {
    std::vector<std::string> names;
    const int own = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), ::closedir);
    // On success the stream owns the duplicate and closedir closes it; when fdopendir fails, it is
    // still ours to close.
    if (!dir) {
        ::close(own);
        return names;
    }
    // A duplicate shares the read position: a folder listed before would
    // otherwise list nothing.
    ::rewinddir(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

OpenedRegularFile open_regular_file(const std::filesystem::path& path, FinalLink link, int dir_fd) {
    OpenedRegularFile opened;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(::openat(dir_fd, path.c_str(), flags));
    if (!fd || ::fstat(fd.get(), &opened.status) != 0) {
        // errno is copied before the return, since dropping fd closes it and may change errno.
        opened.error = errno;
        return opened;
    }
    if (S_ISDIR(opened.status.st_mode)) {
        opened.error = EISDIR;
        return opened;
    }
    if (!S_ISREG(opened.status.st_mode)) {
        opened.not_regular = true;
        return opened;
    }
    // Regular files never block, but reads should not see the flag.
    const int now = ::fcntl(fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.fd = std::move(fd);
    return opened;
}

std::optional<std::string> read_file_range(int fd, uint64_t size, uint64_t offset, size_t max_bytes) {
    // An offset at or past the end gives zero bytes: size 100 and offset 80 leave 20, offset 120
    // leaves 0 instead of wrapping round.
    const uint64_t available = offset < size ? size - offset : 0;
    int error = 0;
    auto fill = [&](char* buffer, size_t wanted) {
        size_t filled = 0;
        while (filled < wanted) {
            const ssize_t n = ::pread(fd, buffer + filled, wanted - filled, static_cast<off_t>(offset + filled));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) break;  // the file shrank since it was opened
            filled += static_cast<size_t>(n);
        }
        // The returned count becomes the string's length, so after a short read no unwritten bytes
        // are left in it.
        return filled;
    };
    std::string bytes;
    bytes.resize_and_overwrite(static_cast<size_t>(std::min<uint64_t>(available, max_bytes)), fill);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return bytes;
}

bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace vantoli
