#include "lifeadmin/calendar_import.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/fd_io.h"
#include "base/refusal.h"
#include "base/text.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Everything the reader refuses is about the file the user chose, not a
// fault of the program: refusals, in sentences rather than the system's words.
Error unreadable(int code) { return refusal(fmt::format("Vantoli can't read that file ({}).", std::strerror(code))); }

// Valid UTF-8 once the last, possibly cut, character (up to 3 bytes) is dropped.
bool valid_before_cut(std::string_view bytes) {
    for (size_t cut = 1; cut <= 3 && cut <= bytes.size(); ++cut)
        if (is_valid_utf8(bytes.substr(0, bytes.size() - cut))) return true;
    return false;
}

}  // namespace

void to_json(OrderedJson& json, const CalendarEvent& event) {
    json = OrderedJson{{"id", event.id}, {"title", event.title}, {"starts", event.starts}};
}

Result<std::string> read_calendar_file(const fs::path& path) {
    // Never waits on a FIFO's writer; what is not a regular file is refused
    // before any read.
    OpenedRegularFile file = open_regular_file(path, FinalLink::Follow);
    // A socket can't be opened at all (ENXIO); a folder, a pipe or a device is
    // opened and then turned down.
    if (file.not_regular || file.error == EISDIR || file.error == ENXIO)
        return refuse(std::string(CALENDAR_NOT_A_FILE));
    if (file.error == ENOENT || file.error == ENOTDIR) return refuse(std::string(CALENDAR_FILE_GONE));
    if (!file.fd) return fail(unreadable(file.error));
    auto read = read_file_range(file.fd.get(), static_cast<uint64_t>(file.status.st_size), 0, CALENDAR_MAX_BYTES + 1);
    if (!read) return fail(unreadable(errno));
    std::string bytes = std::move(*read);
    // The encoding is checked before the size, so a large file in another
    // encoding (a mail, a document) is named as no calendar; only a character
    // that the limit cut in two is let pass, as its file is refused for its
    // size next.
    const bool oversized = bytes.size() > CALENDAR_MAX_BYTES;
    if (!is_valid_utf8(bytes) && !(oversized && valid_before_cut(bytes)))
        return refuse(std::string(calendar_problem_text(CalendarProblem::NotACalendar)));
    if (oversized) return refuse("Calendar file is too large (maximum 2 MB).");
    return bytes;
}

Result<CalendarScan> scan_calendar(std::string_view text) {
    CalendarScan scan = scan_ics_text(text);
    if (scan.problem != CalendarProblem::None) return refuse(std::string(calendar_problem_text(scan.problem)));
    return scan;
}

void to_json(OrderedJson& json, const CalendarImportResult& result) {
    json = OrderedJson{{"imported", result.imported}, {"skipped", result.skipped}};
}

Result<CalendarImportResult> import_calendar_text(Database& db, std::string_view text) {
    const CalendarScan scan = VTL_TRY(scan_calendar(text));
    VTL_TRY(db.exec("BEGIN DEFERRED"));
    auto write = [&]() -> Result<void> {
        for (const CalendarEvent& event : scan.events)
            VTL_TRY(
                db.execute("INSERT INTO context_events(id,title,starts) VALUES (?1,?2,?3) "
                           "ON CONFLICT(id) DO UPDATE SET title=excluded.title,starts=excluded.starts",
                           event.id, event.title, event.starts));
        return db.exec("COMMIT");
    };
    if (auto written = write(); !written) {
        (void)db.exec("ROLLBACK");
        return fail(std::move(written).error());
    }
    return CalendarImportResult{.imported = scan.events.size(), .skipped = scan.skipped};
}

}  // namespace vantoli
