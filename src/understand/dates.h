// Calendar dates written in file names and on the first lines of documents:
// "Invoice 2024-03-15", "scan_15.03.2024", "15th March 2024", "March 15, 2024".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantoli {

// The first acceptable date in the text. A date right after a label that
// names the document's own date ("Invoice date", "Date of issue", "Dated")
// comes first, so a reference number shaped like a date does not win. Then
// four written forms are tried in a fixed order (year first, day first with
// separators, day then month name, month name then day) and only the first
// occurrence of each form is looked at. Acceptable means a real calendar date
// from 1990 to `current_year` + 1.
std::optional<std::chrono::year_month_day> date_in_text(std::string_view text, int32_t current_year);
// The same with the current year of the local clock.
std::optional<std::chrono::year_month_day> date_in_text(std::string_view text);

// 1 to 12 for a month name or any word beginning with one of the
// three-letter names ("Sept" gives 9), whatever its letter case.
std::optional<unsigned> month_number(std::string_view name);

// The date written by three ASCII decimal texts, when it is a real calendar
// date from 1990 to `current_year` + 1.
std::optional<std::chrono::year_month_day> make_date(std::string_view year, std::string_view month,
                                                     std::string_view day, int32_t current_year);

// The year of today's date in local time.
int32_t current_local_year();

}  // namespace vantoli
