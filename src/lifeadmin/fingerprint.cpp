#include "lifeadmin/fingerprint.h"

#include <unistd.h>

#include <cerrno>

#include "base/hashing.h"
#include "base/regular_file.h"

namespace vantoli {

std::optional<Fingerprint> document_fingerprint(const std::filesystem::path& path) {
    // Never waits on a FIFO planted at the path, which is refused like any
    // other file that is not a regular one.
    const auto file = RegularFile::open(path, FinalLink::Follow);
    if (!file) return std::nullopt;
    const int fd = file->fd();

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
    return Fingerprint{.digest = hasher.finish_hex().substr(0, 32), .size = static_cast<std::int64_t>(file->size())};
}

}  // namespace vantoli
