// The program's log: one line per entry in vantoli.log, "%Y-%m-%d %H:%M:%S",
// a blank and the message. Any thread may write at any time; nothing is held
// open and no lock is taken, so a crash handler can use the same file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vantoli {

// A path written once for the life of the process and only read afterwards.
// Reading is lock-free and safe inside a signal handler.
class PathSlot {
public:
    constexpr PathSlot() = default;
    PathSlot(const PathSlot&) = delete;
    PathSlot& operator=(const PathSlot&) = delete;

    // Stores `value` unless the slot already holds a path; a later attempt
    // keeps the first value. True when this call stored it.
    bool set(std::filesystem::path value);
    // The stored path, or null before it was set.
    const std::filesystem::path* get() const noexcept { return m_value.load(std::memory_order_acquire); }

private:
    std::atomic<const std::filesystem::path*> m_value{nullptr};
};

// The data folder's vantoli.log; nothing is logged before start-up sets it.
inline constinit PathSlot log_file_path;
// The data folder's last-crash.txt, written by the crash hook.
inline constinit PathSlot crash_file_path;

// A log file above this size is deleted before the next entry is appended.
inline constexpr std::uintmax_t LOG_SIZE_LIMIT = 1'000'000;

// Appends one entry to the file in `log_file_path`; drops it when the slot is
// not set or the file cannot be written. Never fails towards the caller.
void write_log(std::string_view message) noexcept;

// The same entry written to `file`, whatever the slot holds.
void append_log_entry(const std::filesystem::path& file, std::string_view message) noexcept;

// Launch arguments as a log line shows them: ["a", "b \"c\""], with
// backslash, quote, tab, CR and LF escaped, other unprintable characters as
// \u{1b} and bytes that are not UTF-8 as \xFF.
std::string format_arg_list(std::span<const std::string> items);

// Pieces of the log writer that a signal handler may call: no allocation, no
// lock, only system calls.
namespace signal_safe {

inline constexpr size_t LOG_TIME_LENGTH = 19;  // "%Y-%m-%d %H:%M:%S"

// Writes the current local time as "%Y-%m-%d %H:%M:%S" (no terminator) using
// the UTC offset seen by the last write_log or remember_utc_offset call, since
// the time-zone functions of the C library are not safe here.
void format_log_time(char out[LOG_TIME_LENGTH]) noexcept;
// Reads the local UTC offset now, for format_log_time.
void remember_utc_offset() noexcept;
// Applies the size rule to `file`, then appends `entry` (a whole line) with one write.
void append_log_bytes(const char* file, const char* entry, size_t length) noexcept;

}  // namespace signal_safe

}  // namespace vantoli
