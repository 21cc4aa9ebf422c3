/*
 * Reads the query in stages that use up its text: fixed date phrases, then a count of days, then a
 * month name, and last the remaining words one by one. A date stage that takes a match blanks it
 * out, so its words do not turn up again as search terms. The stages share one start and end, so
 * their order decides which date wins. Calendar dates become Unix seconds through local_midnight,
 * and each reading adds its line to `interpreted`.
 */
#include "search/query_parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/regex.h"
#include "base/text.h"
#include "understand/dates.h"

namespace vantoli {
namespace chr = std::chrono;

namespace {

// Compared byte for byte with words already lower-cased, so entries must be lower-case. The stated
// size has to match the list: with too few entries the rest would be empty strings.
constexpr std::array<std::string_view, 39> STOP_WORDS{
    "a",    "an",  "the", "my",         "me",    "for",  "from",  "of",    "in",     "on",    "at",   "about", "with",
    "to",   "and", "or",  "find",       "show",  "get",  "all",   "any",   "files",  "file",  "that", "which", "was",
    "were", "is",  "i",   "downloaded", "saved", "some", "those", "these", "please", "where", "what", "did",   "put"};

constexpr std::array<std::string_view, 12> MONTH_NAMES{"January",   "February", "March",    "April",
                                                       "May",       "June",     "July",     "August",
                                                       "September", "October",  "November", "December"};

// A half-open span of local dates: `from` is the first day inside, `to` the first day after it.
struct DatePhrase {
    std::string_view phrase;
    chr::year_month_day from;
    chr::year_month_day to;
};

// Every occurrence of `needle` becomes one space.
std::string replace_each(std::string_view text, std::string_view needle) {
    // The needle must not be empty, or the search would find it at the same place forever. The
    // space keeps the words on either side from running together.
    std::string out;
    size_t at = 0;
    while (true) {
        const size_t found = text.find(needle, at);
        if (found == std::string_view::npos) break;
        out.append(text.substr(at, found - at));
        out += ' ';
        at = found + needle.size();
    }
    out.append(text.substr(at));
    return out;
}

// Goes through a day count, so month and year ends come out right: 1 March 2024 minus 1 day is 29
// February 2024.
chr::year_month_day plus_days(chr::year_month_day date, int64_t days) {
    return chr::year_month_day{chr::sys_days{date} + chr::days{days}};
}

// The whole text must be one number: empty input, trailing characters or an overflow give nullopt.
std::optional<int64_t> ascii_number(std::string_view digits) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Lets the shared date reader understand full and short names alike by handing it a complete date
// such as "1 sept 2000"; only the month of the answer is used. A name it cannot read counts as
// January.
unsigned month_of_name(std::string_view name) {
    const auto date = date_in_text(fmt::format("1 {} 2000", name), 2000);
    return date ? static_cast<unsigned>(date->month()) : 1U;
}

}  // namespace

std::string_view english_month_name(chr::month month) {
    const unsigned number = static_cast<unsigned>(month);
    // A month outside 1 to 12 gives an empty view instead of reading past the table.
    return number >= 1 && number <= 12 ? MONTH_NAMES[number - 1] : std::string_view{};
}

bool is_search_stop_word(std::string_view word) {
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), word) != STOP_WORDS.end();
}

LocalDateTime local_date_time(int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0. A leap second may read as 60 and is held at 59
    // to stay within its minute.
    return LocalDateTime{.date = chr::year{tm.tm_year + 1900} / chr::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                                 chr::day{static_cast<unsigned>(tm.tm_mday)},
                         .time = chr::hh_mm_ss<chr::seconds>{chr::hours{tm.tm_hour} + chr::minutes{tm.tm_min} +
                                                             chr::seconds{std::min(tm.tm_sec, 59)}}};
}

