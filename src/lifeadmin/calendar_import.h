// Calendar import: keeps the events of one iCalendar export in table
// `context_events`, as landmarks for "files from before the meeting".
//
// The import is all or nothing: the file is read and checked whole in memory,
// then written in one transaction. Usage:
//     auto text = VTL_TRY(read_calendar_file(path));    // no database lock yet
//     auto db = state.lock_db();
//     auto counts = VTL_TRY(import_calendar_text(*db, text));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"
#include "lifeadmin/calendar_reader.h"

namespace vantoli {

// {"id", "title", "starts"}.
void to_json(OrderedJson& json, const CalendarEvent& event);

inline constexpr std::string_view CALENDAR_NOT_A_FILE = "That isn't a file. Choose a .ics calendar export.";
inline constexpr std::string_view CALENDAR_FILE_GONE = "That file isn't there anymore.";

// The file's text: at most CALENDAR_MAX_BYTES + 1 bytes are ever read. Only a
// regular file is read (a folder, FIFO, socket or device named .ics is
// refused without waiting on it). Every error is a refusal in a sentence:
// CALENDAR_NOT_A_FILE, CALENDAR_FILE_GONE, "Vantoli can't read that file
// (…)." with the system's reason, the calendar reader's "Choose a valid .ics
// calendar export" for bytes that are no UTF-8 text (a mail, a document), and
// "Calendar file is too large (maximum 2 MB)".
Result<std::string> read_calendar_file(const std::filesystem::path& path);

// The scan of calendar_reader.h, its refusal as the error.
Result<CalendarScan> scan_calendar(std::string_view text);

struct CalendarImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
};
// {"imported", "skipped"}.
void to_json(OrderedJson& json, const CalendarImportResult& result);

// Scans the text and writes its events in one transaction (inserted, or
// replacing an earlier import's row by id); on any failure nothing is
// written. The caller holds the database lock.
Result<CalendarImportResult> import_calendar_text(Database& db, std::string_view text);

}  // namespace vantoli
