// Calendar dates written in file names and documents: "Invoice 2024-03-15",
// "scan_15.03.2024", "15th March 2024", "March 15, 2024"; the date a document
// gives as its own ("Invoice date 14 March 2026"); and what the other dates of
// a document stand for ("Due date", "Renewal date", "Warranty valid till").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// The first acceptable date in the text. The date the document gives as its
// own under a label (labelled_date_in_text) comes first, so a reference number
// shaped like a date does not win. Then four written forms are tried in a
// fixed order (year first, day first with separators, day then month name,
// month name then day) and only the first occurrence of each form is looked
// at. Acceptable means a real calendar date from 1990 to `current_year` + 1.
std::optional<std::chrono::year_month_day> date_in_text(std::string_view text, int32_t current_year);

// A date found in a text, and whether it is written on its own ("Invoice
// 2024-03-15", "scan_15.03.2024", a labelled date) or is a piece of a code
// such as a reference number ("TW-2026-0311", "INV20260311", "2026-0311").
struct FoundDate {
    std::chrono::year_month_day date;
    bool written_alone = true;
};
// The date date_in_text gives, with how it is written.
std::optional<FoundDate> find_date_in_text(std::string_view text, int32_t current_year);

// The date the document names as its own with a label, wherever the label
// stands: before the date on its line or the next, a table's bars, dot
// leaders or wide spaces away ("Invoice date: 14 March 2026", "Date of this
// letter" over "18 January 2026", "| Date of bill | 2/10/2026 |", "Dated
// Friday, 14 March 2026"), or as a column of a header row whose values follow
// ("Invoice no. Date Due TW-2026-0311 14/03/2026 28/03/2026": the label's
// place among the row's date columns picks the date; a period's column before
// it holds a range of two dates as one value, so "Statement period |
// Statement date" over "01/06/2025 - 30/06/2025 | 30/06/2025" is dated 30
// June, and a period written as a month is no date of the row). A label of "this"
// document ("Date of this notice") comes first, then labels that name the
// document's own date ("Invoice date", "Date of bill", "Tax point", "Dated"),
// then labels of a date that usually is it ("Date:", "Order date", "Datum").
// A label in a sentence about another document ("your letter dated …") is
// none. A date glued to letters or digits (TW-2026-0311, INV20260311) is an
// identifier, never a labelled value. Digits are read day first unless only
// the month-first reading is a date.
std::optional<std::chrono::year_month_day> labelled_date_in_text(std::string_view text, int32_t current_year);

// 1 to 12 for a month name or any word beginning with one of the
// three-letter names ("Sept" gives 9), whatever its letter case.
std::optional<unsigned> month_number(std::string_view name);

// The date written by three ASCII decimal texts, when it is a real calendar
// date from 1990 to `current_year` + 1.
std::optional<std::chrono::year_month_day> make_date(std::string_view year, std::string_view month,
                                                     std::string_view day, int32_t current_year);

// The date at the very start of `text` ("15/03/2026", "2026-03-15",
// "12th March 2026", "Sept 3, 2027"), when it names a real day from 2000 to
// 2100.
std::optional<std::chrono::year_month_day> leading_date(std::string_view text);

// What a date in a document stands for, by the phrase before it.
enum class DateRole : uint8_t { Warranty, Renewal, Due, Expiry };

struct RoleDate {
    DateRole role;
    std::chrono::year_month_day date;
    std::string phrase;  // as written: "Payment due by", "Renewal date"
};

// At most one date per role, in the order warranty, renewal, due, expiry: the
// first date (leading_date) that follows one of the role's phrases
// ("Warranty valid till", "Renewal date", "Payment due by", "Expiry date"),
// past a table's bars, dot leaders, a note of the format or the day of the
// week; or, where the phrase heads a column of a header row after other date
// columns (a period's among them, whose range of two dates is one value), the
// date of its column in the row of values. Line breaks and tabs
// count as spaces. With `bill_labels` (the text is a bill's), "Due" and "Date
// due" alone are due phrases too, where written as a label (capitalised, or
// heading a line or a table's cell), not in a sentence; elsewhere they name
// an assignment's or a library book's day as often as a bill's. An expiry
// phrase right after the word "warranty" is the warranty's, once an earlier
// role found its date.
std::vector<RoleDate> dates_by_role(std::string_view text, bool bill_labels = false);

}  // namespace vantoli
