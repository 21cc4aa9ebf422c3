#include "understand/dates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "base/regex.h"
#include "base/text.h"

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
                                                                size_t month_group, size_t year_group,
                                                                int32_t current_year) {
    std::optional<unsigned> month = month_number(match.group_text(month_group));
    if (!month) {
        return std::nullopt;
    }
    return make_date(match.group_text(year_group), std::to_string(*month), match.group_text(day_group), current_year);
}

// Labels of the date a document gives as its own. Group 1: labels that name
// that date; group 2: labels of a date that usually is it; group 3: a bare
// "Date", which counts only where it stands as a label (bare_label_stands).
const Regex& date_label_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)(?<![\p{L}\p{N}])(?:()"
        R"((?:tax\s+)?invoice\s+dated?)"
        R"(|(?:bill|billing|issue|issued|statement|receipt|document|letter|notice|payslip|credit\s+note|quote|quotation)"
        R"(|estimate|voucher|print|printed)\s+date)"
        R"(|date\s+of\s+(?:(?:the|this|our)\s+|your\s+(?!letter))?(?:issue|invoice|statement|receipt|letter|bill|notice)"
        R"(|document|payslip|credit\s+note|quote|quotation|estimate|voucher|reminder|demand))"
        R"(|date\s+(?:issued|printed)|issued(?:\s+on)?|dated)"
        R"(|tax\s+point(?:\s+date)?|rechnungsdatum|belegdatum|ausstellungsdatum|factuurdatum)"
        R"(|date\s+de\s+(?:la\s+)?factur(?:e|ation)|date\s+d['’]\s*[ée]mission)"
        R"(|fecha\s+de\s+(?:emisi[óo]n|factura|expedici[óo]n))"
        R"()|()"
        R"((?:order|purchase|sale|pay|payment)\s+date|date\s+of\s+(?:the\s+)?(?:order|purchase|sale|payment))"
        R"(|date\s+paid|(?:purchased|ordered|paid)\s+on)"
        R"()|(date|datum|fecha)(?!\s+of\b))(?![\p{L}\p{N}]))");
}

// What may stand between a label and its date: a colon or dash, the bars of a
// table's cells, dot leaders, a note such as "(dd/mm/yyyy)", "on", "is" or
// "this", and the day of the week.
const Regex& label_gap_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)\G(?:[\s:\-–—#|│¦]|\.{2,}|…)*(?:\([^()]{1,24}\)(?:[\s:\-–—|│¦]|\.{2,}|…)*)?(?:(?:on|is|this)\s+)?)"
        R"((?:(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|mon|tues?|wed|thu(?:rs?)?|fri|sat|sun)\.?,?\s+)?)");
}

// The date columns of a header row: "Invoice date", "Due", "Date due", "Datum".
const Regex& date_header_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)(?<![\p{L}\p{N}])(?:date(?:\s+due)?|due(?:\s+date)?|dated|\p{L}*datum|tax\s+point(?:\s+date)?|fecha)(?![\p{L}\p{N}]))");
}

// A period's column of a header row ("Statement period", "Billing period"):
// its value is a range of two dates, or a month.
const Regex& period_header_pattern() { return VTL_STATIC_REGEX(R"((?i)(?<![\p{L}\p{N}])period(?![\p{L}\p{N}]))"); }

// What joins the two dates of a range: "01/06/2025 - 30/06/2025", "1 June
// 2025 to 30 June 2025".
const Regex& range_joint_pattern() {
    return VTL_STATIC_REGEX(R"((?i)\G\s*(?:[-–—]|(?:to|till|until|through|thru)(?![\p{L}\p{N}]))\s*)");
}

// A date written as the value of a label: the four forms, with the year-first
// separators present and alike ("2026-03-14", not the "2026-0311" or
// "20260311" of a reference), a day and month in digits in either order with
// a two- or four-digit year ("14/03/26", "03/14/2026"), and "14th of March
// 2026".
const Regex& written_date_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)(?<!\d)((?:19|20)\d{2})([-_. /])(0[1-9]|1[0-2])\2(0[1-9]|[12]\d|3[01])(?!\d))"
        R"(|(?<!\d)(\d{1,2})([/.\-])(\d{1,2})\6(\d{4}|\d{2})(?!\d))"
        R"(|\b(\d{1,2})(?:st|nd|rd|th)?(?:\s+day)?(?:\s+of)?[\s\-]+(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?,?[\s\-]+((?:19|20)\d{2})\b)"
        R"(|\b(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+((?:19|20)\d{2})\b)");
}

