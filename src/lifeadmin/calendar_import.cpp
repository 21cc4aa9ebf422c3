#include "lifeadmin/calendar_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/refusal.h"
#include "base/text.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Everything the reader refuses is about the file the user chose, not a
// fault of the program: refusals, worded as the reader words them.
Error os_error(int code) { return refusal(fmt::format("{} (os error {})", std::strerror(code), code)); }

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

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
    // Non-blocking, so that opening a FIFO does not wait for a writer; what is
    // not a regular file is refused before any read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return fail(os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return refuse(std::string(calendar_problem_text(CalendarProblem::NotACalendar)));

    std::string bytes(CALENDAR_MAX_BYTES + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    // The encoding is checked before the size, so a large file in another
    // encoding is named as such; only a character that the limit cut in two
    // is let pass, as its file is refused for its size next.
    const bool oversized = bytes.size() > CALENDAR_MAX_BYTES;
    if (!is_valid_utf8(bytes) && !(oversized && valid_before_cut(bytes)))
        return refuse("stream did not contain valid UTF-8");
    if (oversized) return refuse("Calendar file is too large (maximum 2 MB)");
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
