// Calendar import: reads one iCalendar export (.ics) with our own small
// parser and keeps its single, dated, non-recurring events (id, title, start)
// in table `context_events`, as landmarks for "files from before the meeting".
//
// The import is all or nothing: the file is read and checked whole in memory,
// then written in one transaction. Usage:
//     auto text = VTL_TRY(read_calendar_file(path));    // no database lock yet
//     auto db = state.lock_db();
//     auto counts = VTL_TRY(import_calendar_text(*db, text));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"

namespace vantoli {

inline constexpr std::size_t CALENDAR_MAX_BYTES = 2'000'000;
inline constexpr std::size_t CALENDAR_MAX_EVENTS = 10'000;

struct CalendarEvent {
    std::string id;  // the UID exactly as written
    std::string title;
    std::int64_t starts = 0;  // Unix seconds

    bool operator==(const CalendarEvent&) const = default;
};
// {"id", "title", "starts"}.
void to_json(OrderedJson& json, const CalendarEvent& event);

struct CalendarScan {
    std::vector<CalendarEvent> events;  // in file order
    std::uint64_t skipped = 0;          // closed blocks not kept: recurring, cancelled, zoned or incomplete
};

struct CalendarImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
};
// {"imported", "skipped"}.
void to_json(OrderedJson& json, const CalendarImportResult& result);

// The file's text: at most CALENDAR_MAX_BYTES + 1 bytes are ever read. Only a
// regular file is read (a FIFO or device named .ics is refused without
// waiting on it). Errors: the system's message with " (os error N)", "stream
// did not contain valid UTF-8", "Calendar file is too large (maximum 2 MB)".
Result<std::string> read_calendar_file(const std::filesystem::path& path);

// Lines split at line feeds, trailing carriage returns removed, and folded
// continuation lines (a leading space or tab) joined to the line before.
std::vector<std::string> unfold_ics_lines(std::string_view text);
// A SUMMARY value: "\n" and "\N" become a space, "\x" becomes x.
std::string unescape_ics_text(std::string_view value);
// A DTSTART value: "20240115T090000Z" (UTC), "20240115T090000" (local) or
// "20240115" (local midnight). A local time the zone rules give no single
// instant for (a daylight-saving gap or overlap) gives nothing.
std::optional<std::int64_t> parse_ics_date(std::string_view value);

// The checks and the event scan over the whole text. Errors: "Choose a valid
// .ics calendar export", "Calendar contains an incomplete event", "Import at
// most 10,000 events at a time".
Result<CalendarScan> scan_calendar(std::string_view text);

// Scans the text and writes its events in one transaction (inserted, or
// replacing an earlier import's row by id); on any failure nothing is
// written. The caller holds the database lock.
Result<CalendarImportResult> import_calendar_text(Database& db, std::string_view text);

}  // namespace vantoli
