// Calendar import: hand-written exports in the shapes common programs write
// (UTC, floating local and all-day starts, folded lines, alarms, recurring
// series, named zones) with the events each yields; the malformed and
// oversized files that must be refused; a FIFO and a socket that must not
// block, and a mail that is no calendar; and the all-or-nothing write.
#include "lifeadmin/calendar_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/refusal.h"
#include "engine/store_fixture.h"
#include "search/zone_scope.h"

namespace vantoli {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of CalendarEvent. Moved into the unnamed namespace below, it would not be found, and a failed
// match would no longer show the id, title and start this way.
void PrintTo(const CalendarEvent& e, std::ostream* out) {
    *out << "{" << e.id << " | " << e.title << " | " << e.starts << "}";
}

namespace {
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::write_file;

// CR LF line ends, as RFC 5545 asks and most exporters write.
std::string crlf(std::vector<std::string> lines) {
    // The last line gets its CR LF too, so the text ends as a complete file. A string given with a
    // leading space becomes a continuation of the line before it, which is how the folded cases
    // are written.
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// The events are listed in file order, and skipped counts those passed over. The two need not add
// up to the number of BEGIN:VEVENT lines: an event that is replaced before its END counts in
// neither, so the case with three such lines expects two events and none skipped.
struct FileCase {
    const char* name;
    std::string text;
    std::vector<CalendarEvent> events;
    std::uint64_t skipped;
};

// The expected numbers of the local starts hold only in this zone. Berlin is one hour ahead of UTC
// in winter, so 02:00 on 19 January 1998 is 01:00 UTC, or 885171600, and the all-day event of 2
// November 1997 starts at 23:00 UTC the day before, or 878425200. The gap and overlap cases also
// need a zone that changes its clocks.
class CalendarFiles : public ::testing::Test {
protected:
    // Local times are read in a zone with daylight saving.
    testing::ZoneScope m_zone{"Europe/Berlin"};
};

// Unfolding removes the line break and exactly one space: " review" joins to "Quarterlyreview",
// while "  review" keeps its second space and gives "Quarterly review". The alarm's own SUMMARY
// must not replace that of the event around it. In the escaped titles the file holds a backslash
// before the comma and the n; the comma stays, the n becomes a space, and a lone backslash at the
// end is kept.
TEST_F(CalendarFiles, EachExportYieldsItsEvents) {
    // Of the fourteen events in the case of skipped ones, just the last is kept. The clock in
    // Berlin has no 02:30 on 31 March 2024 and has it twice on 27 October 2024, so neither start
    // names one moment. 03:00 on that October day comes once, as 02:00 UTC, or 1729994400. A
    // readable DTSTART followed by a bad one does not save its event, and a later STATUS in lower
    // case does not cancel one.
    const FileCase cases[] = {
        {"RFC 5545 3.6.1 party in UTC",
         crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//hacksw/handcal//NONSGML v1.0//EN", "BEGIN:VEVENT",
               "UID:19970610T172345Z-AF23B2@example.com", "DTSTAMP:19970610T172345Z", "DTSTART:19970714T170000Z",
               "DTEND:19970715T040000Z", "SUMMARY:Bastille Day Party", "END:VEVENT", "END:VCALENDAR"}),
         {{"19970610T172345Z-AF23B2@example.com", "Bastille Day Party", 868899600}},
         0},
        {"all-day event at local midnight, floating local time, and a yearly series skipped",
         crlf({"BEGIN:VCALENDAR",
               "PRODID:-//Example Corp.//CalDAV Client//EN",
               "BEGIN:VEVENT",
               "UID:allday-1",
               "DTSTART;VALUE=DATE:19971102",
               "SUMMARY:Our Blissful Anniversary",
               "TRANSP:TRANSPARENT",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:floating-1",
               "DTSTART:19980119T020000",
               "SUMMARY:Floating start",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:19970901T130000Z-123403@example.com",
               "DTSTART;VALUE=DATE:19971102",
               "SUMMARY:Yearly",
               "RRULE:FREQ=YEARLY",
               "END:VEVENT",
               "END:VCALENDAR"}),
         {{"allday-1", "Our Blissful Anniversary", 878425200}, {"floating-1", "Floating start", 885171600}},
         1},
        {"folded lines, escapes, parameters and an alarm's summary",
         crlf({"BEGIN:VCALENDAR",
               "BEGIN:VEVENT",
               "UID:fold-1",
               "DTSTART:20240115T090000Z",
               "SUMMARY:Quarterly",
               " review",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:fold-2",
               "DTSTART:20240115T090000Z",
               "SUMMARY:Quarterly",
               "  review",
               "BEGIN:VALARM",
               "ACTION:DISPLAY",
               "SUMMARY:Alarm text",
               "TRIGGER:-PT15M",
               "END:VALARM",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:esc-1",
               "DTSTART:20240115T090000Z",
               "SUMMARY;LANGUAGE=en:Budget\\, Q3\\nreview",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:esc-2",
               "DTSTART:20240115T090000Z",
               "SUMMARY:ends with \\",
               "END:VEVENT",
               "END:VCALENDAR"}),
         {{"fold-1", "Quarterlyreview", 1705309200},
          {"fold-2", "Quarterly review", 1705309200},
          {"esc-1", "Budget, Q3 review", 1705309200},
          {"esc-2", "ends with \\", 1705309200}},
         0},
        {"skipped: named zone, cancelled, recurrence pieces, unreadable starts, lower-case names",
         crlf({"BEGIN:VCALENDAR",
               "BEGIN:VEVENT",
               "UID:tz",
               "DTSTART;TZID=Europe/Paris:20240115T090000",
               "SUMMARY:Zoned",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:cancelled",
               "DTSTART:20240115T090000Z",
               "SUMMARY:Off",
               "STATUS:CANCELLED",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:rdate",
               "DTSTART:20240115T090000Z",
               "SUMMARY:R",
               "RDATE:20240116T090000Z",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:exdate",
               "DTSTART:20240115T090000Z",
               "SUMMARY:E",
               "EXDATE:20240116T090000Z",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:recid",
               "RECURRENCE-ID:20240116T090000Z",
               "DTSTART:20240115T090000Z",
               "SUMMARY:X",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:nosecs",
               "DTSTART:20240115T0900Z",
               "SUMMARY:S",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:dashes",
               "DTSTART:2024-01-15",
               "SUMMARY:S",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:lowz",
               "DTSTART:20240115T090000z",
               "SUMMARY:S",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "uid:lower",
               "DTSTART:20240115T090000Z",
               "SUMMARY:S",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:notitle",
               "DTSTART:20240115T090000Z",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:twice",
               "DTSTART:20240115T090000Z",
               "DTSTART:bad",
               "SUMMARY:S",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:gap",
               "DTSTART:20240331T023000",
               "SUMMARY:In the spring gap",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:overlap",
               "DTSTART:20241027T023000",
               "SUMMARY:In the autumn overlap",
               "END:VEVENT",
               "BEGIN:VEVENT",
               "UID:tentative",
               "DTSTART:20241027T030000",
               "SUMMARY:Kept",
               "STATUS:TENTATIVE",
               "STATUS:cancelled",
               "END:VEVENT",
               "END:VCALENDAR"}),
         {{"tentative", "Kept", 1729994400}},
         13},
        {"LF ends, calendar lines reversed, events outside them, an opened event replaced",
         "END:VCALENDAR\nBEGIN:VEVENT\nUID:before\nDTSTART:20240115T090000Z\nSUMMARY:Outside\nEND:VEVENT\n"
         "BEGIN:VEVENT\nUID:dropped\nBEGIN:VEVENT\nUID:second\nDTSTART:20240115T090000Z\nSUMMARY:Second\n"
         "END:VEVENT\nBEGIN:VCALENDAR\n",
         {{"before", "Outside", 1705309200}, {"second", "Second", 1705309200}},
         0},
        {"an unmatched END: hides the rest of the event",
         crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:hidden", "END:VALARM", "DTSTART:20240115T090000Z", "SUMMARY:S",
               "END:VEVENT", "END:VCALENDAR"}),
         {},
         1},
        {"a calendar without events", crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "END:VCALENDAR"}), {}, 0},
    };
    // The cases share nothing but the zone, so a new one can go anywhere in the table.
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto scan = scan_calendar(c.text);
        // An assertion here ends the whole test, so the cases after a refused file are not run; a
        // wrong list or count below lets the loop go on.
        ASSERT_TRUE(scan) << scan.error().full();
        // The order is compared as well as the contents, so events have to come out in the order
        // the file gives them.
        EXPECT_THAT(scan->events, ElementsAreArray(c.events));
        // The event with an unmatched END line loses its start and title but is still closed by
        // its own END:VEVENT, so it is counted here instead of making the file incomplete.
        EXPECT_EQ(scan->skipped, c.skipped);
    }
}

