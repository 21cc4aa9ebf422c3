// Reading the first bytes of a file that may be anything a user downloaded:
// links are not followed and only regular files are read, so a pipe, a
// socket or a device never blocks or answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/fd_io.h"

namespace vantoli {

enum class FinalLink { Refuse, Follow };

// An open regular file, closed when the object goes away.
class RegularFile {
public:
    // Refuses anything but a regular file, and a symbolic link as the final
    // component unless told to follow it.
    static Result<RegularFile> open(const std::filesystem::path& path, FinalLink link = FinalLink::Refuse);

    int fd() const { return m_fd.get(); }
    uint64_t size() const { return m_size; }
    uint64_t device() const { return m_device; }
    uint64_t inode() const { return m_inode; }

    // Up to `max_bytes` from the start (fewer when the file is shorter),
    // retrying interrupted reads.
    Result<std::string> read_prefix(size_t max_bytes) const { return read_at(0, max_bytes); }
    // Up to `max_bytes` from `offset` (fewer, or none, near the end).
    Result<std::string> read_at(uint64_t offset, size_t max_bytes) const;

private:
    explicit RegularFile(int fd) : m_fd(fd) {}
    UniqueFd m_fd;
    uint64_t m_size = 0;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};

// Up to `max_bytes` from the start of the regular file at `path`.
Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes);

}  // namespace vantoli