// How many words of a header row are looked across on either side of a label.
constexpr size_t HEADER_WORDS = 10;
// Room for the longest written date ("Wednesday 30th of September, 2026" less its day's name).
constexpr size_t LABELLED_VALUE_BYTES = 40;
// Room for the values of one row of a header's columns.
constexpr size_t VALUE_ROW_BYTES = 200;

// The labels of a header row carry no digits; a row of values starts at the
// first word with one.
bool has_ascii_digit(std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_letter_or_digit_at(std::string_view text, size_t offset) {
    const CodePoint c = decode_utf8_at(text, offset);
    return c.valid && is_alphanumeric(c.value);
}

size_t start_of_char_before(std::string_view text, size_t offset) {
    size_t at = offset - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// A value is the whole of its word, give or take punctuation: "(14/03/2026),"
// is a date, "TW-2026-0311" and "INV20260311" are identifiers.
bool stands_alone(std::string_view text, size_t start, size_t end, bool check_before) {
    for (size_t at = end; at < text.size() && !is_ascii_space(text[at]);) {
        if (is_letter_or_digit_at(text, at)) return false;
        at += std::max<size_t>(decode_utf8_at(text, at).length, 1);
    }
    if (!check_before) return true;
    for (size_t at = start; at > 0 && !is_ascii_space(text[at - 1]);) {
        at = start_of_char_before(text, at);
        if (is_letter_or_digit_at(text, at)) return false;
    }
    return true;
}

// The four forms in order, each at its first occurrence, and whether the
// date found is written on its own or is a piece of a code.
std::optional<FoundDate> date_of_forms(std::string_view text, int32_t current_year) {
    const auto first = [&](const Regex& pattern) { return pattern.find(text); };
    const auto alone = [&](size_t start, size_t end) { return stands_alone(text, start, end, true); };
    if (auto m = first(year_first_pattern())) {
        if (auto date = make_date(m->group_text(1), m->group_text(2), m->group_text(3), current_year)) {
            const auto year = *m->group(1), month = *m->group(2), day = *m->group(3);
            const bool same_separators =
                text.substr(year.end, month.start - year.end) == text.substr(month.end, day.start - month.end);
            return FoundDate{*date, same_separators && alone(year.start, day.end)};
        }
    }
    if (auto m = first(day_first_pattern())) {
        if (auto date = make_date(m->group_text(3), m->group_text(2), m->group_text(1), current_year)) {
            return FoundDate{*date, alone(m->group(1)->start, m->group(3)->end)};
        }
    }
    if (auto m = first(day_month_name_pattern())) {
        if (auto date = date_from_month_name(*m, 1, 2, 3, current_year)) {
            return FoundDate{*date, alone(m->start(), m->end())};
        }
    }
    if (auto m = first(month_name_day_pattern())) {
        if (auto date = date_from_month_name(*m, 2, 1, 3, current_year)) {
            return FoundDate{*date, alone(m->start(), m->end())};
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::year_month_day> date_of_written(const RegexMatch& m, int32_t current_year) {
    if (m.group(1)) return make_date(m.group_text(1), m.group_text(3), m.group_text(4), current_year);
    if (m.group(5)) {
        auto first = parse_decimal<unsigned>(m.group_text(5));
        auto second = parse_decimal<unsigned>(m.group_text(7));
        if (!first || !second) return std::nullopt;
        // Day first, unless only the month-first reading is a date (03/14/2026).
        if (*second > 12 && *first <= 12) std::swap(first, second);
        std::string year(m.group_text(8));
        if (year.size() == 2) year = "20" + year;
        return make_date(year, std::to_string(*second), std::to_string(*first), current_year);
    }
    if (m.group(9)) return date_from_month_name(m, 9, 10, 11, current_year);
    if (m.group(12)) return date_from_month_name(m, 13, 12, 14, current_year);
    return std::nullopt;
}

// "Invoice no." ends no phrase.
bool is_abbreviation(std::string_view word) {
    static constexpr std::string_view ABBREVIATIONS[] = {"no.", "nr.", "ref.", "inv.", "acc.", "acct.", "no", "nr"};
    return std::ranges::find(ABBREVIATIONS, to_lower(word)) != std::end(ABBREVIATIONS);
}

bool starts_lowercase(std::string_view word) { return !word.empty() && word.front() >= 'a' && word.front() <= 'z'; }

// Whether a bare "Date" is a label of the document's date: not when the word
// before it makes it another date ("Due Date", "Expiry date", "Check-in
// date", "to date").
bool bare_label_stands(std::string_view text, const RegexMatch& label) {
    static constexpr std::string_view OTHER_DATES[] = {
        "due",          "expiry",       "expiration", "expire",       "renewal",     "renew",
        "start",        "starting",     "end",        "ending",       "delivery",    "delivered",
        "dispatch",     "despatch",     "shipping",   "ship",         "shipment",    "travel",
        "departure",    "arrival",      "effective",  "commencement", "completion",  "closing",
        "opening",      "maturity",     "value",      "posting",      "transaction", "booking",
        "check",        "check-in",     "check-out",  "valid",        "validity",    "termination",
        "cancellation", "return",       "collection", "debit",        "transfer",    "appointment",
        "event",        "publication",  "last",       "next",         "first",       "final",
        "previous",     "new",          "old",        "original",     "expected",    "estimated",
        "scheduled",    "planned",      "agreed",     "target",       "review",      "birth",
        "joining",      "leaving",      "move",       "move-in",      "move-out",    "installation",
        "install",      "service",      "reading",    "settlement",   "trade",       "execution",
        "filing",       "registration", "creation",   "submission",   "application", "approval",
        "inception",    "valuation",    "revision",   "visit",        "hearing",     "test",
        "exam",         "release",      "exit",       "entry",        "cut-off",     "anniversary",
        "to",           "the",          "this",       "that",         "a",           "an",
        "any",          "same",         "which",      "what",         "your",        "our",
        "its",          "by",           "from",       "until",        "till",        "up",
        "in",           "out",          "on",         "off"};
    size_t end = label.start();
    while (end > 0 && is_ascii_space(text[end - 1])) --end;
    size_t begin = end;
    while (begin > 0) {
        const size_t before = start_of_char_before(text, begin);
        if (!is_letter_or_digit_at(text, before) && text[before] != '-') break;
        begin = before;
    }
    const std::string word = to_lower(text.substr(begin, end - begin));
    return std::ranges::find(OTHER_DATES, word) == std::end(OTHER_DATES);
}

// Where the header row that holds the label starts: back over words without
// digits, up to a word that ends a phrase ("to date." or "Account:").
size_t header_row_start(std::string_view text, size_t label_start) {
    size_t start = label_start;
    for (size_t words = 0; words < HEADER_WORDS; ++words) {
        size_t end = start;
        while (end > 0 && is_ascii_space(text[end - 1])) --end;
        size_t begin = end;
        while (begin > 0 && !is_ascii_space(text[begin - 1])) --begin;
        const std::string_view word = text.substr(begin, end - begin);
        if (word.empty() || has_ascii_digit(word)) break;
        const char last = word.back();
        if (last == ':' || last == ';' || last == ',') break;
        if (last == '.' && !is_abbreviation(word)) break;
        start = begin;
    }
    return start;
}

// The label as a column of a header row: its values follow the row's last
// label, in the order of the columns, and the label's place among the row's
// date columns picks its value. Where that value starts in `text`. With
// `ranges_as_one`, a range of two dates is one column's value.
std::optional<size_t> value_in_row(std::string_view text, size_t from, size_t column, bool ranges_as_one = false) {
    size_t at = from;
    bool first_word = true;
    for (size_t words = 0;; ++words) {
        while (at < text.size() && is_ascii_space(text[at])) ++at;
        if (at >= text.size() || words > HEADER_WORDS) return std::nullopt;
        size_t end = at;
        while (end < text.size() && !is_ascii_space(text[end])) ++end;
        const std::string_view word = text.substr(at, end - at);
        if (has_ascii_digit(word)) break;
        // The next column's label is capitalised; "Issued by …" and "Date: see
        // below" are prose.
        const bool has_letter = std::ranges::any_of(word, [](char c) {
            return static_cast<unsigned char>(c) >= 0x80 || std::isalpha(static_cast<unsigned char>(c));
        });
        if (has_letter && first_word && starts_lowercase(word) && !is_abbreviation(word)) return std::nullopt;
        if (has_letter) first_word = false;
        at = end;
    }
    // A row whose first value is written month first ("Mar 28, 2026") starts
    // at the month.
    size_t month_end = at;
    while (month_end > from && is_ascii_space(text[month_end - 1])) --month_end;
    size_t month_start = month_end;
    while (month_start > from && !is_ascii_space(text[month_start - 1])) --month_start;
    const std::string_view month = text.substr(month_start, month_end - month_start);
    if (month.size() >= 3 && month_number(month)) at = month_start;
    const std::string_view row = truncate_to_bytes(text.substr(at), VALUE_ROW_BYTES);
    size_t seen = 0;
    const std::vector<RegexMatch> values = written_date_pattern().find_all(row);
    for (size_t k = 0; k < values.size(); ++k) {
        const RegexMatch& value = values[k];
        size_t end = value.end();
        // A range's two dates, spaced or not ("01/06/2025-30/06/2025"), stand as one.
        if (ranges_as_one && k + 1 < values.size())
            if (const auto joint = range_joint_pattern().find(row, value.end());
                joint && joint->end() == values[k + 1].start())
                end = values[++k].end();
        if (!stands_alone(text, at + value.start(), at + end, true)) continue;
        if (seen++ == column) return at + value.start();
    }
    return std::nullopt;
}

// How many date columns of its header row stand before the label: 0 when it
// heads no row or is its first date column. With `periods`, a period's
// column counts as one of them.
size_t date_column(std::string_view text, size_t label_start, bool periods = false) {
    const size_t row_start = header_row_start(text, label_start);
    const std::string_view before = text.substr(row_start, label_start - row_start);
    size_t columns = date_header_pattern().find_all(before).size();
    if (periods) columns += period_header_pattern().find_all(before).size();
    return columns;
}

// The value of the label's column when a period's column stands before it in
// its header row ("Statement period | Statement date" over "01/06/2025 -
// 30/06/2025 | 30/06/2025"): the period's range is that column's value, and
// the value after it the label's. Nothing when no period's column stands
// before the label, or the row holds no value of the label's own (a period
// written as a month, "June 2025", is no date of the row).
std::optional<size_t> value_after_periods(std::string_view text, size_t label_start, size_t label_end,
                                          size_t extra_columns = 0) {
    const size_t column = date_column(text, label_start, true) + extra_columns;
    if (column == date_column(text, label_start) + extra_columns) return std::nullopt;
    return value_in_row(text, label_end, column, true);
}

// The date written at the very start of `text`.
std::optional<std::chrono::year_month_day> written_date_at(std::string_view text, int32_t current_year) {
    const auto value = written_date_pattern().find(truncate_to_bytes(text, LABELLED_VALUE_BYTES));
    if (!value || value->start() != 0) return std::nullopt;
    return date_of_written(*value, current_year);
}

// Where the value after a label starts, past what may stand between them.
size_t after_label_gap(std::string_view text, size_t label_end) {
    if (auto gap = label_gap_pattern().find(text, label_end)) return gap->end();
    return label_end;
}

std::optional<std::chrono::year_month_day> date_for_label(std::string_view text, const RegexMatch& label,
                                                          int32_t current_year) {
    if (const auto value = value_after_periods(text, label.start(), label.end()))
        if (auto day = written_date_at(text.substr(*value), current_year)) return day;
    const size_t column = date_column(text, label.start());
    if (column == 0) {
        const size_t after = after_label_gap(text, label.end());
        // The label's own value starts right after it: nothing further is read.
        const std::string_view next = truncate_to_bytes(text.substr(after), LABELLED_VALUE_BYTES);
        if (auto value = written_date_pattern().find(next); value && value->start() == 0) {
            if (stands_alone(text, after, after + value->end(), false)) return date_of_written(*value, current_year);
        }
    }
    const auto value = value_in_row(text, label.end(), column);
    if (!value) return std::nullopt;
    return written_date_at(text.substr(*value), current_year);
}

// How many dates stand one after another from `at`, with nothing but white
// space and a table's bars between them.
size_t consecutive_dates(std::string_view text, size_t at) {
    size_t count = 0;
    for (;;) {
        while (at < text.size() && (is_ascii_space(text[at]) || text[at] == '|')) ++at;
        const auto value = written_date_pattern().find(truncate_to_bytes(text.substr(at), LABELLED_VALUE_BYTES));
        if (!value || value->start() != 0 || !stands_alone(text, at, at + value->end(), false)) return count;
        ++count;
        at += value->end();
    }
}

// " due" and a figure right after a bare "Date".
const Regex& due_after_date_pattern() { return VTL_STATIC_REGEX(R"((?i)\G due\b\s*[:\-–]?\s*(?=\d))"); }

// Whether "Date due 28/03/2026" is the label of a due date: not when the
// row's values hold a date for a column "Due" of its own besides ("Date Due"
// over "14/03/2026 28/03/2026").
bool heads_due_date(std::string_view text, const RegexMatch& label) {
    const auto due = due_after_date_pattern().find(text, label.end());
    return due && consecutive_dates(text, due->end()) < date_column(text, label.start()) + 2;
}

// A label in a sentence about another document ("your letter dated 3
// November", "the agreement dated …", "your invoice dated …"): a word that
// points elsewhere stands before it, with only lower-case words between, in
// the same sentence.
bool names_another_document(std::string_view text, size_t label_start) {
    static constexpr std::string_view POINTERS[] = {"your", "our", "their", "my",   "his",      "her",    "the",
                                                    "a",    "an",  "that",  "last", "previous", "earlier"};
    size_t end = label_start;
    for (int words = 0; words < 3; ++words) {
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        if (end == 0 || text[end - 1] == '\n' || text[end - 1] == '\r') return false;
        size_t begin = end;
        while (begin > 0 && !is_ascii_space(text[begin - 1])) --begin;
        const std::string_view word = text.substr(begin, end - begin);
        if (std::ranges::find(POINTERS, to_lower(word)) != std::end(POINTERS)) return true;
        const bool letters = std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; });
        if (!letters) return false;
        end = begin;
    }
    return false;
}

bool says_this(std::string_view label) {
    std::string lowered = to_lower(label);
    for (char& c : lowered)
        if (is_ascii_space(c)) c = ' ';
    return lowered.find(" this ") != std::string::npos;
}

// The first date under a label of "this" document ("Date of this letter"),
// else under a label naming the document's date, else under a label of a
// date that usually is it. A label in a sentence about another document is
// none.
std::optional<std::chrono::year_month_day> labelled_date(std::string_view text, int32_t current_year) {
    std::optional<std::chrono::year_month_day> own, usual;
    for (const RegexMatch& label : date_label_pattern().find_all(text)) {
        const bool names_own = label.group(1).has_value();
        const bool this_document = names_own && says_this(label.text());
        if (!this_document && (own || (!names_own && usual))) continue;
        if (label.group(3) && (!bare_label_stands(text, label) || heads_due_date(text, label))) continue;
        if (!this_document && names_another_document(text, label.start())) continue;
        const auto date = date_for_label(text, label, current_year);
        if (!date) continue;
        if (this_document) return date;
        (names_own ? own : usual) = date;
    }
    return own ? own : usual;
}

// A receipt often says how long the warranty runs before saying until when
// ("Warranty: 24 months, valid until 18 January 2027"), so up to 40
// characters of one sentence may stand between the word and its end phrase.
struct RolePhrase {
    DateRole role;
    std::string_view phrase;
};
constexpr RolePhrase ROLE_PHRASES[] = {
    {DateRole::Warranty,
     R"(warranty(?:[^.]{0,40}?\s)?(?:valid\s+)?(?:till|until|upto|up\s+to|expires(?:\s+on)?|ends(?:\s+on)?|expiry(?:\s+date)?))"},
    {DateRole::Renewal,
     R"(renewal\s+date|renew(?:s)?\s+(?:on|by)|policy\s+(?:end|expiry)\s+date|policy\s+expires(?:\s+on)?|cover\s+ends(?:\s+on)?|next\s+renewal)"},
    {DateRole::Due,
     R"(payment\s+due\s+date|due\s+date|payment\s+due(?:\s+by)?|pay\s+(?:by|before)|last\s+date\s+(?:of|for)\s+payment|due\s+(?:on|by)|(?P<date_due>date\s+)due(?!\s+(?:date|on|by)\b)|(?P<bare>due))"},
    {DateRole::Expiry,
     R"(date\s+of\s+expiry|date\s+of\s+expiration|expiry\s+date|expiration\s+date|expires\s+on|expires|expiry|valid\s+(?:till|until|upto|up\s+to|thru|through)|validity(?:\s+upto|\s+till)?)"},
};

// Each role's phrase with what may follow it before the date: the word
// "date", "is" or "on", a colon or a dash (and whatever label_gap_pattern
// lets stand between a label and its date).
const std::array<Regex, 4>& role_patterns() {
    static const std::array<Regex, 4> patterns = [] {
        const auto build = [](std::string_view phrase) {
            return Regex::built_in("(?i)\\b(?:" + std::string(phrase) + ")\\b\\s*(?:date)?\\s*(?:is|on|:|-|–)?\\s*");
        };
        return std::array<Regex, 4>{build(ROLE_PHRASES[0].phrase), build(ROLE_PHRASES[1].phrase),
                                    build(ROLE_PHRASES[2].phrase), build(ROLE_PHRASES[3].phrase)};
    }();
    return patterns;
}

const Regex& leading_date_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)^(?:(\d{1,2})[/.\-](\d{1,2})[/.\-](\d{4}|\d{2})\b|(\d{4})-(\d{1,2})-(\d{1,2})\b|(\d{1,2})(?:st|nd|rd|th)?[\s\-]+([a-z]{3,9})\.?,?[\s\-]+(\d{4})\b|([a-z]{3,9})\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})\b))");
}

