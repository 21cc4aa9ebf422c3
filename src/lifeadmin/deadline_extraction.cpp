/*
 * Turns one document's path and text into dated findings. extract_deadlines hands over to
 * read_document_dates, which settles the category, finds the document's own date, decides whether
 * the text counts as a bill and asks dates_by_role for dates with their roles. When the first of
 * those is no warranty, an end is worked out from a written length and the own date. Each date
 * then gets a label from the keyword table and, for renewals and dues, an amount. Only the
 * compiled warranty pattern outlives a call.
 */
#include "lifeadmin/deadline_extraction.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "lifeadmin/bill_amounts.h"
#include "understand/classify.h"
#include "understand/dates.h"
#include "understand/reads.h"

namespace vantoli {
namespace fs = std::filesystem;
using namespace std::chrono;
namespace {

// Counted in code points by first_chars, not bytes, so the cut cannot split a multi-byte
// character. A keyword further into the text has no say in the label.
constexpr size_t LABEL_CONTEXT_CHARS = 2000;

// Keywords must be written in lower case, since label_for looks for them in lower-cased text.
struct LabelRow {
    std::string_view keyword;
    std::string_view label;
};

// The order is the priority: the first row found anywhere wins, not the keyword that comes
// earliest in the text. Specific keywords therefore stand above general ones; with "insurance"
// moved above "car insurance", a car policy would be labelled just "Insurance".
constexpr LabelRow LABELS[] = {
    {"passport", "Passport"},
    {"driving licen", "Driving licence"},
    {"visa", "Visa"},
    {"aadhaar", "Aadhaar card"},
    {"pan card", "PAN card"},
    {"car insurance", "Car insurance"},
    {"two wheeler", "Two-wheeler insurance"},
    {"vehicle insurance", "Vehicle insurance"},
    {"motor insurance", "Vehicle insurance"},
    {"health insurance", "Health insurance"},
    {"mediclaim", "Health insurance"},
    {"life insurance", "Life insurance"},
    {"term insurance", "Life insurance"},
    {"insurance", "Insurance"},
    {"rent agreement", "Rent agreement"},
    {"lease", "Lease"},
    {"electricity", "Electricity bill"},
    {"water bill", "Water bill"},
    {"gas bill", "Gas bill"},
    {"broadband", "Internet bill"},
    {"postpaid", "Phone bill"},
    {"credit card", "Credit card bill"},
    {"subscription", "Subscription"},
    {"membership", "Membership"},
    {"domain", "Domain"},
    {"ssl", "SSL certificate"},
    {"warranty", "Warranty"},
    {"demand bill", "Bill"},
};

bool alphanumeric_before(std::string_view text, size_t offset) {
    if (offset == 0) return false;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that an accented
    // letter before the keyword counts as a letter too.
    size_t start = offset - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const CodePoint c = decode_utf8_at(text, start);
    return c.valid && is_alphanumeric(c.value);
}

// The end of the text and bytes that do not decode count as a word's end.
bool alphanumeric_at(std::string_view text, size_t offset) {
    if (offset >= text.size()) return false;
    const CodePoint c = decode_utf8_at(text, offset);
    return c.valid && is_alphanumeric(c.value);
}

std::string_view first_chars(std::string_view text, size_t max_chars) {
    size_t offset = 0;
    for (size_t n = 0; n < max_chars && offset < text.size(); ++n) offset += decode_utf8_at(text, offset).length;
    return text.substr(0, offset);
}

// The file name is searched together with the start of the text, so a scan with no useful words
// can still be labelled by its name. The kind and category matter only when no keyword matches.
std::string label_for(DeadlineKind kind, std::string_view file_name, std::string_view text, Category category) {
    const std::string context =
        to_lower(std::string(file_name) + " " + std::string(first_chars(text, LABEL_CONTEXT_CHARS)));
    for (const LabelRow& row : LABELS) {
        // A rejected hit does not end the search for its keyword: "visa" inside "advisable" is
        // passed over, and a separate "visa" later in the text still matches.
        for (size_t at = context.find(row.keyword); at != std::string::npos; at = context.find(row.keyword, at + 1)) {
            if (alphanumeric_before(context, at)) continue;
            // "driving licen" is a stem that has to match both "licence" and "license", so a
            // letter may follow it; other keywords must end where the word ends.
            if (row.keyword != "driving licen" && alphanumeric_at(context, at + row.keyword.size())) continue;
            return std::string(row.label);
        }
    }
    switch (kind) {
        case DeadlineKind::Renewal:
            return "Policy";
        case DeadlineKind::Warranty:
            return "Warranty";
        case DeadlineKind::Due:
            return "Bill";
        case DeadlineKind::Expiry:
            return category == Category::IdDocument ? "ID document" : "Document";
    }
    return "Document";
}

// Matches inside longer words too, such as "overdue". It is only a cheap test made before an
// amount is looked for, so a loose match does not make a bill by itself.
bool mentions_due(std::string_view text) {
    for (size_t at = 0; at + 3 <= text.size(); ++at)
        if (ascii_lower(text[at]) == 'd' && ascii_lower(text[at + 1]) == 'u' && ascii_lower(text[at + 2]) == 'e')
            return true;
    return false;
}

bool is_bill_category(Category category) {
    return category == Category::Invoice || category == Category::Receipt || category == Category::Statement ||
           category == Category::TaxDocument;
}

// Expiry leaves the switch for the final return, which also serves a value outside the
// enumeration.
DeadlineKind kind_of(DateRole role) {
    switch (role) {
        case DateRole::Warranty:
            return DeadlineKind::Warranty;
        case DateRole::Renewal:
            return DeadlineKind::Renewal;
        case DateRole::Due:
            return DeadlineKind::Due;
        case DateRole::Expiry:
            break;
    }
    return DeadlineKind::Expiry;
}

// A warranty given by its length rather than its end: "Warranty: 24 months
// from the date of purchase", "Warranty period - 2 years", "warranty of one
// year", "2-year warranty", "12 months manufacturer's warranty".
const Regex& warranty_length_pattern() {
    // Built once, on the first call. Groups 1 and 2 hold the number and unit when the length
    // follows the word "warranty", groups 3 and 4 when it comes before. Any new group must be
    // non-capturing, or warranty_end_from_length reads the wrong ones.
    static const Regex pattern = [] {
        const std::string number =
            R"((?:\d{1,3}|(?:twenty|thirty|forty|fifty|sixty)(?:[\s\-](?:one|two|three|four|five|six|seven|eight|nine))?)"
            R"(|eighteen|eleven|twelve|one|two|three|four|five|six|seven|eight|nine|ten)\b)";
        // The optional bracketed digits let "two (2) years" match; the count is then taken from
        // the word, not from the brackets.
        const std::string unit = R"((?:\s*\(\d{1,3}\))?[\s\-]*(days?|weeks?|months?|mos?|years?|yrs?)\b)";
        return Regex::built_in(
            R"((?i)\bwarranty\b(?:\s+(?:period|term|cover|coverage|length|duration))?\s*(?:\([^()]{1,30}\)\s*)?)"
            R"((?:[:\-–]|\bis\b|\bof\b|\bfor\b)?\s*\b()" +
            number + ")" + unit + R"(|\b()" + number + ")" + unit +
            R"((?:['’]s?)?\s+(?:[\p{L}'’]+\s+){0,2}?warranty\b)");
    }();
    return pattern;
}

// "24", "two", "twenty-four"; none for other words.
std::optional<unsigned> length_number(std::string_view written) {
    // At most three digits are accepted, so the sum cannot overflow.
    if (!written.empty() && written.size() <= 3 &&
        std::ranges::all_of(written, [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned value = 0;
        for (char c : written) value = value * 10 + static_cast<unsigned>(c - '0');
        return value;
    }
    // A word's value is its index plus one, so the list must stay without gaps; "eighteen" is
    // handled apart for that reason.
    static constexpr std::string_view ONES[] = {"one",   "two",   "three", "four", "five",   "six",
                                                "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
    static constexpr std::string_view TENS[] = {"twenty", "thirty", "forty", "fifty", "sixty"};
    std::string lowered = to_lower(written);
    std::ranges::replace(lowered, '-', ' ');
    const std::string_view text = lowered;
    const auto one = [&](std::string_view word) -> std::optional<unsigned> {
        for (size_t i = 0; i < std::size(ONES); ++i)
            if (word == ONES[i]) return static_cast<unsigned>(i + 1);
        if (word == "eighteen") return 18U;
        return std::nullopt;
    };
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        if (auto value = one(text)) return value;
        for (size_t i = 0; i < std::size(TENS); ++i)
            if (text == TENS[i]) return static_cast<unsigned>(20 + 10 * i);
        return std::nullopt;
    }
    const std::string_view tens = text.substr(0, space);
    const auto unit = one(trim_whitespace(text.substr(space + 1)));
    // Only one to nine may follow a ten: "twenty-four" gives 20 + 4 = 24, while "twenty ten" is
    // refused.
    if (!unit || *unit >= 10) return std::nullopt;
    for (size_t i = 0; i < std::size(TENS); ++i)
        if (tens == TENS[i]) return static_cast<unsigned>(20 + 10 * i) + *unit;
    return std::nullopt;
}

// The day a length runs to from `start`: the same day of the month that many
// months on, or the month's last day where it has no such day.
year_month_day day_after_length(year_month_day start, unsigned count, std::string_view unit) {
    // The first letter is enough to tell the units the pattern lets through: d, w and y, with
    // anything else taken as months.
    const char first = ascii_lower(unit.front());
    if (first == 'd' || first == 'w') {
        const unsigned days = first == 'w' ? count * 7 : count;
        return year_month_day{sys_days(start) + std::chrono::days(days)};
    }
    const unsigned total = first == 'y' ? count * 12 : count;
    const year_month moved = year_month(start.year(), start.month()) + months(total);
    const year_month_day_last last{moved.year(), month_day_last(moved.month())};
    // Adding months keeps the day number, which the target month may lack: 31 January 2024 plus
    // one month would be 31 February and becomes 29 February 2024.
    return year_month_day{moved.year(), moved.month(), std::min(start.day(), last.day())};
}

// The end of a warranty whose length the document gives, counted from the
// document's own date (the day of purchase on a receipt).
std::optional<year_month_day> warranty_end_from_length(std::string_view flat, std::optional<year_month_day> own_date) {
    // A length means nothing without a day to count from.
    if (!own_date) return std::nullopt;
    for (const RegexMatch& m : warranty_length_pattern().find_all(flat)) {
        const bool first_form = m.group(1).has_value();
        const auto count = length_number(m.group_text(first_form ? 1 : 3));
        // The limit applies to the bare number whatever its unit; the year range below then bounds
        // the resulting day. A match that fails either test is skipped and the next one is tried.
        if (!count || *count == 0 || *count > 600) continue;
        const year_month_day end = day_after_length(*own_date, *count, m.group_text(first_form ? 2 : 4));
        if (!end.ok() || end.year() < year{2000} || end.year() > year{2100}) continue;
        return end;
    }
    return std::nullopt;
}

}  // namespace

// Passes no category, so the text is classified on each call; a caller that has the stored
// category saves that work with read_document_dates.
std::vector<DeadlineFinding> extract_deadlines(std::string_view path, std::string_view text) {
    return read_document_dates(path, text, std::nullopt).findings;
}

DocumentDates read_document_dates(std::string_view path, std::string_view text, std::optional<Category> category) {
    const fs::path p{std::string(path)};
    // File names may hold arbitrary bytes, so each part is made valid UTF-8 before it is used as
    // text.
    const std::string stem = to_valid_utf8(p.stem().native());
    std::string ext = p.extension().native();
    if (!ext.empty()) ext = to_lower(to_valid_utf8(ext.substr(1)));
    const std::string file_name = to_valid_utf8(p.filename().native());

    // Only the category is wanted of the classifier; the pass that stored the
    // text stored it too. The year of today bounds the dates either accepts.
    Reads today(unix_now());
    if (!category) category = classify_file(stem, ext, text, std::nullopt, today).category;

    std::string flat(text);
    // Line breaks and tabs become spaces one for one, so a label and its value on separate lines
    // can be read together. dates_by_role still gets the text with its lines.
    for (char& c : flat)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';

    const std::optional<year_month_day> own_date = document_date(stem, text, today);
    // "Due" alone names a bill's due date in a bill: a money document, or one
    // whose amount reads after an amount label.
    std::optional<std::optional<std::string>> due_amount;
    // The outer optional tells whether the due amount was looked for, the inner one whether it was
    // found, so a text without an amount is searched only once. Renewal amounts are read
    // separately because the kind is part of the reading.
    const auto amount_of = [&](DeadlineKind kind) {
        if (kind == DeadlineKind::Renewal) return read_bill_amount(flat, kind);
        if (!due_amount) due_amount = read_bill_amount(flat, DeadlineKind::Due);
        return *due_amount;
    };
    // Cheapest test first: the amount is read only when the category does not settle the question
    // and the text mentions "due".
    const bool bill = is_bill_category(*category) || (mentions_due(flat) && amount_of(DeadlineKind::Due).has_value());
    std::vector<RoleDate> dated = dates_by_role(text, bill);
    // An end date the document states outright goes before one worked out from a length. The
    // computed date is put in front to keep warranty first in the list.
    if (dated.empty() || dated.front().role != DateRole::Warranty) {
        if (auto end = warranty_end_from_length(flat, own_date))
            dated.insert(dated.begin(), RoleDate{.role = DateRole::Warranty, .date = *end, .phrase = "warranty"});
    }

    std::vector<DeadlineFinding> findings;
    for (const RoleDate& found : dated) {
        const DeadlineKind kind = kind_of(found.role);
        DeadlineFinding finding{.what = label_for(kind, file_name, text, *category),
                                .amount = std::nullopt,
                                .date = found.date,
                                .kind = kind};
        // Expiries and warranties carry no amount, even when the text shows a price.
        if (kind == DeadlineKind::Renewal || kind == DeadlineKind::Due) finding.amount = amount_of(kind);
        findings.push_back(std::move(finding));
    }

    std::vector<DeadlineFinding> kept;
    for (DeadlineFinding& finding : findings) {
        // Compares with the last finding kept, so the earlier role wins: a warranty and a renewal
        // both on 2026-03-01 leave only the warranty, and a due date on 2026-03-10 stays.
        if (!kept.empty() && kept.back().date == finding.date) continue;
        kept.push_back(std::move(finding));
    }
    return {.findings = std::move(kept), .document_date = own_date};
}

}  // namespace vantoli
