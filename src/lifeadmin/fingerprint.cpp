#include "lifeadmin/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hashing.h"

namespace vantoli {

std::optional<Fingerprint> document_fingerprint(const std::filesystem::path& path) {
    // O_NONBLOCK so that a FIFO planted at the path cannot hang the caller;
    // it is refused right after by the regular-file test.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

    Blake3Hasher hasher;
    char buffer[8192];
    std::uint64_t left = FINGERPRINT_BYTES;
    while (left > 0) {
        const size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        hasher.update(buffer, static_cast<size_t>(got));
        left -= static_cast<std::uint64_t>(got);
    }
    return Fingerprint{.digest = hasher.finish_hex().substr(0, 32), .size = static_cast<std::int64_t>(info.st_size)};
}

}  // namespace vantoli