// An ASCII decimal number; none for anything else (other scripts' digits).
std::optional<unsigned> short_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<std::chrono::year_month_day> day_from_2000(std::optional<unsigned> y, std::optional<unsigned> m,
                                                         std::optional<unsigned> d) {
    if (!y || !m || !d) return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year{static_cast<int>(*y)}, std::chrono::month{*m},
                                          std::chrono::day{*d}};
    if (!day.ok() || *y < 2000 || *y > 2100) return std::nullopt;
    return day;
}

bool ends_with_warranty(std::string_view before) {
    // Enough of the tail to hold "warranty " once lower-cased.
    const size_t keep = std::min<size_t>(before.size(), 40);
    size_t start = before.size() - keep;
    while (start < before.size() && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80) ++start;
    return to_lower(before.substr(start)).ends_with("warranty ");
}

// "Due date: " as "Due date".
std::string_view phrase_words(std::string_view phrase) {
    phrase = trim_whitespace(phrase);
    while (!phrase.empty() && (phrase.back() == ':' || phrase.back() == '-'))
        phrase = trim_whitespace(phrase.substr(0, phrase.size() - 1));
    if (phrase.ends_with("–")) phrase = trim_whitespace(phrase.substr(0, phrase.size() - std::string_view("–").size()));
    return phrase;
}

