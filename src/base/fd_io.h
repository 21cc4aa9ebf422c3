// Plain descriptor I/O shared by the program and its worker processes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoli {

// Owns one file descriptor and closes it when dropped; -1 owns nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the one owned, if any, and owns `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes it now and answers close()'s own result: it reports write-back
    // errors on some file systems, so a writer must look at it.
    int close() noexcept;

private:
    int m_fd;
};

enum class FinalLink { Refuse, Follow };

// A file opened by open_regular_file: the descriptor and its status, or why
// there is none.
struct OpenedRegularFile {
    UniqueFd fd;
    struct stat status {};
    int error = 0;             // errno of the open or its status when fd is invalid (EISDIR for a folder)
    bool not_regular = false;  // a pipe, a socket or a device: fd invalid, error 0
};

// Opens a file that may be anything a user or a stranger put at a name, for
// reading, without ever waiting: O_NONBLOCK keeps a FIFO from blocking the
// open, and only a regular file is kept (its reads then block as usual). A
// link as the last component is refused (ELOOP) unless told to follow it.
// `path` is relative to `dir_fd` as for openat. Uses no exceptions and no
// std::expected, so the fuzzed parsers can read files through it.
OpenedRegularFile open_regular_file(const std::filesystem::path& path, FinalLink link, int dir_fd = AT_FDCWD);

// Up to `max_bytes` from `offset`, sized by `size` (the file's length when it
// was opened): a file that grew since is read only that far, one that shrank
// gives what it has. None when a read fails, with errno set. The buffer is
// not cleared first: for a large file that would double the memory traffic.
std::optional<std::string> read_file_range(int fd, uint64_t size, uint64_t offset, size_t max_bytes);

// The names in the folder open as `dir_fd`, "." and ".." left out, read from
// its start through a descriptor of their own (`dir_fd` stays open and
// usable for openat). None when the folder can't be read.
std::vector<std::string> entry_names(int dir_fd);

// Writes every byte, retrying after signals. False on failure with errno set.
// Async-signal-safe: it allocates nothing, so the crash handler may use it.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace vantoli
