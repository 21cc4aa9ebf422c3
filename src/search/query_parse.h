// Reading what the user typed into the search box: free-text terms, the
// category and file-kind words (shared with the ask box), and a window on the
// modification time from date phrases ("last week", "march 2024", "past 10
// days"), plus the lines that tell the user how the text was read. Pure: no
// database, no file system; the caller passes the local time it reads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/categories.h"
#include "core/search_keywords.h"

namespace vantoli {

struct ParsedQuery {
    std::optional<int64_t> start;         // inclusive, Unix seconds
    std::optional<int64_t> end;           // exclusive, Unix seconds
    std::vector<std::string> terms;       // lower-case, query order, repeats kept
    std::vector<std::string> categories;  // category labels ("Invoice"), first mention order, no repeats
    std::vector<FileKind> kinds;          // first mention order, no repeats
    std::vector<std::string> interpreted;
};

// Words dropped from the terms ("the", "files", "downloaded", ...).
bool is_search_stop_word(std::string_view word);

// A local date and time as the caller read it from the clock.
struct LocalDateTime {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<std::chrono::seconds> time{std::chrono::seconds{0}};
};
// The local date and time at a Unix moment (localtime_r, so TZ applies).
LocalDateTime local_date_time(int64_t unix_seconds);

// Unix seconds of 00:00 local time on `date`: the earlier instant when 00:00
// happens twice, 0 when the clock skips over midnight that day.
int64_t local_midnight(std::chrono::year_month_day date);
std::chrono::year_month_day first_of_month(std::chrono::year year, std::chrono::month month);

// "January" .. "December", whatever the locale.
std::string_view english_month_name(std::chrono::month month);

// Never fails.
ParsedQuery parse_search_query(std::string_view query, const LocalDateTime& now);

}  // namespace vantoli