std::string_view without_leading_whitespace(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const CodePoint c = decode_utf8_at(text, at);
        if (!c.valid || !is_whitespace(c.value)) break;
        at += c.length;
    }
    return text.substr(at);
}

// "Due" alone is a label where it is written as one ("Due 02.12.2026", "DUE:",
// the head of a line or of a table's cell), not in a sentence ("the bill
// due 3/11/2025 was paid").
bool bare_due_stands(std::string_view text, size_t start) {
    if (text[start] == 'D') return true;
    size_t at = start;
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
    if (at == 0) return true;
    const char before = text[at - 1];
    return before == '\n' || before == '\r' || before == '|' || before == ':' || text.substr(0, at).ends_with("│");
}

// The date of a role's phrase: the value of its column when the phrase heads
// a column of a header row after other date columns ("Invoice date   Due
// date" over "14/03/2026   28/03/2026"), else the date right after it, past
// a table's bars, a note of the format or the day of the week.
std::optional<std::chrono::year_month_day> role_date(std::string_view flat, size_t start, size_t end, bool date_due) {
    size_t column = date_column(flat, start);
    const size_t after = after_label_gap(flat, end);
    // "Date Due" over two dates heads two columns, the due date's the second.
    const size_t extra = date_due && consecutive_dates(flat, after) >= column + 2 ? 1 : 0;
    column += extra;
    if (const auto value = value_after_periods(flat, start, end, extra))
        if (auto day = leading_date(flat.substr(*value))) return day;
    if (column > 0)
        if (const auto value = value_in_row(flat, end, column))
            if (auto day = leading_date(flat.substr(*value))) return day;
    return leading_date(without_leading_whitespace(flat.substr(after)));
}

