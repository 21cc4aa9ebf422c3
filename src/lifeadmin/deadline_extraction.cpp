#include "lifeadmin/deadline_extraction.h"

#include <array>
#include <filesystem>
#include <string>

#include "base/regex.h"
#include "base/text.h"
#include "lifeadmin/bill_amounts.h"
#include "understand/classify.h"

namespace vantoli {
namespace fs = std::filesystem;
using namespace std::chrono;
namespace {

constexpr size_t LABEL_CONTEXT_CHARS = 2000;

struct KindPhrase {
    DeadlineKind kind;
    std::string_view phrase;
};

// A receipt often says how long the warranty runs before saying until when
// ("Warranty: 24 months, valid until 18 January 2027"), so up to 40
// characters of one sentence may stand between the word and its end phrase.
constexpr KindPhrase KIND_PHRASES[] = {
    {DeadlineKind::Warranty,
     R"(warranty(?:[^.]{0,40}?\s)?(?:valid\s+)?(?:till|until|upto|up\s+to|expires(?:\s+on)?|ends(?:\s+on)?|expiry(?:\s+date)?))"},
    {DeadlineKind::Renewal,
     R"(renewal\s+date|renew(?:s)?\s+(?:on|by)|policy\s+(?:end|expiry)\s+date|policy\s+expires(?:\s+on)?|cover\s+ends(?:\s+on)?|next\s+renewal)"},
    {DeadlineKind::Due,
     R"(payment\s+due\s+date|due\s+date|payment\s+due(?:\s+by)?|pay\s+(?:by|before)|last\s+date\s+(?:of|for)\s+payment|due\s+(?:on|by))"},
    {DeadlineKind::Expiry,
     R"(date\s+of\s+expiry|date\s+of\s+expiration|expiry\s+date|expiration\s+date|expires\s+on|expires|expiry|valid\s+(?:till|until|upto|up\s+to|thru|through)|validity(?:\s+upto|\s+till)?)"},
};

const std::array<Regex, 4>& kind_patterns() {
    static const std::array<Regex, 4> patterns = [] {
        const auto build = [](std::string_view phrase) {
            return Regex::built_in("(?i)\\b(?:" + std::string(phrase) + ")\\b\\s*(?:date)?\\s*(?:is|on|:|-|–)?\\s*");
        };
        return std::array<Regex, 4>{build(KIND_PHRASES[0].phrase), build(KIND_PHRASES[1].phrase),
                                    build(KIND_PHRASES[2].phrase), build(KIND_PHRASES[3].phrase)};
    }();
    return patterns;
}

const Regex& leading_date_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)^(?:(\d{1,2})[/.\-](\d{1,2})[/.\-](\d{4}|\d{2})\b|(\d{4})-(\d{1,2})-(\d{1,2})\b|(\d{1,2})(?:st|nd|rd|th)?[\s\-]+([a-z]{3,9})\.?,?[\s\-]+(\d{4})\b|([a-z]{3,9})\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})\b))");
}

struct LabelRow {
    std::string_view keyword;
    std::string_view label;
};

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

