#include "understand/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace vantoli {
namespace {

using std::chrono::year_month_day;

constexpr int32_t THIS_YEAR = 2026;

std::optional<year_month_day> ymd(int y, unsigned m, unsigned d) {
    return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

struct DateCase {
    const char* name;
    std::string text;
    std::optional<year_month_day> date;
};

void check(const DateCase& c) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    auto found = date_in_text(c.text, THIS_YEAR);
    ASSERT_EQ(found.has_value(), c.date.has_value());
    if (found) {
        EXPECT_EQ(*found, *c.date);
    }
}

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
    struct Case {
        const char* name;
        std::optional<unsigned> month;
    };
    const Case cases[] = {{"jan", 1}, {"Sept", 9}, {"DECEMBER", 12}, {"ma", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(month_number(c.name), c.month);
    }
}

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

TEST(DatesInText, LocalClockAcceptsThisYear) {
    int32_t year = current_local_year();
    std::string text = "report " + std::to_string(year) + "-01-01";
    EXPECT_EQ(date_in_text(text), ymd(year, 1, 1));
}

}  // namespace
}  // namespace vantoli
