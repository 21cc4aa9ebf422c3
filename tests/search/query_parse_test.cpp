// Reading a search query: date phrases against a fixed local time (also in
// zones whose clocks skip or repeat midnight), category and kind words, stop
// words and terms.
#include "search/query_parse.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "search/zone_scope.h"

namespace vantoli {
namespace {
namespace chr = std::chrono;
using testing::ZoneScope;

// Takes plain numbers and doesn't check that they form a real date, so a row must spell out an
// existing day.
chr::year_month_day ymd(int y, unsigned m, unsigned d) { return chr::year{y} / chr::month{m} / chr::day{d}; }

// Builds the fixed "now" handed to the parser. It holds wall-clock fields and no zone, so the
// instants worked out from it depend on the ZoneScope alive in the calling test.
LocalDateTime at(int y, unsigned m, unsigned d, int hour = 10) {
    return LocalDateTime{.date = ymd(y, m, d), .time = chr::hh_mm_ss<chr::seconds>{chr::hours{hour}}};
}

TEST(LocalMidnight, SkippedMidnightIsZeroAndRepeatedMidnightIsTheEarlierInstant) {
    struct Case {
        const char* zone;
        chr::year_month_day date;
        // Unix seconds of the day's first local 00:00, or 0 when the clocks jumped over it.
        int64_t expected;
    };
    // The values show the offsets. In Sao Paulo 3 November 2018 starts at 03:00 UTC and 5 November
    // at 02:00 UTC, so the two midnights lie 47 hours apart, not 48. Havana's first midnight on 4
    // November is 04:00 UTC; the repeated one comes an hour later and must not be returned.
    const Case cases[] = {
        {"UTC", ymd(2025, 3, 5), 1741132800},
        // Clocks went from 00:00 to 01:00.
        {"America/Sao_Paulo", ymd(2018, 11, 4), 0},
        {"America/Santiago", ymd(2023, 9, 3), 0},
        {"Africa/Cairo", ymd(2023, 4, 28), 0},
        {"Asia/Beirut", ymd(2019, 3, 31), 0},
        {"America/Havana", ymd(2018, 3, 11), 0},
        // The days around a change have their midnight at the new offset.
        {"America/Sao_Paulo", ymd(2018, 11, 5), 1541383200},
        {"America/Sao_Paulo", ymd(2018, 11, 3), 1541214000},
        // Clocks went from 00:00 back to 23:00 the day before: midnight once, after it.
        {"America/Sao_Paulo", ymd(2019, 2, 17), 1550372400},
        {"America/Santiago", ymd(2023, 4, 2), 1680408000},
        // Clocks went from 01:00 back to 00:00: midnight twice, the first one counts.
        {"America/Havana", ymd(2018, 11, 4), 1541304000},
    };
    for (const Case& c : cases) {
        // local_midnight takes only a date, so the zone has to be in force before the call. One
        // scope per row keeps each zone to its own case.
        ZoneScope zone(c.zone);
        // The trace names just zone and year, which several Sao Paulo rows share; the month and
        // day streamed after the check tell them apart.
        SCOPED_TRACE(fmt::format("{} {}", c.zone, static_cast<int>(c.date.year())));
        EXPECT_EQ(local_midnight(c.date), c.expected)
            << static_cast<unsigned>(c.date.month()) << "/" << static_cast<unsigned>(c.date.day());
    }
}

// A half-open range of local days: from is the first day inside, to the first day after. March
// 2025 is 1 March to 1 April. An empty side means no bound there.
struct Window {
    std::optional<chr::year_month_day> from;
    std::optional<chr::year_month_day> to;
};

struct ParseCase {
    const char* query;
    LocalDateTime now;
    std::vector<std::string> terms;
    std::vector<std::string> categories;
    std::vector<FileKind> kinds;
    Window window;
    // Lines in the order the parser gives them: date phrases first, then keyword labels in query
    // order, then all terms joined inside one pair of quotes.
    std::vector<std::string> interpreted;
};

// Must run while the caller's ZoneScope is alive, since both the parse and the expected bounds
// depend on the local zone. The checks are EXPECT, so one wrong field doesn't hide the others.
void expect_parse(const ParseCase& c) {
    SCOPED_TRACE(c.query);
    const ParsedQuery parsed = parse_search_query(c.query, c.now);
    EXPECT_EQ(parsed.terms, c.terms);
    EXPECT_EQ(parsed.categories, c.categories);
    EXPECT_EQ(parsed.kinds, c.kinds);
    EXPECT_EQ(parsed.interpreted, c.interpreted);
    // Turns an expected day into the instant the parser should report. A missing day stays nullopt
    // and doesn't become 0, because 0 already means a day without midnight.
    auto bound = [](const std::optional<chr::year_month_day>& date) -> std::optional<int64_t> {
        if (!date) return std::nullopt;
        return local_midnight(*date);
    };
    EXPECT_EQ(parsed.start, bound(c.window.from));
    EXPECT_EQ(parsed.end, bound(c.window.to));
}

TEST(ParseSearchQuery, ReadsDatePhrasesKeywordsAndTerms) {
    // Berlin moves its clocks on 30 March 2025, so "last month" spans 743 hours. A window computed
    // as 31 times 24 hours would miss its end.
    ZoneScope zone("Europe/Berlin");
    const LocalDateTime wednesday = at(2025, 4, 16);  // a Wednesday in April
    const LocalDateTime monday = at(2025, 4, 14);
    const LocalDateTime january = at(2025, 1, 10);
    const Window none{};
    // Ends at tomorrow's midnight, so files changed later than the 10:00 "now" still count as
    // today.
    const Window today{ymd(2025, 4, 16), ymd(2025, 4, 17)};
    // With several date phrases the windows aren't merged: "Yesterday and today" keeps only
    // today's window, yet both phrases are reported. "last 3 days" counts back from 16 April to
    // the 13th and has no end. "this month" stops after today, on the 17th, while "April" runs to
    // 1 May.
    const ParseCase cases[] = {
        {"", wednesday, {}, {}, {}, none, {}},
        {"find the files that I downloaded", wednesday, {}, {}, {}, none, {}},
        {"Invoices from ACME last month",
         wednesday,
         {"acme"},
         {"Invoice"},
         {},
         {ymd(2025, 3, 1), ymd(2025, 4, 1)},
         {"changed last month", "Invoices", "“acme”"}},
        {"Yesterday and today", wednesday, {}, {}, {}, today, {"changed yesterday", "changed today"}},
        {"yesterday", wednesday, {}, {}, {}, {ymd(2025, 4, 15), ymd(2025, 4, 16)}, {"changed yesterday"}},
        {"todays", wednesday, {"s"}, {}, {}, today, {"changed today", "“s”"}},
        {"this weekend",
         wednesday,
         {"end"},
         {},
         {},
         {ymd(2025, 4, 14), ymd(2025, 4, 17)},
         {"changed this week", "“end”"}},
        {"last week", wednesday, {}, {}, {}, {ymd(2025, 4, 7), ymd(2025, 4, 14)}, {"changed last week"}},
        {"this month", wednesday, {}, {}, {}, {ymd(2025, 4, 1), ymd(2025, 4, 17)}, {"changed this month"}},
        {"last year", wednesday, {}, {}, {}, {ymd(2024, 1, 1), ymd(2025, 1, 1)}, {"changed last year"}},
        {"march this year",
         wednesday,
         {"march"},
         {},
         {},
         {ymd(2025, 1, 1), ymd(2025, 4, 17)},
         {"changed this year", "“march”"}},
        {"last 3 days this week",
         wednesday,
         {},
         {},
         {},
         {ymd(2025, 4, 13), std::nullopt},
         {"changed this week", "changed in the last 3 days"}},
        {"last 3 days past 5 days",
         wednesday,
         {"past", "days"},
         {},
         {},
         {ymd(2025, 4, 13), std::nullopt},
         {"changed in the last 3 days", "“past days”"}},
        {"past 007 days", wednesday, {}, {}, {}, {ymd(2025, 4, 9), std::nullopt}, {"changed in the last 7 days"}},
        {"last 1 day", wednesday, {}, {}, {}, {ymd(2025, 4, 15), std::nullopt}, {"changed in the last day"}},
        {"last 1000 days", wednesday, {"last", "1000", "days"}, {}, {}, none, {"“last 1000 days”"}},
        {"past week", wednesday, {"past", "week"}, {}, {}, none, {"“past week”"}},
        {"may", wednesday, {"may"}, {}, {}, none, {"“may”"}},
        {"may 2024", wednesday, {}, {}, {}, {ymd(2024, 5, 1), ymd(2024, 6, 1)}, {"changed in May 2024"}},
        {"mayday", wednesday, {"mayday"}, {}, {}, none, {"“mayday”"}},
        {"may june", wednesday, {"may", "june"}, {}, {}, none, {"“may june”"}},
        {"dec 2023", wednesday, {}, {}, {}, {ymd(2023, 12, 1), ymd(2024, 1, 1)}, {"changed in December 2023"}},
        // A month later in the year than today's is last year's; this month is this year's.
        {"june", wednesday, {}, {}, {}, {ymd(2024, 6, 1), ymd(2024, 7, 1)}, {"changed in June 2024"}},
        {"April", wednesday, {}, {}, {}, {ymd(2025, 4, 1), ymd(2025, 5, 1)}, {"changed in April 2025"}},
        {"sept receipts",
         wednesday,
         {},
         {"Receipt"},
         {},
         {ymd(2024, 9, 1), ymd(2024, 10, 1)},
         {"changed in September 2024", "Receipts"}},
        {"cv bills pdf", wednesday, {}, {"Resume", "Invoice"}, {FileKind::Pdf}, none, {"Resumes", "Invoices", "PDFs"}},
        {"invoice invoices", wednesday, {}, {"Invoice"}, {}, none, {"Invoices"}},
        {"deck tickets", wednesday, {}, {"Travel"}, {FileKind::Presentation}, none, {"Presentations", "Travels"}},
        {"acme acme", wednesday, {"acme", "acme"}, {}, {}, none, {"“acme acme”"}},
        {"report_2024-03 v7", wednesday, {"report", "2024", "v7"}, {}, {}, none, {"“report 2024 v7”"}},
        {"ÉCOLE d'été", wednesday, {"école", "d", "été"}, {}, {}, none, {"“école d été”"}},
        // On a Monday this week is today, last week the seven days before.
        {"this week", monday, {}, {}, {}, {ymd(2025, 4, 14), ymd(2025, 4, 15)}, {"changed this week"}},
        {"last week", monday, {}, {}, {}, {ymd(2025, 4, 7), ymd(2025, 4, 14)}, {"changed last week"}},
        // In January last month is December of the year before.
        {"last month", january, {}, {}, {}, {ymd(2024, 12, 1), ymd(2025, 1, 1)}, {"changed last month"}},
    };
    for (const ParseCase& c : cases) expect_parse(c);
}

TEST(ParseSearchQuery, ABoundOnADayWithoutMidnightIsZero) {
    ZoneScope zone("America/Sao_Paulo");
    const LocalDateTime monday = at(2018, 11, 5);  // the day after clocks skipped 00:00
    struct Case {
        const char* query;
        // 0 and nullopt are different results here: a bound on a skipped midnight against no bound
        // at all.
        std::optional<int64_t> start, end;
    };
    // Yesterday is 4 November, which has no 00:00, so its start is 0 while its end is the real
    // midnight of the 5th. "last week" runs from 29 October to 5 November and lasts 167 hours
    // because of the skipped one.
    const Case cases[] = {
        {"yesterday", 0, 1541383200},          {"today", 1541383200, 1541469600},
        {"last week", 1540782000, 1541383200}, {"november 2018", 1541041200, 1543629600},
        {"last 1 days", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Compared with literal instants instead of through expect_parse, whose expected bounds
        // come from local_midnight itself.
        const ParsedQuery parsed = parse_search_query(c.query, monday);
        EXPECT_EQ(parsed.start, c.start);
        EXPECT_EQ(parsed.end, c.end);
    }
}

TEST(SearchKeywords, EveryRowReadsAsItsLabelAndTheAskBoxFindsItsWords) {
    // A new keyword row has to be added to this count and, at its place in the table, to the label
    // list below.
    ASSERT_EQ(search_keywords().size(), 17u);
    // The lookup returns a pointer that is null for an unknown word, so these two lines rely on
    // both words being in the table.
    EXPECT_EQ(find_search_keyword("excel")->kind, FileKind::Spreadsheet);
    EXPECT_EQ(find_search_keyword("boarding")->category, "Travel");
    EXPECT_EQ(find_search_keyword("Invoices"), nullptr);  // words are compared lower-cased by the caller
    EXPECT_EQ(find_search_keyword(""), nullptr);
    std::vector<std::string> lines;
    for (const SearchKeyword& row : search_keywords()) lines.push_back(row.interpreted_line());
    // Compares order as well as content, so moving a row in the table fails here too.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Screenshots", "Invoices", "Receipts", "Statements", "Payslips", "Contracts",
                                        "Proposals", "Resumes", "Travels", "Photos", "Images", "PDFs", "Spreadsheets",
                                        "Presentations", "Videos", "Installers", "Archives"}));
}

}  // namespace
}  // namespace vantoli