// Tries each nearby UTC offset and keeps those whose result reads back as midnight. At five hours
// behind UTC the offset is -18000, so the candidate is naive + 18000.
int64_t local_midnight(chr::year_month_day date) {
    // The instants that read 00:00 on `date` are the naive local midnight
    // minus one of the UTC offsets in force around it; offsets change at most
    // a few times a year, so those seen a day or two either side are all of them.
    const int64_t naive = chr::sys_seconds{chr::sys_days{date}}.time_since_epoch().count();
    std::vector<long> offsets;
    auto offset_at = [](int64_t instant) -> std::optional<long> {
        const std::time_t t = static_cast<std::time_t>(instant);
        std::tm tm{};
        if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
        return tm.tm_gmtoff;
    };
    // Probes five instants one day apart and keeps each different offset once; usually that leaves
    // a single candidate.
    for (int64_t shift : {-2, -1, 0, 1, 2}) {
        if (auto offset = offset_at(naive + shift * 86400);
            offset && std::find(offsets.begin(), offsets.end(), *offset) == offsets.end())
            offsets.push_back(*offset);
    }
    std::optional<int64_t> earliest;
    for (long offset : offsets) {
        const int64_t candidate = naive - offset;
        const std::time_t t = static_cast<std::time_t>(candidate);
        std::tm tm{};
        if (localtime_r(&t, &tm) == nullptr) continue;
        // An offset not in force at its own candidate reads back as another hour or day, which
        // rules that candidate out.
        const bool is_midnight = tm.tm_year + 1900 == static_cast<int>(date.year()) &&
                                 tm.tm_mon + 1 == static_cast<int>(static_cast<unsigned>(date.month())) &&
                                 tm.tm_mday == static_cast<int>(static_cast<unsigned>(date.day())) && tm.tm_hour == 0 &&
                                 tm.tm_min == 0 && tm.tm_sec == 0;
        // If clocks go back from 01:00 to 00:00, from +2 to +1 hours, both naive - 7200 and naive
        // - 3600 read as midnight; the first is kept.
        if (is_midnight && (!earliest || candidate < *earliest)) earliest = candidate;
    }
    return earliest.value_or(0);
}

chr::year_month_day first_of_month(chr::year year, chr::month month) { return year / month / chr::day{1}; }