constexpr std::string_view MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// An ASCII decimal number; none for anything else (other scripts' digits).
std::optional<unsigned> number_of(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<unsigned> month_of(std::string_view word) {
    const std::string lower = to_lower(word);
    for (size_t i = 0; i < std::size(MONTHS); ++i)
        if (lower.starts_with(MONTHS[i])) return static_cast<unsigned>(i + 1);
    return std::nullopt;
}

std::optional<year_month_day> valid_day(std::optional<unsigned> y, std::optional<unsigned> m,
                                        std::optional<unsigned> d) {
    if (!y || !m || !d) return std::nullopt;
    const year_month_day day{year{static_cast<int>(*y)}, month{*m}, std::chrono::day{*d}};
    if (!day.ok() || *y < 2000 || *y > 2100) return std::nullopt;
    return day;
}

bool alphanumeric_before(std::string_view text, size_t offset) {
    if (offset == 0) return false;
    size_t start = offset - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const CodePoint c = decode_utf8_at(text, start);
    return c.valid && is_alphanumeric(c.value);
}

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

std::string label_for(DeadlineKind kind, std::string_view file_name, std::string_view text, Category category) {
    const std::string context =
        to_lower(std::string(file_name) + " " + std::string(first_chars(text, LABEL_CONTEXT_CHARS)));
    for (const LabelRow& row : LABELS) {
        for (size_t at = context.find(row.keyword); at != std::string::npos; at = context.find(row.keyword, at + 1)) {
            if (alphanumeric_before(context, at)) continue;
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

bool ends_with_warranty(std::string_view before) {
    // Enough of the tail to hold "warranty " once lower-cased.
    const size_t keep = std::min<size_t>(before.size(), 40);
    size_t start = before.size() - keep;
    while (start < before.size() && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80) ++start;
    return to_lower(before.substr(start)).ends_with("warranty ");
}

}  // namespace

std::optional<year_month_day> leading_date(std::string_view text) {
    const auto m = leading_date_pattern().find(text);
    if (!m) return std::nullopt;
    const auto num = [&](size_t group) -> std::optional<unsigned> {
        if (!m->group(group)) return std::nullopt;
        return number_of(m->group_text(group));
    };
    const auto month_name = [&](size_t group) -> std::optional<unsigned> {
        if (!m->group(group)) return std::nullopt;
        return month_of(m->group_text(group));
    };
    if (m->group(1) && m->group(2) && m->group(3)) {
        auto first = num(1), second = num(2), y = num(3);
        if (first && second && *second >= 13 && *first <= 12) std::swap(first, second);
        if (y && *y < 100) *y += 2000;
        return valid_day(y, second, first);
    }
    if (m->group(4) && m->group(5) && m->group(6)) return valid_day(num(4), num(5), num(6));
    if (m->group(7) && m->group(8) && m->group(9)) return valid_day(num(9), month_name(8), num(7));
    if (m->group(10) && m->group(11) && m->group(12)) return valid_day(num(12), month_name(10), num(11));
    return std::nullopt;
}

std::vector<DeadlineFinding> extract_deadlines(std::string_view path, std::string_view text) {
    return read_document_dates(path, text, std::nullopt).findings;
}

DocumentDates read_document_dates(std::string_view path, std::string_view text, std::optional<Category> category) {
    const fs::path p{std::string(path)};
    const std::string stem = to_valid_utf8(p.stem().native());
    std::string ext = p.extension().native();
    if (!ext.empty()) ext = to_lower(to_valid_utf8(ext.substr(1)));
    const std::string file_name = to_valid_utf8(p.filename().native());

    // Only the category is wanted of the classifier; the pass that stored the
    // text stored it too.
    if (!category) category = classify_file(stem, ext, text, std::nullopt).category;

    std::string flat(text);
    for (char& c : flat)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';

    std::vector<DeadlineFinding> findings;
    for (size_t row = 0; row < std::size(KIND_PHRASES); ++row) {
        const DeadlineKind kind = KIND_PHRASES[row].kind;
        for (const RegexMatch& phrase : kind_patterns()[row].find_all(flat)) {
            if (kind == DeadlineKind::Expiry && !findings.empty() &&
                ends_with_warranty(std::string_view(flat).substr(0, phrase.start())))
                continue;
            const auto day = leading_date(trim_leading_whitespace(std::string_view(flat).substr(phrase.end())));
            if (!day) continue;
            DeadlineFinding finding{.what = label_for(kind, file_name, text, *category),
                                    .amount = std::nullopt,
                                    .date = *day,
                                    .kind = kind};
            if (kind == DeadlineKind::Renewal || kind == DeadlineKind::Due)
                finding.amount = read_bill_amount(flat, kind);
            findings.push_back(std::move(finding));
            break;
        }
    }

    std::vector<DeadlineFinding> kept;
    for (DeadlineFinding& finding : findings) {
        if (!kept.empty() && kept.back().date == finding.date) continue;
        kept.push_back(std::move(finding));
    }
    return {.findings = std::move(kept), .document_date = document_date(stem, text)};
}

}  // namespace vantoli
