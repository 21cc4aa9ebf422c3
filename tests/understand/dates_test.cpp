/*
 * Pins down which date is picked out of a document's text, and how month names and digit strings
 * become a date. Small tables pair a text with the date it must give, or with none, and go through
 * check(), which calls date_in_text() with a fixed year. Three larger tests build their texts from
 * labels, layouts, separators and written forms, try each as laid out and single spaced, and
 * gather the mismatches into one report. The tests share constants and helpers but no changing
 * state, so they can run in any order.
 */
#include "understand/dates.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/bill_table.h"

namespace vantoli {
namespace {

using std::chrono::year_month_day;
using testing::bill_table::single_spaced;
using testing::bill_table::with;
using testing::bill_table::written_forms;

// Passed in place of the current year, so the results do not change with the clock. It also sets
// the upper limit of the accepted years: with 2026, a date in 2027 is taken and one in 2028 is
// refused.
constexpr int32_t THIS_YEAR = 2026;

// Returns an optional so that it compares directly with what date_in_text() and make_date() give,
// and can stand beside std::nullopt in a table. The result always holds a value, even for a day
// the calendar lacks, because year_month_day does not check its parts when built.
std::optional<year_month_day> ymd(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// One row of a table: the text to read and the date it must give. The text is a std::string
// because some rows join a shared piece to their own, and one holds a byte that is not valid
// UTF-8.
struct DateCase {
    const char* name;
    std::string text;
    // Empty means that no form at all may find a date in the text, not just the form the test is
    // about.
    std::optional<year_month_day> date;
};

// ASSERT_EQ leaves only this function when it fails, so the caller's loop still runs its remaining
// rows; the trace tells which row failed. The assertion also makes sure that both optionals hold a
// value, or neither does, before they are dereferenced.
void check(const DateCase& c) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    auto found = date_in_text(c.text, THIS_YEAR);
    ASSERT_EQ(found.has_value(), c.date.has_value());
    if (found) {
        EXPECT_EQ(*found, *c.date);
    }
}

// The month and day need two digits here, while the separator may be absent or differ between the
// two places. A letter or underscore may touch the date but a digit may not: "x2024-03-15" is read
// and "ref12024-03-15" is not. Rows that expect nothing also guard the later forms: "2024-3-15"
// must not come back from the day-first form as 24-3-15.
TEST(DatesInText, YearFirst) {
    const DateCase cases[] = {
        {"hyphens", "Invoice 2024-03-15", ymd(2024, 3, 15)},
        {"no separators", "Invoice 20240315", ymd(2024, 3, 15)},
        {"underscores", "scan_2024_03_15", ymd(2024, 3, 15)},
        {"dots", "2024.03.15", ymd(2024, 3, 15)},
        {"slashes", "2024/03/15", ymd(2024, 3, 15)},
        {"one space", "2024 03 15", ymd(2024, 3, 15)},
        {"mixed separators", "2024-03_15", ymd(2024, 3, 15)},
        {"one-digit month", "2024-3-15", std::nullopt},
        {"first match before 1990 ends this form", "report 1985-06-01 copy 2024-01-15", std::nullopt},
        {"not a calendar day", "2024-02-30", std::nullopt},
        {"leap day", "2024-02-29", ymd(2024, 2, 29)},
        {"leap day of a common year", "2023-02-29", std::nullopt},
        {"digit before the year", "ref12024-03-15", std::nullopt},
        {"digit after the day", "2024-03-151", std::nullopt},
        {"at the very end", "x2024-03-15", ymd(2024, 3, 15)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// Unlike the year-first form, this one takes one-digit days and months but no spaces as
// separators. The day is read before the month when both readings are possible, so "03/04/2024" is
// 3 April. April has 30 days, so "31/04/2024" gives nothing rather than rolling over to 1 May.
TEST(DatesInText, DayFirst) {
    const DateCase cases[] = {
        {"dots", "scan_15.03.2024", ymd(2024, 3, 15)},
        {"one-digit month", "15-3-2024", ymd(2024, 3, 15)},
        {"one-digit day and month", "5/3/2024", ymd(2024, 3, 5)},
        {"day before month", "03/04/2024", ymd(2024, 4, 3)},
        {"spaces are no separator here", "15 03 2024", std::nullopt},
        {"31 April", "31/04/2024", std::nullopt},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// Both orders are covered, day before month and month before day, with full names, short names,
// ordinals, dots, commas and any mix of capitals. A day the month lacks is refused: 30 February
// gives nothing, even though its words and digits match.
TEST(DatesInText, MonthNames) {
    const DateCase cases[] = {
        {"ordinal and full name", "1st March 2024", ymd(2024, 3, 1)},
        {"abbreviation with a dot", "1 Mar. 2024", ymd(2024, 3, 1)},
        {"hyphens", "01-mar-2024", ymd(2024, 3, 1)},
        {"capitals and a comma", "1 MARCH, 2024", ymd(2024, 3, 1)},
        {"month first", "March 15, 2024", ymd(2024, 3, 15)},
        {"sept", "Sept 3 2024", ymd(2024, 9, 3)},
        {"abbreviation, ordinal, comma", "sep. 3rd, 2024", ymd(2024, 9, 3)},
        {"on a document line", "Invoice date: 15th March 2024 Due", ymd(2024, 3, 15)},
        {"not a day of that month", "30 February 2024", std::nullopt},
        // The first match of pattern 3 fails; pattern 4 then reads the text anew.
        {"day-first fails, month-first succeeds", "31 Feb 2024 and Mar 2 2024", ymd(2024, 3, 2)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// The form decides, not the place in the text. "March 15, 2024 paid 02/01/2023" gives 2 January
// 2023, since the day-first form is tried before month names. A form whose match is refused hands
// over to the next one: 1985 is before 1990, so the later 15.03.2024 is taken.
TEST(DatesInText, FormsAreTriedInOrder) {
    const DateCase cases[] = {
        {"year first beats an earlier day-first date", "15.03.2023 then 2024-01-02", ymd(2024, 1, 2)},
        {"day first beats an earlier month name", "March 15, 2024 paid 02/01/2023", ymd(2023, 1, 2)},
        {"year-first failure falls through", "1985-06-01 and 15.03.2024", ymd(2024, 3, 15)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// A reference number can read as a date ("DT-2026-0311"): a date after a
// label naming the document's own date comes first; without one, the forms
// are tried in their order over the whole text.
TEST(DatesInText, LabelledDatesBeatReferenceNumbers) {
    // The reference numbers used with this text read as 12 September 2026, the same month and year
    // as the labelled date. Only the day, 29 or 12, tells which of the two was taken. A labelled
    // date that is refused counts as absent: 2029 is past 2027, so the row with that year expects
    // the reference's date.
    const std::string labelled = "Invoice date: 29 September 2026\n";
    const DateCase cases[] = {
        {"year-month-day in an invoice number", labelled + "Invoice no. INV-2026-0912", ymd(2026, 9, 29)},
        {"the reference first", "Invoice No. DT-2026-0311 Invoice date 14 March 2026", ymd(2026, 3, 14)},
        {"glued to letters", "Invoice no. INV20260912 " + labelled, ymd(2026, 9, 29)},
        {"date of issue, day first", "Ref 2026-0311. Date of issue: 14/03/2026", ymd(2026, 3, 14)},
        {"dated, month first", "Order 2026-0311 dated March 14, 2026", ymd(2026, 3, 14)},
        {"statement date, year first", "Account 2025-1101 Statement date 2026-11-30", ymd(2026, 11, 30)},
        {"a label without a date is passed over", "Invoice date Due date Invoice no. INV-2026-0912", ymd(2026, 9, 12)},
        {"the first label with a date", "Order date: soon. Invoice date 14 March 2026", ymd(2026, 3, 14)},
        {"a labelled date out of range", "Invoice date 14 March 2029 INV-2026-0912", ymd(2026, 9, 12)},
        {"a due date is no label of the document's date", "Due date 28 March 2026 INV-2026-0912", ymd(2026, 9, 12)},
        {"updated is not dated", "updated 14 March 2026 INV-2026-0912", ymd(2026, 9, 12)},
        {"no label: a reference still reads as a date", "Invoice no. INV-2026-0912 29 September 2026",
         ymd(2026, 9, 12)},
        {"the labelled date alone", labelled, ymd(2026, 9, 29)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// The document's own date under each of its labels, wherever the label
// stands, in each written form, beside a reference number shaped like a date
// and another date of the document: always 14 March 2026.
TEST(DatesInText, TheLabelledDateWinsInEveryLayout) {
    // The labels differ in case, word order and language, and some contain others: "Date" is part
    // of "Statement date" and "Dated". A change to how one label is matched can therefore alter
    // the result for another.
    constexpr std::string_view LABELS[] = {
        "Invoice date", "Invoice Date",   "Date",      "DATE",      "Issue date",    "Date of issue",  "Dated",
        "Datum",        "Statement date", "Tax point", "Bill date", "Document date", "Rechnungsdatum", "Date issued"};
    // One way of writing a date, applied to both the document's date and its due date, so that the
    // form gives no hint which is which.
    struct Written {
        std::string_view date, due;
    };
    // The weekday and the two-digit year, as in "14/03/26", are forms that the tables for
    // unlabelled text above do not cover.
    constexpr Written FORMS[] = {
        {"14 March 2026", "28 March 2026"},
        {"14/03/2026", "28/03/2026"},
        {"2026-03-14", "2026-03-28"},
        {"March 14, 2026", "March 28, 2026"},
        {"14.03.2026", "28.03.2026"},
        {"14-Mar-2026", "28-Mar-2026"},
        {"14th March 2026", "28th March 2026"},
        {"Mar 14 2026", "Mar 28 2026"},
        {"Saturday, 14 March 2026", "Saturday, 28 March 2026"},
        {"14/03/26", "28/03/26"},
    };
    // Each of these can read as 11 March 2026, for example 2026, 03 and 11 out of "TW-2026-0311".
    // With the due date on the 28th, the day alone shows what was wrongly taken: 11 is the
    // reference, 28 the due date.
    constexpr std::string_view REFERENCES[] = {"TW-2026-0311",  "INV-20260311", "INV20260311",  "2026-0311",
                                               "DT-2026-03-11", "20260311",     "No. 2026/0311"};
    // {label}, {date}, {due} and {ref} stand for the document's values.
    struct Layout {
        std::string_view name, text;
    };
    // In the column layouts the label and its value are on different lines, with other headings
    // and values between them, so the nearest date is not enough. In "second date column" the due
    // date and the reference both come before the date wanted, and the heading's place among the
    // others must decide.
    constexpr Layout LAYOUTS[] = {
        {"same line", "INVOICE {ref}\nHollin Works Ltd\n{label} {date}\nDue date {due}\nTotal £120.00"},
        {"after a colon", "INVOICE {ref}\nHollin Works Ltd\n{label}: {date}\nPayment due {due}"},
        {"after a colon, on the next line", "INVOICE {ref}\nHollin Works Ltd\n{label}:\n{date}\nDue date:\n{due}"},
        {"column header, first date column",
         "Hollin Works Ltd\nInvoice no.     {label}     Due date\n{ref}     {date}     {due}\nTotal £120.00"},
        {"column header, second date column",
         "Hollin Works Ltd\nDue     Invoice no.     {label}     Amount\n{due}     {ref}     {date}     £120.00"},
        {"column header, last column", "Hollin Works Ltd\nInvoice no.   {label}\n{ref}   {date}\nThank you"},
        {"column header with a colon", "Hollin Works Ltd\nCustomer ID:   {label}:   Due:\n7731   {date}   {due}"},
    };
    std::vector<std::string> failures;
    size_t tried = 0;
    // Every combination is tried: 7 layouts, 14 labels, 10 forms and 7 references make 6860 texts,
    // and two renderings of each make 13720 calls. Mismatches are collected instead of asserted
    // one by one, so that a broken rule gives one report and not thousands.
    for (const Layout& layout : LAYOUTS)
        for (std::string_view label : LABELS)
            for (const Written& form : FORMS)
                for (std::string_view reference : REFERENCES) {
                    // The layout is copied into a string first, because the table's views are
                    // constant and each round needs its own text. Each call's result feeds the
                    // next, so all four placeholders are filled before the text is read.
                    std::string text = with(std::string(layout.text), "{label}", label);
                    text = with(text, "{date}", form.date);
                    text = with(text, "{due}", form.due);
                    text = with(text, "{ref}", reference);
                    // The single-spaced rendering takes away the wide gaps that set columns apart,
                    // so the same date must be found from the order of the words alone.
                    for (const std::string& rendered : {text, single_spaced(text)}) {
                        ++tried;
                        const auto found = date_in_text(rendered, THIS_YEAR);
                        // Compares two optionals, so a text in which no date was found counts as a
                        // failure too.
                        if (found != ymd(2026, 3, 14))
                            failures.push_back(
                                fmt::format("{} / {}: “{}” gave {}", layout.name, label, rendered,
                                            found ? fmt::format("{}", static_cast<unsigned>(found->day())) : "none"));
                    }
                }
    // The message is built only when the expectation fails. At most 25 texts are listed, and the
    // smaller of 25 and the size is used because stepping past the end of the vector would be
    // undefined when fewer failed.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried << " failed, among them:\n"
                                  << fmt::format(
                                         "{}",
                                         fmt::join(failures.begin(),
                                                   failures.begin() + std::min<size_t>(failures.size(), 25), "\n"));
}

// A statement's or bill's header row whose period's column comes before the
// labelled date's: the period's range is its own column's value, and the
// label's column holds the date. In each separator, range joint, written form,
// with the row's lines kept or run together, and with the period written as
// a month; a due date's column reads the same.
TEST(DatesInText, APeriodsColumnHoldsItsRangeAndTheLabelItsOwnDate) {
    constexpr std::string_view PERIODS[] = {"Statement period", "Billing period", "Period", "Pay period",
                                            "Period covered"};
    constexpr std::string_view LABELS[] = {"Statement date", "Date of statement", "Issue date", "Bill date", "Date"};
    // The single space is the hardest separator: nothing but the words then divides the headings,
    // or the end of the range from the date after it.
    constexpr std::string_view SEPARATORS[] = {" | ", "    ", "\t", " \u2502 ", " "};
    // The bare hyphen matters for forms that contain hyphens themselves. For example, 2025-06-01
    // and 2025-06-30 joined by it become 2025-06-01-2025-06-30, which must still count as one
    // range in one column.
    constexpr std::string_view JOINTS[] = {" - ", " to ", " \u2013 ", "-", " until "};
    std::vector<std::string> failures;
    size_t tried = 0;
    // Tries one text in both renderings and adds to the shared count and list, which it captures
    // by reference. The whole date is reported, since a wrong answer here is likely an end of the
    // range, 1 or 30 June, and the month helps to tell it from 2 July.
    const auto check_one = [&](const std::string& text, std::optional<year_month_day> expected) {
        for (const std::string& rendered : {text, single_spaced(text)}) {
            ++tried;
            const auto found = date_in_text(rendered, THIS_YEAR);
            if (found != expected)
                failures.push_back(fmt::format(
                    "“{}” gave {}", rendered,
                    found ? fmt::format("{}-{}-{}", static_cast<int>(found->year()),
                                        static_cast<unsigned>(found->month()), static_cast<unsigned>(found->day()))
                          : "none"));
        }
    };
    // The three lists are read with one index, so written_forms() must give the same number of
    // forms in the same order for every date. Each row then writes its range and its own date in
    // one style.
    const std::vector<std::string> firsts = written_forms(2025, 6, 1), lasts = written_forms(2025, 6, 30),
                                   issued = written_forms(2025, 7, 2);
    for (size_t form = 0; form < firsts.size(); ++form)
        for (std::string_view period : PERIODS)
            for (std::string_view label : LABELS)
                for (std::string_view separator : SEPARATORS)
                    for (std::string_view joint : JOINTS) {
                        // The lines around the row carry digits of their own, such as "KB1 1AA"
                        // and "1,310.00", which must not become part of a date when the lines are
                        // run together.
                        const std::string head = "Harborview Bank\n1 Quay Street, Kestrel Bay KB1 1AA\n";
                        const std::string tail = "\nOpening balance 310.00\nClosing balance 1,310.00";
                        // The period's range, then the statement's date.
                        check_one(fmt::format("{}{}{}{}\n{}{}{}{}{}{}", head, period, separator, label, firsts[form],
                                              joint, lasts[form], separator, issued[form], tail),
                                  ymd(2025, 7, 2));
                        // The period as a month: no date of the row.
                        check_one(fmt::format("{}{}{}{}\nJune 2025{}{}{}", head, period, separator, label, separator,
                                              issued[form], tail),
                                  ymd(2025, 7, 2));
                        // The statement's date first.
                        check_one(fmt::format("{}{}{}{}\n{}{}{}{}{}{}", head, label, separator, period, issued[form],
                                              separator, firsts[form], joint, lasts[form], tail),
                                  ymd(2025, 7, 2));
                    }
    // The expectation does not stop the test, so the due date cases below run even when some of
    // these texts failed.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried << " failed, among them:\n"
                                  << fmt::format(
                                         "{}",
                                         fmt::join(failures.begin(),
                                                   failures.begin() + std::min<size_t>(failures.size(), 25), "\n"));

    // A due date's column after a period's.
    for (std::string_view separator : SEPARATORS)
        for (std::string_view joint : JOINTS) {
            const std::string text = fmt::format(
                "Brightwater Energy\nBilling period{}Due date\n01/06/2025{}30/06/2025{}20/07/2025\n"
                "Amount due EUR 64.20",
                separator, joint, separator);
            // Exactly one date may come back, the 20 July of the due column; neither end of the
            // range may be reported under a role. The size is asserted first because indexing an
            // empty vector is undefined, and a failure here ends the whole test.
            for (const std::string& rendered : {text, single_spaced(text)}) {
                SCOPED_TRACE(rendered);
                const std::vector<RoleDate> dates = dates_by_role(rendered, true);
                ASSERT_EQ(dates.size(), 1u);
                EXPECT_EQ(dates[0].role, DateRole::Due);
                EXPECT_EQ(dates[0].date, *ymd(2025, 7, 20));
            }
        }
}

// The document's own date under each of its labels, in each layout a label
// and its value take (one line with or without a colon, the next line, wide
// spaces or tabs, a table's row, dot leaders), in each written form, beside a
// reference, order or phone number shaped like a date before it and an
// earlier date in its body.
TEST(DatesInText, TheOwnDateUnderEveryLabelLayoutAndForm) {
    constexpr std::string_view LABELS[] = {"Date of this letter",
                                           "Date of bill",
                                           "Date of this bill",
                                           "Letter date",
                                           "Bill date",
                                           "Invoice date",
                                           "Date of invoice",
                                           "Date of issue",
                                           "Issue date",
                                           "Statement date",
                                           "Date of statement",
                                           "Notice date",
                                           "Date of notice",
                                           "Date",
                                           "DATE",
                                           "Dated",
                                           "Billing date",
                                           "Document date",
                                           "Tax point",
                                           "Date of this notice"};
    // The label is followed by its value in each of these, but what lies between varies from one
    // space to a row of dots. The layout with "Page 1 of 2" also puts digits right after the date,
    // which must not be drawn into it.
    constexpr std::string_view LAYOUTS[] = {"{label}: {date}",
                                            "{label} {date}",
                                            "{label}\n{date}",
                                            "{label}:\n{date}",
                                            "{label}        {date}",
                                            "{label}\t{date}",
                                            "{label}\t\t{date}\tPage 1 of 2",
                                            "| {label} | {date} |",
                                            "{label} ......... {date}"};
    // Each is placed on the line before the labelled one, so taking the first thing shaped like a
    // date gives the wrong answer. Some use a form that is tried early: "2025/11/03" is year first
    // and would win over a labelled month name if the label were ignored.
    constexpr std::string_view DISTRACTORS[] = {"Your reference 2024-11-03/77", "Customer reference 2025-0917-12",
                                                "Order number 20251103-88",     "Order no. 2025/11/03",
                                                "Tel 0800 2025 1103",           "Account 4471 2025 0311"};
    struct Day {
        int y;
        unsigned m, d;
    };
    // The 2nd of October and of April can be mistaken when written in digits: 02/10/2026 read
    // month first is 10 February, also a real date. The 18th and the 14th cannot be months. 14
    // November 2025 shares its month and year with the date in the letter's body, so only the day
    // separates them.
    constexpr Day DAYS[] = {{2026, 10, 2}, {2026, 1, 18}, {2026, 4, 2}, {2025, 11, 14}};
    std::vector<std::string> failures;
    size_t tried = 0;
    // For each day and written form, 20 labels, 9 layouts and 6 distractors make 1080 texts, or
    // 2160 calls with both renderings. An entry added to any list multiplies the running time
    // accordingly.
    for (const Day& day : DAYS)
        for (const std::string& form : written_forms(day.y, day.m, day.d))
            for (std::string_view label : LABELS)
                for (std::string_view layout : LAYOUTS)
                    for (std::string_view distractor : DISTRACTORS) {
                        std::string labelled = with(std::string(layout), "{label}", label);
                        labelled = with(labelled, "{date}", form);
                        // The labelled line stands between the distractor and the body's 3
                        // November 2025, so neither the first nor the last date in the text is the
                        // right one.
                        const std::string text = fmt::format(
                            "Fenwick Borough Council\n12 Mill Lane, Fenwick FN2 7QT\n{}\n{}\nDear Ms Okafor,\n"
                            "We last wrote to you on 3 November 2025 about your account.",
                            distractor, labelled);
                        for (const std::string& rendered : {text, single_spaced(text)}) {
                            ++tried;
                            const auto found = date_in_text(rendered, THIS_YEAR);
                            if (found != ymd(day.y, day.m, day.d))
                                failures.push_back(
                                    fmt::format("“{}” gave {}", rendered,
                                                found ? fmt::format("{}-{}-{}", static_cast<int>(found->year()),
                                                                    static_cast<unsigned>(found->month()),
                                                                    static_cast<unsigned>(found->day()))
                                                      : "none"));
                        }
                    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried << " failed, among them:\n"
                                  << fmt::format(
                                         "{}",
                                         fmt::join(failures.begin(),
                                                   failures.begin() + std::min<size_t>(failures.size(), 25), "\n"));
}

// A label in a sentence about another document names no date of this one; a
// label of "this" document beats every other.
TEST(DatesInText, LabelsOfAnotherDocumentAndOfThisOne) {
    // The word before the label decides: "your letter dated" and "the agreement dated" point
    // elsewhere. A full stop ends that influence, so "your payment. Invoice date" is still a label
    // of this document. When no other label is left, the text is read as if it had none, and 3
    // November 2025 is returned.
    const DateCase cases[] = {
        {"your letter dated", "Thank you for your letter dated 3 November 2025.\nDate: 18 January 2026",
         ymd(2026, 1, 18)},
        {"the agreement dated", "Under the agreement dated 3/11/2025 we will\nLetter date 18/01/2026",
         ymd(2026, 1, 18)},
        {"your invoice dated", "About your invoice dated 3 November 2025: Date of issue 18 January 2026",
         ymd(2026, 1, 18)},
        {"a sentence before the label ends", "Thank you for your payment. Invoice date 18/01/2026", ymd(2026, 1, 18)},
        {"this letter beats an earlier own label", "Statement date 3/11/2025\nDate of this letter 18/01/2026",
         ymd(2026, 1, 18)},
        {"only another document's date: the first date", "Re your letter dated 3 November 2025", ymd(2025, 11, 3)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// Dates that are not the document's own under labels that look alike: the
// reference number, read as a date when nothing else is, stays the answer.
TEST(DatesInText, OtherDatesAreNoLabelOfTheDocumentsDate) {
    // Reads as 12 September 2026, while most rows add 28 March 2026 under some other wording. An
    // answer of 28 March would mean that this wording was wrongly taken as a label. In the header
    // row, "Invoice date" is the second heading but only one written date follows, so it must not
    // claim that date.
    const std::string reference = "Invoice no. INV-2026-0912\n";
    const DateCase cases[] = {
        {"due date", reference + "Due Date 28/03/2026", ymd(2026, 9, 12)},
        {"date due", reference + "Date due: 28/03/2026", ymd(2026, 9, 12)},
        {"expiry date", reference + "Expiry Date 28/03/2026", ymd(2026, 9, 12)},
        {"delivery date", reference + "Delivery date: 28 March 2026", ymd(2026, 9, 12)},
        {"date of birth", reference + "Date of birth: 28/03/1990", ymd(2026, 9, 12)},
        {"up to date", reference + "Your account is up to date 28 March 2026", ymd(2026, 9, 12)},
        {"check-in date", reference + "Check-in date 28/03/2026", ymd(2026, 9, 12)},
        {"a label in prose, no column", reference + "Date: see below. Paid 28/03/2026", ymd(2026, 9, 12)},
        {"issued by a company", "Issued by Hollin Works Ltd 12 Mill Lane INV-2026-0912 28/03/2026", ymd(2026, 9, 12)},
        {"a header row with fewer dates than its place", "Due date Invoice date INV-2026-0912 28/03/2026",
         ymd(2026, 9, 12)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// A label that names the document's date beats one of a date that usually is
// it, wherever each stands; among labels of one kind the first with a date wins.
TEST(DatesInText, OwnDateLabelsComeBeforeUsualOnes) {
    // Order date, purchase date and a bare "Date" are the weaker kind: they are used when no
    // stronger label has a date. The pair of digit dates shows the fallback in reading order: in
    // 03/14/2026 there is no month 14, so it becomes 14 March, while 03/04/2026 stays 3 April.
    const DateCase cases[] = {
        {"order date before the invoice date", "Order date: 10/03/2026 Invoice date: 14/03/2026", ymd(2026, 3, 14)},
        {"a bare date before the tax point", "Date 10.03.2026 Tax point 14.03.2026", ymd(2026, 3, 14)},
        {"two bare dates", "Date: 10 March 2026 ... Date: 14 March 2026", ymd(2026, 3, 10)},
        {"the purchase date alone", "Receipt R-2026-0311 Date of purchase: 14 March 2026", ymd(2026, 3, 14)},
        {"month first when the day-first reading is no date", "Invoice Date: 03/14/2026", ymd(2026, 3, 14)},
        {"day first when both are dates", "Invoice Date: 03/04/2026", ymd(2026, 4, 3)},
        {"a note of the format", "Invoice date (dd/mm/yyyy): 14/03/2026 INV-2026-0311", ymd(2026, 3, 14)},
        {"the day's words", "INV-2026-0311 Dated this 14th day of March 2026", ymd(2026, 3, 14)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// Both ends of the range are tested from either side, 1989 against 1990 and 2027 against 2028. The
// upper pair follows from THIS_YEAR and has to move with it.
TEST(DatesInText, YearsFrom1990ToNextYear) {
    const DateCase cases[] = {
        {"next year", "2027-01-01", ymd(2027, 1, 1)},
        {"two years ahead", "2028-01-01", std::nullopt},
        {"1989", "1989-12-31", std::nullopt},
        {"1990", "1990-01-01", ymd(1990, 1, 1)},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

// The literal with the byte \xff is split in two because a hexadecimal escape takes in every
// hexadecimal digit after it, so the 2024 would otherwise become part of the escape. The last row
// needs the French "mars" to be known as a month.
TEST(DatesInText, OddCharacters) {
    const DateCase cases[] = {
        // Arabic-Indic digits satisfy \d but are no plain decimal number.
        {"other script digits", "\u0661\u0665 March 2024", std::nullopt},
        {"ill-formed byte next to the date",
         std::string("scan\xff"
                     "2024-03-15"),
         ymd(2024, 3, 15)},
        {"accented text around", "Facture du 15 mars 2024", ymd(2024, 3, 15)},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

TEST(DatesInText, MonthNumber) {
    // An empty month means that the name must be refused.
    struct Case {
        const char* name;
        std::optional<unsigned> month;
    };
    // Capitals make no difference. "ma" begins both March and May and gives nothing, as does an
    // empty name.
    const Case cases[] = {{"jan", 1}, {"Sept", 9}, {"DECEMBER", 12}, {"ma", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(month_number(c.name), c.month);
    }
}

// The parts are strings in the order year, month, day. One or two digits are fine for month and
// day, but a sign or a trailing space makes the whole date fail instead of being skipped. The year
// of eleven nines is beyond a 32-bit integer and must give nothing, not a wrapped value.
TEST(DatesInText, MakeDateRefusesWhatIsNotPlainDecimal) {
    EXPECT_EQ(make_date("2024", "3", "15", THIS_YEAR), ymd(2024, 3, 15));
    EXPECT_EQ(make_date("2024", "03", "05", THIS_YEAR), ymd(2024, 3, 5));
    EXPECT_EQ(make_date("2024", "13", "1", THIS_YEAR), std::nullopt);
    EXPECT_EQ(make_date("2024", "0", "1", THIS_YEAR), std::nullopt);
    EXPECT_EQ(make_date("2024", "1", "0", THIS_YEAR), std::nullopt);
    EXPECT_EQ(make_date("+2024", "1", "1", THIS_YEAR), std::nullopt);
    EXPECT_EQ(make_date("2024 ", "1", "1", THIS_YEAR), std::nullopt);
    EXPECT_EQ(make_date("99999999999", "1", "1", THIS_YEAR), std::nullopt);
}

}  // namespace
}  // namespace vantoli