// Uses only the date of `now`, not its time, so the windows run from midnight to midnight.
ParsedQuery parse_search_query(std::string_view query, const LocalDateTime& now) {
    ParsedQuery parsed;
    // The phrases, the patterns and the stop words are all lower-case, so this has to come first.
    std::string text = to_lower(query);

    const chr::year_month_day today = now.date;
    const chr::weekday weekday{chr::sys_days{today}};
    // c_encoding counts from Sunday as 0, and the shift turns that into days since Monday:
    // Wednesday is (3 + 6) % 7 = 2, Sunday is (0 + 6) % 7 = 6.
    const chr::year_month_day monday = plus_days(today, -static_cast<int64_t>((weekday.c_encoding() + 6) % 7));
    const chr::year_month_day month_start = first_of_month(today.year(), today.month());
    // Month arithmetic on year_month carries into the year, so January steps back to December of
    // the year before.
    const chr::year_month_day previous_month_start =
        chr::year_month_day{(chr::year_month{today.year(), today.month()} - chr::months{1}) / chr::day{1}};
    const chr::year year = today.year();

    // Spans still running end tomorrow, which takes in all of today. On Wednesday 13 March 2024
    // "this week" is 11 March up to 14 March, and "last week" is 4 March up to 11 March.
    const DatePhrase phrases[] = {
        {"yesterday", plus_days(today, -1), today},
        {"today", today, plus_days(today, 1)},
        {"last week", plus_days(monday, -7), monday},
        {"this week", monday, plus_days(today, 1)},
        {"last month", previous_month_start, month_start},
        {"this month", month_start, plus_days(today, 1)},
        {"last year", (year - chr::years{1}) / chr::January / 1, year / chr::January / 1},
        {"this year", year / chr::January / 1, plus_days(today, 1)},
    };
    // The loop does not stop at a match: with several phrases in one query the one lowest in the
    // table sets the window, whatever their order in the text, and each still adds its line.
    for (const DatePhrase& phrase : phrases) {
        if (text.find(phrase.phrase) == std::string::npos) continue;
        text = replace_each(text, phrase.phrase);
        parsed.start = local_midnight(phrase.from);
        parsed.end = local_midnight(phrase.to);
        parsed.interpreted.push_back(fmt::format("changed {}", phrase.phrase));
    }

    // Runs after the phrases and replaces their window. On 13 March "past 10 days" starts at
    // midnight on 3 March and has no end, so an end set earlier is cleared.
    const Regex& last_days = VTL_STATIC_REGEX(R"(\b(?:last|past)\s+(\d{1,3})\s+days?\b)");
    if (auto match = last_days.find(text)) {
        const int64_t days = ascii_number(match->group_text(1)).value_or(7);
        parsed.start = local_midnight(plus_days(today, -days));
        parsed.end.reset();
        parsed.interpreted.push_back(days == 1 ? std::string("changed in the last day")
                                               : fmt::format("changed in the last {} days", days));
        const std::string whole(match->text());
        text = replace_each(text, whole);
    }

    // With a start already set, a month name stays in the text and is handled as an ordinary word
    // below.
    if (!parsed.start) {
        const Regex& month_pattern = VTL_STATIC_REGEX(
            R"(\b(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sep|sept|oct|nov|dec)\b(?:\s+(\d{4}))?)");
        if (auto match = month_pattern.find(text)) {
            const std::string_view name = match->group_text(1);
            const std::optional<int64_t> given_year =
                match->group(2) ? ascii_number(match->group_text(2)) : std::nullopt;
            // Alone, "may" is also a common verb, so it sets a window only when a year follows.
            if (!(name == "may" && !match->group(2))) {
                const chr::month month{month_of_name(name)};
                // Without a year the latest such month that has begun is meant: in March 2024
                // "january" is January 2024 and "june" is June 2023.
                chr::year month_year = year;
                if (given_year)
                    month_year = chr::year{static_cast<int>(*given_year)};
                else if (month > today.month())
                    month_year = year - chr::years{1};
                const chr::year_month_day first = first_of_month(month_year, month);
                const chr::year_month_day next{(chr::year_month{month_year, month} + chr::months{1}) / chr::day{1}};
                parsed.start = local_midnight(first);
                parsed.end = local_midnight(next);
                parsed.interpreted.push_back(
                    fmt::format("changed in {} {:04}", english_month_name(month), static_cast<int>(month_year)));
                // The whole match goes, year included, or "2024" would be left behind as a search
                // term.
                const std::string whole(match->text());
                text = replace_each(text, whole);
            }
        }
    }

    // Sorts one word: keywords become filters, stop words and short numbers are dropped, and the
    // rest are terms.
    auto take_word = [&](std::string_view word) {
        if (const SearchKeyword* row = find_search_keyword(word)) {
            if (row->kind) {
                if (std::find(parsed.kinds.begin(), parsed.kinds.end(), *row->kind) == parsed.kinds.end()) {
                    parsed.kinds.push_back(*row->kind);
                    parsed.interpreted.push_back(row->interpreted_line());
                }
            } else if (std::find(parsed.categories.begin(), parsed.categories.end(), row->category) ==
                       parsed.categories.end()) {
                parsed.categories.emplace_back(row->category);
                parsed.interpreted.push_back(row->interpreted_line());
            }
            // A repeated keyword also ends here, so it adds nothing and does not fall through to
            // the terms.
            return;
        }
        if (is_search_stop_word(word)) return;
        // Drops numbers of one or two digits such as "12", while "2024" and "q3" stay.
        if (word.size() < 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        parsed.terms.emplace_back(word);
    };
    // npos means the scan is between words; otherwise this is the byte offset where the current
    // word began.
    size_t word_start = std::string::npos;
    size_t at = 0;
    while (at < text.size()) {
        const CodePoint cp = decode_utf8_at(text, at);
        // Anything but a letter or digit ends a word, as does an invalid byte sequence: "tax-2024"
        // gives "tax" and "2024".
        const bool inside = cp.valid && is_alphanumeric(cp.value);
        if (inside && word_start == std::string::npos) word_start = at;
        if (!inside && word_start != std::string::npos) {
            take_word(std::string_view(text).substr(word_start, at - word_start));
            word_start = std::string::npos;
        }
        at += cp.length;
    }
    // A word that runs to the end of the text has no separator after it to close it in the loop.
    if (word_start != std::string::npos) take_word(std::string_view(text).substr(word_start));

    if (!parsed.terms.empty()) {
        std::string joined;
        for (const std::string& term : parsed.terms) joined += (joined.empty() ? "" : " ") + term;
        parsed.interpreted.push_back(fmt::format("“{}”", joined));
    }
    return parsed;
}

}  // namespace vantoli
