#include "understand/dates.h"

#include <array>
#include <charconv>
#include <ctime>
#include <string>

#include "base/regex.h"
#include "base/text.h"
#include "understand/thread_memo.h"

namespace vantoli {

namespace {

const Regex& year_first_pattern() {
    return VTL_STATIC_REGEX(
        R"((?:^|[^\d])((?:19|20)\d{2})[-_. /]?(0[1-9]|1[0-2])[-_. /]?(0[1-9]|[12]\d|3[01])(?:[^\d]|$))");
}

const Regex& day_first_pattern() {
    return VTL_STATIC_REGEX(
        R"((?:^|[^\d])(0?[1-9]|[12]\d|3[01])[-_./](0?[1-9]|1[0-2])[-_./]((?:19|20)\d{2})(?:[^\d]|$))");
}

const Regex& day_month_name_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(\d{1,2})(?:st|nd|rd|th)?[\s\-]+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?,?[\s\-]+((?:19|20)\d{2})\b)");
}

const Regex& month_name_day_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+((?:19|20)\d{2})\b)");
}

// A date the document gives as its own: "Invoice date 14 March 2026",
// "Date of issue: 14/03/2026", "Dated 14.03.2026".
const Regex& date_label_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)\b(?:(?:invoice|bill|issue|statement|receipt|order|document)\s+date|date\s+of\s+(?:issue|invoice)|dated|issued\s+on)\s*[:\-–]?\s*)");
}

// Room for the longest written date after its label ("September 29th, 2026").
constexpr size_t LABELLED_DATE_BYTES = 40;

constexpr std::array<std::string_view, 12> MONTHS{"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};

// Only plain ASCII digits: the patterns' \d also admits other scripts' digits.
template <class Number>
std::optional<Number> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::chrono::year_month_day> date_from_month_name(const RegexMatch& match, size_t day_group,
                                                                size_t month_group, int32_t current_year) {
    std::optional<unsigned> month = month_number(match.group_text(month_group));
    if (!month) {
        return std::nullopt;
    }
    return make_date(match.group_text(3), std::to_string(*month), match.group_text(day_group), current_year);
}

// The four forms in order, each at its first occurrence; with `at_start`
// an occurrence counts only at the very start of the text.
std::optional<std::chrono::year_month_day> date_of_forms(std::string_view text, int32_t current_year, bool at_start) {
    const auto first = [&](const Regex& pattern) -> std::optional<RegexMatch> {
        auto m = pattern.find(text);
        if (m && at_start && m->start() != 0) return std::nullopt;
        return m;
    };
    if (auto m = first(year_first_pattern())) {
        if (auto date = make_date(m->group_text(1), m->group_text(2), m->group_text(3), current_year)) {
            return date;
        }
    }
    if (auto m = first(day_first_pattern())) {
        if (auto date = make_date(m->group_text(3), m->group_text(2), m->group_text(1), current_year)) {
            return date;
        }
    }
    if (auto m = first(day_month_name_pattern())) {
        if (auto date = date_from_month_name(*m, 1, 2, current_year)) {
            return date;
        }
    }
    if (auto m = first(month_name_day_pattern())) {
        return date_from_month_name(*m, 2, 1, current_year);
    }
    return std::nullopt;
}

// An invoice number can read as a date ("DT-2026-0311"); the date the
// document names with a label is its date.
std::optional<std::chrono::year_month_day> labelled_date(std::string_view text, int32_t current_year) {
    for (const RegexMatch& label : date_label_pattern().find_all(text)) {
        const std::string_view after = truncate_to_bytes(text.substr(label.end()), LABELLED_DATE_BYTES);
        if (auto date = date_of_forms(after, current_year, true)) return date;
    }
    return std::nullopt;
}

}  // namespace

std::optional<unsigned> month_number(std::string_view name) {
    std::string lowered = to_lower(name);
    for (size_t i = 0; i < MONTHS.size(); ++i) {
        if (std::string_view(lowered).starts_with(MONTHS[i])) {
            return static_cast<unsigned>(i + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::year_month_day> make_date(std::string_view year, std::string_view month,
                                                     std::string_view day, int32_t current_year) {
    auto y = parse_decimal<int32_t>(year);
    auto m = parse_decimal<uint32_t>(month);
    auto d = parse_decimal<uint32_t>(day);
    if (!y || !m || !d || *m > 12 || *d > 31) {
        return std::nullopt;
    }
    // std::chrono::year holds at most 32767.
    if (*y < 1990 || static_cast<int64_t>(*y) > static_cast<int64_t>(current_year) + 1 || *y > 32767) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{*m}, std::chrono::day{*d}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::optional<std::chrono::year_month_day> date_in_text(std::string_view text, int32_t current_year) {
    // The patterns never match inside ill-formed UTF-8; a stray byte in a
    // file name must not hide the date next to it.
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = to_valid_utf8(text);
        text = valid;
    }
    if (auto date = labelled_date(text, current_year)) {
        return date;
    }
    return date_of_forms(text, current_year, false);
}

std::optional<std::chrono::year_month_day> date_in_text(std::string_view text) {
    return date_in_text(text, current_local_year());
}

int32_t current_local_year() {
    const auto today = local_calendar_day(std::time(nullptr));
    return today ? static_cast<int32_t>(today->year()) : 1900;
}

}  // namespace vantoli