// A plain test without the Berlin fixture, so that the zone set here is the one in force. The same
// local time that was skipped in Berlin's spring gap has a value here.
TEST(CalendarDates, AZoneWithoutDaylightSavingReadsEveryLocalTime) {
    testing::ZoneScope zone("UTC");
    // 15 January 2024 is day 19737 after the epoch: 19737 * 86400 is 1705276800, the value of the
    // bare date below, and nine hours add 32400.
    EXPECT_EQ(parse_ics_date("20240115T090000"), 1705309200);
    EXPECT_EQ(parse_ics_date("20240115"), 1705276800);
    EXPECT_EQ(parse_ics_date("20240331T023000"), 1711852200);
    // A day or an hour out of range gives no value. It is not carried over, which would turn 30
    // February into 1 March.
    EXPECT_EQ(parse_ics_date("20240230"), std::nullopt);
    EXPECT_EQ(parse_ics_date("20240115T250000"), std::nullopt);
}

// These files are refused as a whole, unlike those above whose unusable events are skipped and
// counted. Even a complete first event does not rescue a file whose second one is never closed.
TEST_F(CalendarFiles, MalformedFilesAreRefused) {
    std::string events;
    // One event more than the limit of 10,000, each with its own id, so that no merging of equal
    // ids could bring the number down.
    for (int i = 0; i < 10'001; ++i)
        events += "BEGIN:VEVENT\nUID:e" + std::to_string(i) + "\nDTSTART:20240115T090000Z\nSUMMARY:S\nEND:VEVENT\n";
    // The byte-order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows: written together, the B and E of BEGIN would become part of the last escape.
    // The mark sits on the only BEGIN:VCALENDAR line, which is then not recognized.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "Choose a valid .ics calendar export."},
        {"byte-order mark before the only BEGIN",
         "\xEF\xBB\xBF"
         "BEGIN:VCALENDAR\nEND:VCALENDAR\n",
         "Choose a valid .ics calendar export."},
        {"lower case", "begin:vcalendar\nend:vcalendar\n", "Choose a valid .ics calendar export."},
        {"no END:VCALENDAR", "BEGIN:VCALENDAR\n", "Choose a valid .ics calendar export."},
        {"event never closed",
         "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nDTSTART:20240115T090000Z\nSUMMARY:S\nEND:VEVENT\nBEGIN:VEVENT\n"
         "UID:b\nEND:VCALENDAR\n",
         "Calendar contains an incomplete event."},
        {"10,001 events", "BEGIN:VCALENDAR\n" + events + "END:VCALENDAR\n", "Import at most 10,000 events at a time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scan = scan_calendar(c.text);
        ASSERT_FALSE(scan);
        // The whole message is compared, so rewording one in the scanner needs the same change
        // here.
        EXPECT_EQ(scan.error().full(), c.error);
    }
    // 10,000 kept events, plus skipped ones, are allowed.
    const size_t last = events.rfind("BEGIN:VEVENT");
    // Cutting at the last BEGIN:VEVENT leaves 10,000 events, and the recurring one added makes
    // 10,001 in the file. It passes because the limit counts kept events, not skipped ones.
    const std::string allowed = "BEGIN:VCALENDAR\n" + events.substr(0, last) +
                                "BEGIN:VEVENT\nUID:r\nRRULE:FREQ=DAILY\nEND:VEVENT\nEND:VCALENDAR\n";
    auto scan = scan_calendar(allowed);
    ASSERT_TRUE(scan) << scan.error().full();
    EXPECT_EQ(scan->events.size(), 10'000u);
    EXPECT_EQ(scan->skipped, 1u);
}

// The temporary home serves the tests of reading a file, and the database beside it those of
// writing the events.
class CalendarReading : public testing::StoreTest {};

TEST_F(CalendarReading, OnlyARegularFileWithinTheLimitIsRead) {
    const std::string head = "BEGIN:VCALENDAR\nEND:VCALENDAR\n";
    // The filler brings the file to exactly CALENDAR_MAX_BYTES, the largest size accepted; the
    // next file has one byte more. Both begin with the same valid calendar, so the size alone
    // decides between them.
    write_file(home() / "exact.ics", head + std::string(CALENDAR_MAX_BYTES - head.size(), 'x'));
    write_file(home() / "over.ics", head + std::string(CALENDAR_MAX_BYTES + 1 - head.size(), 'x'));
    // The limit falls inside the last character: the size is what is wrong.
    write_file(home() / "over-cut.ics", head + std::string(CALENDAR_MAX_BYTES - head.size(), 'x') + "\xC3\xA9");
    // Too large and not UTF-8: the encoding is named first.
    write_file(home() / "over-latin1.ics", "Caf\xE9\n" + head + std::string(CALENDAR_MAX_BYTES, 'x'));
    // In UTF-8 the byte E9 opens a sequence of three bytes, and the line end after it cannot
    // continue one, so the text is not valid UTF-8.
    write_file(home() / "latin1.ics", "BEGIN:VCALENDAR\nSUMMARY:Caf\xE9\nEND:VCALENDAR\n");
    // The length is given because the text holds zero bytes, at the first of which a plain literal
    // would end. The literal is split so that the B is not read as another digit of the escape
    // before it.
    write_file(home() / "utf16.ics", std::string("\xFF\xFE"
                                                 "B\0E\0",
                                                 6));
    // An Outlook message: an OLE compound file, binary from its first byte.
    write_file(home() / "invite.msg", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10));
    // Checked because without the FIFO the case below would meet a path with nothing there and get
    // a different message.
    ASSERT_EQ(::mkfifo((home() / "pipe.ics").c_str(), 0600), 0);
    std::filesystem::create_directory(home() / "folder.ics");
    // A socket can't even be opened for reading.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed at the start, since the copy below writes no terminator of its own: the zero byte
    // after the path comes from here.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (home() / "socket.ics").native();
    // sun_path is a short fixed array, about a hundred bytes, so a long temporary folder could
    // overflow it. The comparison is strict to leave room for the zero byte.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding is what creates the socket's entry in the folder; no listen call is needed for the
    // path to be there.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    auto exact = read_calendar_file(home() / "exact.ics");
    ASSERT_TRUE(exact) << exact.error().full();
    // Nothing is cut off at the limit: the text comes back in its full length.
    EXPECT_EQ(exact->size(), CALENDAR_MAX_BYTES);
    const struct {
        const char* file;
        const char* error;
    } refused[] = {
        {"over.ics", "Calendar file is too large (maximum 2 MB)."},
        {"over-cut.ics", "Calendar file is too large (maximum 2 MB)."},
        {"over-latin1.ics", "Choose a valid .ics calendar export."},
        {"latin1.ics", "Choose a valid .ics calendar export."},
        {"utf16.ics", "Choose a valid .ics calendar export."},
        {"invite.msg", "Choose a valid .ics calendar export."},
        {"missing.ics", "That file isn't there anymore."},
        {"folder.ics", "That isn't a file. Choose a .ics calendar export."},
        // Nothing writes to the FIFO: reading it would wait for ever.
        {"pipe.ics", "That isn't a file. Choose a .ics calendar export."},
        {"socket.ics", "That isn't a file. Choose a .ics calendar export."},
    };
    // Each file is refused for its own reason, and the order of the checks shows in the messages:
    // what is not a regular file is named as such before its contents matter.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        auto text = read_calendar_file(home() / c.file);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().full(), c.error);
        // The message alone would not show this: the error must also be of the kind that
        // is_refusal recognizes.
        EXPECT_TRUE(is_refusal(text.error())) << "the user's file, not a fault";
    }
    ::close(listening);
}

