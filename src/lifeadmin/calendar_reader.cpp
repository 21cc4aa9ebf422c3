/*
 * Turns calendar text into a list of events in two walks over its unfolded lines: one looks for
 * the calendar's opening and closing lines, the other collects events. At most one event is open
 * at a time; its properties gather in it until its end line decides whether it is kept or only
 * counted. A refusal is set in the scan beside whatever events were found by then, so callers have
 * to look at the problem first. Names and markers are compared exactly, capitals included.
 */
#include "lifeadmin/calendar_reader.h"

#include <chrono>
#include <ctime>

namespace vantoli {
namespace {

bool all_digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Has no check of its own: callers pass at most four characters that all_digits has accepted, so
// the value can't overflow.
int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

struct Civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYYMMDD" or "YYYYMMDDTHHMMSS", every field in its range.
std::optional<Civil> read_civil(std::string_view value) {
    if (value.size() != 8 && value.size() != 15) return std::nullopt;
    if (!all_digits(value.substr(0, 8))) return std::nullopt;
    Civil c{.year = number(value.substr(0, 4)), .month = number(value.substr(4, 2)), .day = number(value.substr(6, 2))};
    if (value.size() == 15) {
        if (value[8] != 'T' || !all_digits(value.substr(9))) return std::nullopt;
        c.hour = number(value.substr(9, 2));
        c.minute = number(value.substr(11, 2));
        c.second = number(value.substr(13, 2));
        if (c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day ymd{year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}};
    if (!ymd.ok()) return std::nullopt;
    return c;
}

// Needs a date that read_civil accepted. 2024-01-15 09:00:00 is day 19737 since 1970, so 19737 *
// 86400 + 9 * 3600 gives 1705309200.
std::int64_t utc_seconds(const Civil& c) {
    using namespace std::chrono;
    const sys_days days{year{c.year} / month{static_cast<unsigned>(c.month)} / day{static_cast<unsigned>(c.day)}};
    return days.time_since_epoch().count() * 86'400 + c.hour * 3'600 + c.minute * 60 + c.second;
}

// The one instant the machine's zone rules give this local time, trying it as
// standard and as daylight time: none in a gap, two in an overlap.
std::optional<std::int64_t> local_seconds(const Civil& c) {
    std::optional<std::int64_t> found;
    for (const int dst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) continue;
        std::tm back{};
        if (localtime_r(&t, &back) == nullptr) continue;
        // mktime moves a time that doesn't fit the flag instead of failing: where summer time adds
        // an hour, 09:00 in July tried as standard time comes back as 10:00. Reading the instant
        // back and comparing every field drops such a try, and a time in a gap with it.
        if (back.tm_year != c.year - 1900 || back.tm_mon != c.month - 1 || back.tm_mday != c.day ||
            back.tm_hour != c.hour || back.tm_min != c.minute || back.tm_sec != c.second)
            continue;
        // In an autumn overlap 01:30 happens twice, an hour apart, and nothing tells which is
        // meant.
        if (found && *found != static_cast<std::int64_t>(t)) return std::nullopt;
        found = static_cast<std::int64_t>(t);
    }
    return found;
}

// skip is never cleared, so a later property can't bring a skipped event back. nesting counts the
// inner blocks, such as alarms, still open.
struct OpenEvent {
    std::string uid;
    std::string title;
    std::optional<std::int64_t> starts;
    bool skip = false;
    long nesting = 0;
};

// The line must hold a colon, which the caller checks: without one, value would be the whole line.
// Parameters are cut from the name, so "DTSTART;VALUE=DATE:20240115" is read as DTSTART with the
// value 20240115. A repeated UID, SUMMARY or DTSTART overwrites the earlier one.
void apply_property(OpenEvent& event, std::string_view line) {
    const size_t colon = line.find(':');
    const std::string_view name_part = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    const std::string_view name = name_part.substr(0, name_part.find(';'));
    if (name == "UID") {
        event.uid = std::string(value);
    } else if (name == "SUMMARY") {
        event.title = unescape_ics_text(value);
    } else if (name == "DTSTART") {
        // The named zone isn't looked up; reading the time in the machine's zone could give a
        // wrong instant, so the event is skipped.
        if (name_part.find("TZID=") != std::string_view::npos)
            event.skip = true;
        else
            event.starts = parse_ics_date(value);
    } else if (name == "STATUS") {
        if (value == "CANCELLED") event.skip = true;
    } else if (name == "RRULE" || name == "RDATE" || name == "EXDATE" || name == "RECURRENCE-ID") {
        event.skip = true;
    }
}

}  // namespace

std::string_view calendar_problem_text(CalendarProblem problem) {
    switch (problem) {
        case CalendarProblem::None:
            return "";
        case CalendarProblem::NotACalendar:
            return "Choose a valid .ics calendar export.";
        case CalendarProblem::IncompleteEvent:
            return "Calendar contains an incomplete event.";
        case CalendarProblem::TooManyEvents:
            return "Import at most 10,000 events at a time.";
    }
    return "";
}

std::vector<std::string> unfold_ics_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            // Only the one folding character goes: "SUMMARY:Quarterly re" and " view" make
            // "SUMMARY:Quarterly review". With no line before it, a continuation is dropped.
            if (!lines.empty()) lines.back().append(piece.substr(1));
        } else {
            lines.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string unescape_ics_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Both characters are consumed, so the second backslash of an escaped pair can't start an
        // escape of its own. A lone one at the end is kept.
        const char next = value[++i];
        out += (next == 'n' || next == 'N') ? ' ' : next;
    }
    return out;
}

