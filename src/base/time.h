// Time as the rest of the program speaks it: Unix seconds in int64_t and
// calendar days as "%Y-%m-%d" in local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vantoli {

// A file system's or clock's time as nanoseconds since the epoch.
inline int64_t nanoseconds_of(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

int64_t unix_now();
// strftime of the local time at `unix_seconds`.
std::string format_local(int64_t unix_seconds, const char* format);
// "%Y-%m-%d" in local time.
std::string local_day(int64_t unix_seconds);
// "%Y-%m-%d %H:%M:%S" in local time, as log lines carry it.
std::string local_timestamp(int64_t unix_seconds);
// Unix seconds of local midnight starting the day "%Y-%m-%d"; absent for a text that is no valid day.
std::optional<int64_t> parse_local_day(const std::string& day);

}  // namespace vantoli
