#include "base/regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantoli {

Result<RegularFile> RegularFile::open(const std::filesystem::path& path, FinalLink link, int dir_fd) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a
    // writer. Only the final component is checked for a link, like lstat.
    const int fd =
        ::openat(dir_fd, path.c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (link == FinalLink::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) return fail(Error::from_errno("", errno));
    RegularFile file(fd);
    if (::fstat(fd, &file.m_status) != 0) return fail(Error::from_errno("", errno));
    if (S_ISDIR(file.m_status.st_mode)) return fail(Error::from_errno("", EISDIR));
    if (!S_ISREG(file.m_status.st_mode))
        return fail(Error::tagged(std::string(NOT_A_REGULAR_FILE_TAG), "Not a regular file"));
    // Regular files never block, but reads should not see the flag.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(Error::from_errno("", errno));
    return file;
}

Result<std::string> RegularFile::read_at(uint64_t offset, size_t max_bytes) const {
    // Sized from the file's length, so a small file costs a small buffer; a
    // file that grew since is still read only up to `max_bytes`. The buffer
    // is not cleared first: for a large file that would double the memory
    // traffic.
    const uint64_t available = offset < size() ? size() - offset : 0;
    int error = 0;
    auto fill = [&](char* buffer, size_t wanted) {
        size_t filled = 0;
        while (filled < wanted) {
            const ssize_t n =
                ::pread(m_fd.get(), buffer + filled, wanted - filled, static_cast<off_t>(offset + filled));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) break;  // the file shrank since it was opened
            filled += static_cast<size_t>(n);
        }
        return filled;
    };
    std::string bytes;
    bytes.resize_and_overwrite(static_cast<size_t>(std::min<uint64_t>(available, max_bytes)), fill);
    if (error != 0) return fail(Error::from_errno("read", error));
    return bytes;
}

bool is_not_a_regular_file(const Error& error) { return error.has_tag(NOT_A_REGULAR_FILE_TAG); }

Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
    auto file = VTL_TRY(RegularFile::open(path));
    return file.read_prefix(max_bytes);
}

}  // namespace vantoli
