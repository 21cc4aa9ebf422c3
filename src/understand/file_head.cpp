#include "understand/file_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantoli {

Result<RegularFile> RegularFile::open(const std::filesystem::path& path, FinalLink link) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a
    // writer. Only the final component is checked for a link, like lstat.
    const int fd = ::open(path.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (link == FinalLink::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) return fail(Error::from_errno("open", errno));
    RegularFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::from_errno("fstat", errno));
    if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
    // Regular files never block, but reads should not see the flag.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.m_size = static_cast<uint64_t>(st.st_size);
    file.m_device = st.st_dev;
    file.m_inode = st.st_ino;
    return file;
}

Result<std::string> RegularFile::read_at(uint64_t offset, size_t max_bytes) const {
    // Sized from the file's length, so a small file costs a small buffer; a
    // file that grew since is still read only up to `max_bytes`.
    const uint64_t available = offset < m_size ? m_size - offset : 0;
    std::string bytes(static_cast<size_t>(std::min<uint64_t>(available, max_bytes)), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n =
            ::pread(m_fd.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno("read", errno));
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
    auto file = VTL_TRY(RegularFile::open(path));
    return file.read_prefix(max_bytes);
}

}  // namespace vantoli