// Covers both halves of the rule: the same file imported twice leaves one row for each id, and a
// file that fails partway leaves the table as it was.
TEST_F(CalendarReading, AnImportIsWrittenWholeOrNotAtAll) {
    const std::string file =
        crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:a", "DTSTART:20240115T090000Z", "SUMMARY:First", "END:VEVENT",
              "BEGIN:VEVENT", "UID:a", "DTSTART:20240116T090000Z", "SUMMARY:Again", "END:VEVENT", "BEGIN:VEVENT",
              "UID:b", "DTSTART:20240117T090000Z", "SUMMARY:Other", "END:VEVENT", "END:VCALENDAR"});
    // This id is not in the file, so the row shows that an import adds to the table and does not
    // empty it first.
    exec("INSERT INTO context_events (id, title, starts) VALUES ('old', 'Earlier import', 5)");
    // The second round meets the rows of the first and must replace them: both rounds report the
    // same counts, and the table has no duplicates after them.
    for (int round = 0; round < 2; ++round) {
        auto result = import_calendar_text(db(), file);
        ASSERT_TRUE(result) << result.error().full();
        EXPECT_EQ(result->imported, 3u);  // both events of id a count
        EXPECT_EQ(result->skipped, 0u);
    }
    // Three events were counted but they make two rows, as the later event of id a replaces the
    // earlier one. Its start of 1705395600 is one day, 86400 seconds, after that of the first.
    EXPECT_THAT(column("SELECT id || ' ' || title || ' ' || starts FROM context_events ORDER BY id"),
                ElementsAre("a Again 1705395600", "b Other 1705482000", "old Earlier import 5"));

    // A failing write in the middle keeps nothing of the file.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON context_events WHEN NEW.id = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The good event comes first on purpose, so that the failure can strike after it was written.
    // ABORT in SQLite undoes the failing statement alone, so the earlier row goes only if the
    // import rolls back its transaction.
    const std::string failing =
        crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:new", "DTSTART:20240115T090000Z", "SUMMARY:New", "END:VEVENT",
              "BEGIN:VEVENT", "UID:bad", "DTSTART:20240115T090000Z", "SUMMARY:Bad", "END:VEVENT", "END:VCALENDAR"});
    auto result = import_calendar_text(db(), failing);
    ASSERT_FALSE(result);
    // The trigger's own text has to reach the caller within the error.
    EXPECT_THAT(result.error().full(), ::testing::HasSubstr("refused"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM context_events WHERE id = 'new'"), 0);
    // The three rows left by the first half, a, b and old, are still there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM context_events"), 3);
}

}  // namespace
}  // namespace vantoli
