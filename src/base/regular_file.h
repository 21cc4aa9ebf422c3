// Opening a file that may be anything a user or a stranger put at a name:
// only a regular file is answered, a link as the last component is refused
// unless asked for, and a pipe, a socket or a device is refused without ever
// waiting on it (the open itself would wait for a FIFO's writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/fd_io.h"

namespace vantoli {

// The tag of the failure for a name that holds something other than a
// regular file or a folder (a pipe, a socket, a device).
inline constexpr std::string_view NOT_A_REGULAR_FILE_TAG = "not_regular_file";

// An open regular file, closed when the object goes away.
class RegularFile {
public:
    // Refuses anything but a regular file, and a symbolic link as the final
    // component unless told to follow it. A failure of the open or of the
    // status is the system's message with its errno and no call name, for
    // the caller's context around it (ELOOP for a refused link, EISDIR for a
    // folder); anything else that is not a regular file is "Not a regular
    // file" with NOT_A_REGULAR_FILE_TAG. `path` is relative to `dir_fd` as
    // for openat.
    static Result<RegularFile> open(const std::filesystem::path& path, FinalLink link = FinalLink::Refuse,
                                    int dir_fd = AT_FDCWD);

    int fd() const { return m_fd.get(); }
    // The status as the file was opened.
    const struct stat& status() const { return m_status; }
    uint64_t size() const { return static_cast<uint64_t>(m_status.st_size); }
    uint64_t device() const { return m_status.st_dev; }
    uint64_t inode() const { return m_status.st_ino; }

    // Up to `max_bytes` from the start (fewer when the file is shorter),
    // retrying interrupted reads.
    Result<std::string> read_prefix(size_t max_bytes) const { return read_at(0, max_bytes); }
    // Up to `max_bytes` from `offset` (fewer, or none, near the end).
    Result<std::string> read_at(uint64_t offset, size_t max_bytes) const;

    // Closes the descriptor now; the status stays.
    void close() { m_fd.reset(); }
    // Gives the descriptor to a new owner (a library that closes it).
    UniqueFd take_fd() && { return std::move(m_fd); }

private:
    explicit RegularFile(int fd) : m_fd(fd) {}
    UniqueFd m_fd;
    struct stat m_status {};
};

bool is_not_a_regular_file(const Error& error);

// Up to `max_bytes` from the start of the regular file at `path`.
Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes);

}  // namespace vantoli
