// What one analysis thread of a pass works out once and keeps to itself for
// the rest of the pass, so that the threads of a pass wait on no shared lock
// for it: the local time zone's offset on the days it converts (the C
// library converts local time under one lock for the whole process, and
// mktime reads the zone again under it), and the folder listings the
// planner reads. A pass's analysis threads each hold a ThreadMemo while they
// analyse; code running on a thread without one asks the system every time.
//
// Usage (on each analysis thread):
//     const ThreadMemo memo;  // for this thread, until it goes
//     ... analyze_file(...) ...
//     local_calendar_day(seconds)       // anywhere below: the memo's answer
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantoli {

// Local calendar days as localtime_r gives them, with the zone's offset
// kept for every UTC day it was asked about. A day whose offset is the same
// at its first and its last second is taken to keep that offset all day (a
// zone changes its offset at most once on a day); the days of a change, and
// times the C library cannot convert, are asked of it every time.
class LocalDays {
public:
    // The local date of `unix_seconds`; none where localtime_r fails.
    std::optional<std::chrono::year_month_day> date_of(int64_t unix_seconds);

private:
    // By UTC day (Unix seconds / 86400, rounded down): the offset that holds
    // all day, or none when it does not or cannot be told.
    std::unordered_map<int64_t, std::optional<int64_t>> m_offsets;
};

class ThreadMemo {
public:
    ThreadMemo();
    ~ThreadMemo();
    ThreadMemo(const ThreadMemo&) = delete;
    ThreadMemo& operator=(const ThreadMemo&) = delete;

    // The memo of the calling thread, or null.
    static ThreadMemo* current();

    LocalDays days;

    // The first second of the local month, and of the local year, after the
    // one of `unix_seconds`, each worked out once for the last time asked (a
    // pass asks with its own).
    struct NextTurn {
        std::time_t from = 0;
        std::time_t next = 0;
    };
    std::optional<NextTurn> next_month;
    std::optional<NextTurn> next_year;

    // Sub-folder names of folders read on this thread during the pass, with
    // the modification time each had when read (nanoseconds).
    struct Listing {
        int64_t modified_ns = 0;
        std::shared_ptr<const std::vector<std::string>> names;
    };
    std::unordered_map<std::string, Listing> listings;

private:
    ThreadMemo* m_outer;
};

// The local date of `unix_seconds`: the thread's memo when it has one, else
// localtime_r. None where localtime_r fails.
std::optional<std::chrono::year_month_day> local_calendar_day(int64_t unix_seconds);

}  // namespace vantoli
