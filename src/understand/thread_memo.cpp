/*
 * Turns Unix times into local calendar dates, keeping the UTC offset of each day met so that
 * further times on it need no call to the C library. local_calendar_day() goes through the
 * thread's current ThreadMemo if there is one, and asks the C library directly otherwise. Creating
 * a ThreadMemo switches the keeping on for its thread, and destroying it brings back the one
 * before.
 */
#include "understand/thread_memo.h"

namespace vantoli {
namespace {

constexpr int64_t SECONDS_PER_DAY = 86'400;
// Times this far from 1970 are converted by the C library alone: their day's
// bounds stay clear of overflow.
constexpr int64_t FARTHEST_KEPT = int64_t{1} << 50;

thread_local ThreadMemo* current_memo = nullptr;

std::chrono::year_month_day date_from_parts(const std::tm& parts) {
    return std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

std::optional<std::tm> local_parts(int64_t unix_seconds) {
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr) return std::nullopt;
    return parts;
}

// Local time minus UTC at `unix_seconds`, in seconds, as the fields
// localtime_r fills in tell it.
std::optional<int64_t> offset_at(int64_t unix_seconds) {
    const auto parts = local_parts(unix_seconds);
    if (!parts) return std::nullopt;
    const auto day = std::chrono::sys_days(date_from_parts(*parts));
    const int64_t local = int64_t{day.time_since_epoch().count()} * SECONDS_PER_DAY + int64_t{parts->tm_hour} * 3600 +
                          int64_t{parts->tm_min} * 60 + int64_t{parts->tm_sec};
    return local - unix_seconds;
}

// Rounds down for a positive `by`, where plain division rounds towards zero: -1 second gives day
// -1, not day 0.
int64_t floor_div(int64_t value, int64_t by) { return value / by - (value % by < 0 ? 1 : 0); }

}  // namespace

std::optional<std::chrono::year_month_day> LocalDays::date_of(int64_t unix_seconds) {
    if (unix_seconds > -FARTHEST_KEPT && unix_seconds < FARTHEST_KEPT) {
        const int64_t day = floor_div(unix_seconds, SECONDS_PER_DAY);
        auto [kept, added] = m_offsets.try_emplace(day);
        if (added) {
            const auto first = offset_at(day * SECONDS_PER_DAY);
            const auto last = offset_at(day * SECONDS_PER_DAY + SECONDS_PER_DAY - 1);
            // Equal offsets at both ends of the UTC day are taken to hold throughout it.
            // Otherwise, as on a day the clocks change, the entry stays empty, and times on that
            // day go to local_parts() below without the ends being probed again.
            if (first && last && *first == *last) kept->second = first;
        }
        if (kept->second) {
            const int64_t local = unix_seconds + *kept->second;
            return std::chrono::year_month_day(
                std::chrono::sys_days(std::chrono::days(floor_div(local, SECONDS_PER_DAY))));
        }
    }
    const auto parts = local_parts(unix_seconds);
    if (!parts) return std::nullopt;
    return date_from_parts(*parts);
}

// Memos form a stack through m_outer, so they must be destroyed in reverse order of creation, on
// the thread that made them.
ThreadMemo::ThreadMemo() : m_outer(current_memo) { current_memo = this; }

ThreadMemo::~ThreadMemo() { current_memo = m_outer; }

ThreadMemo* ThreadMemo::current() { return current_memo; }

std::optional<std::chrono::year_month_day> local_calendar_day(int64_t unix_seconds) {
    if (ThreadMemo* memo = ThreadMemo::current()) return memo->days.date_of(unix_seconds);
    const auto parts = local_parts(unix_seconds);
    if (!parts) return std::nullopt;
    return date_from_parts(*parts);
}

}  // namespace vantoli
