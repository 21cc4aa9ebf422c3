// The calendar reader: our own small parser of iCalendar exports (.ics) that
// keeps an export's single, dated, non-recurring events (id, title, start).
// It reads untrusted files, so every step works on bounded text only; it
// touches no database (calendar_import.h stores what it finds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

inline constexpr std::size_t CALENDAR_MAX_BYTES = 2'000'000;
inline constexpr std::size_t CALENDAR_MAX_EVENTS = 10'000;

struct CalendarEvent {
    std::string id;  // the UID exactly as written
    std::string title;
    std::int64_t starts = 0;  // Unix seconds

    bool operator==(const CalendarEvent&) const = default;
};
enum class CalendarProblem { None, NotACalendar, IncompleteEvent, TooManyEvents };
// "Choose a valid .ics calendar export", "Calendar contains an incomplete
// event", "Import at most 10,000 events at a time" (empty for None).
std::string_view calendar_problem_text(CalendarProblem problem);

struct CalendarScan {
    std::vector<CalendarEvent> events;  // in file order
    std::uint64_t skipped = 0;          // closed blocks not kept: recurring, cancelled, zoned or incomplete
    CalendarProblem problem = CalendarProblem::None;  // when not None, the file is refused whole
};

// Lines split at line feeds, trailing carriage returns removed, and folded
// continuation lines (a leading space or tab) joined to the line before.
std::vector<std::string> unfold_ics_lines(std::string_view text);
// A SUMMARY value: "\n" and "\N" become a space, "\x" becomes x.
std::string unescape_ics_text(std::string_view value);
// A DTSTART value: "20240115T090000Z" (UTC), "20240115T090000" (local) or
// "20240115" (local midnight). A local time the zone rules give no single
// instant for (a daylight-saving gap or overlap) gives nothing.
std::optional<std::int64_t> parse_ics_date(std::string_view value);

// The checks and the event scan over the whole text.
CalendarScan scan_ics_text(std::string_view text);

}  // namespace vantoli