// Whether the "date" at `at` ends the label before it ("Statement date Due"):
// written in lower case one space after a word of letters that is no label of
// its own.
bool ends_previous_label(std::string_view text, size_t at) {
    if (at < 2 || text[at] != 'd' || text[at - 1] != ' ' || is_ascii_space(text[at - 2])) return false;
    size_t begin = at - 1;
    while (begin > 0 && !is_ascii_space(text[begin - 1])) --begin;
    const std::string word = to_lower(text.substr(begin, at - 1 - begin));
    const bool letters = std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; });
    return letters && word != "date" && word != "dated" && word != "due" && word != "of";
}

// Where a role's phrase starts as a label, or nothing when it is none. "Date
// due" is a bare "Due" where its "date" ends the label before it or stands a
// column apart ("Statement date Due", "Date      Due").
struct PhraseStart {
    size_t at;
    bool date_due;
};
std::optional<PhraseStart> phrase_start(std::string_view text, const RegexMatch& phrase) {
    PhraseStart start{.at = phrase.start(), .date_due = false};
    bool bare = phrase.group("bare").has_value();
    if (const auto date = phrase.group("date_due")) {
        const std::string_view between = text.substr(date->start + 4, date->end - date->start - 4);
        if (between != " ") {
            start.at = date->end;
        } else if (ends_previous_label(text, date->start)) {
            start.at = date->end;
            bare = true;
        } else {
            start.date_due = true;
        }
    }
    if (bare && !bare_due_stands(text, start.at)) return std::nullopt;
    return start;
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

std::optional<FoundDate> find_date_in_text(std::string_view text, int32_t current_year) {
    // The patterns never match inside ill-formed UTF-8; a stray byte in a
    // file name must not hide the date next to it.
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = to_valid_utf8(text);
        text = valid;
    }
    if (auto date = labelled_date(text, current_year)) {
        return FoundDate{*date, true};
    }
    return date_of_forms(text, current_year);
}

