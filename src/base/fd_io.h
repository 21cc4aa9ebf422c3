// Plain descriptor I/O shared by the program and its worker processes.
#pragma once

#include <string_view>
#include <utility>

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

// Writes every byte, retrying after signals. False on failure with errno set.
// Async-signal-safe: it allocates nothing, so the crash handler may use it.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace vantoli