std::optional<std::int64_t> parse_ics_date(std::string_view value) {
    if (!value.empty() && value.back() == 'Z') {
        const auto civil = read_civil(value.substr(0, value.size() - 1));
        // The length check refuses a date alone with a Z, such as "20240115Z", which read_civil
        // accepts once the Z is cut off.
        if (!civil || value.size() != 16) return std::nullopt;
        return utc_seconds(*civil);
    }
    const auto civil = read_civil(value);
    if (!civil) return std::nullopt;
    return local_seconds(*civil);
}

CalendarScan scan_ics_text(std::string_view text) {
    const std::vector<std::string> lines = unfold_ics_lines(text);
    bool begins = false, ends = false;
    for (const std::string& line : lines) {
        begins = begins || line == "BEGIN:VCALENDAR";
        ends = ends || line == "END:VCALENDAR";
    }
    CalendarScan scan;
    if (lines.empty() || !begins || !ends) {
        scan.problem = CalendarProblem::NotACalendar;
        return scan;
    }

    std::optional<OpenEvent> event;
    for (const std::string& line : lines) {
        if (line == "BEGIN:VEVENT") {
            event.emplace();
            continue;
        }
        if (!event) continue;
        // Comes before the general END: test, which would take this line for the end of an inner
        // block.
        if (line == "END:VEVENT") {
            if (event->skip || event->title.empty() || event->uid.empty() || !event->starts)
                ++scan.skipped;
            else
                scan.events.push_back(
                    {.id = std::move(event->uid), .title = std::move(event->title), .starts = *event->starts});
            event.reset();
            continue;
        }
        // An alarm can have a SUMMARY of its own, which would replace the event's title if inner
        // blocks were read.
        if (line.starts_with("BEGIN:")) {
            ++event->nesting;
            continue;
        }
        if (line.starts_with("END:")) {
            --event->nesting;
            continue;
        }
        if (event->nesting != 0 || line.find(':') == std::string::npos) continue;
        apply_property(*event, line);
    }
    if (event)
        scan.problem = CalendarProblem::IncompleteEvent;
    else if (scan.events.size() > CALENDAR_MAX_EVENTS)
        scan.problem = CalendarProblem::TooManyEvents;
    return scan;
}

}  // namespace vantoli