std::optional<std::chrono::year_month_day> date_in_text(std::string_view text, int32_t current_year) {
    if (auto found = find_date_in_text(text, current_year)) return found->date;
    return std::nullopt;
}

std::optional<std::chrono::year_month_day> labelled_date_in_text(std::string_view text, int32_t current_year) {
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = to_valid_utf8(text);
        text = valid;
    }
    return labelled_date(text, current_year);
}

std::optional<std::chrono::year_month_day> leading_date(std::string_view text) {
    const auto m = leading_date_pattern().find(text);
    if (!m) return std::nullopt;
    const auto num = [&](size_t group) -> std::optional<unsigned> {
        if (!m->group(group)) return std::nullopt;
        return short_number(m->group_text(group));
    };
    const auto month_name = [&](size_t group) -> std::optional<unsigned> {
        if (!m->group(group)) return std::nullopt;
        return month_number(m->group_text(group));
    };
    if (m->group(1) && m->group(2) && m->group(3)) {
        auto first = num(1), second = num(2), y = num(3);
        if (first && second && *second >= 13 && *first <= 12) std::swap(first, second);
        if (y && *y < 100) *y += 2000;
        return day_from_2000(y, second, first);
    }
    if (m->group(4) && m->group(5) && m->group(6)) return day_from_2000(num(4), num(5), num(6));
    if (m->group(7) && m->group(8) && m->group(9)) return day_from_2000(num(9), month_name(8), num(7));
    if (m->group(10) && m->group(11) && m->group(12)) return day_from_2000(num(12), month_name(10), num(11));
    return std::nullopt;
}

std::vector<RoleDate> dates_by_role(std::string_view text, bool bill_labels) {
    std::string flat(text);
    for (char& c : flat)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';

    std::vector<RoleDate> found;
    for (size_t row = 0; row < std::size(ROLE_PHRASES); ++row) {
        const DateRole role = ROLE_PHRASES[row].role;
        for (const RegexMatch& phrase : role_patterns()[row].find_all(flat)) {
            if (role == DateRole::Expiry && !found.empty() &&
                ends_with_warranty(std::string_view(flat).substr(0, phrase.start())))
                continue;
            if (!bill_labels && (phrase.group("bare") || phrase.group("date_due"))) continue;
            const auto start = phrase_start(text, phrase);
            if (!start) continue;
            const auto day = role_date(flat, start->at, phrase.end(), start->date_due);
            if (!day) continue;
            const std::string_view words = std::string_view(flat).substr(start->at, phrase.end() - start->at);
            found.push_back({.role = role, .date = *day, .phrase = std::string(phrase_words(words))});
            break;
        }
    }
    return found;
}

}  // namespace vantoli
