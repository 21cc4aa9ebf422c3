/*
 * Turns Unix seconds into local-time text through one strftime helper, and reads a day's text back
 * to its local midnight through mktime, both following the process's time zone.
 */
#include "base/time.h"

#include <chrono>
#include <ctime>

namespace vantoli {

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string format_local(int64_t unix_seconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string local_day(int64_t unix_seconds) { return format_local(unix_seconds, "%Y-%m-%d"); }

std::string local_timestamp(int64_t unix_seconds) { return format_local(unix_seconds, "%Y-%m-%d %H:%M:%S"); }

std::optional<int64_t> parse_local_day(const std::string& day) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // A fourth conversion means trailing text, so "2024-05-01x" is refused.
    if (std::sscanf(day.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // A negative value leaves mktime to work out whether daylight saving applies.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime rolls impossible days over: 2023-02-30 becomes March 2, and the changed day gives it
    // away.
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != d || tm.tm_mon != m - 1) return std::nullopt;
    return static_cast<int64_t>(t);
}

}  // namespace vantoli
