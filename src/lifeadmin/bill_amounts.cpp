/*
 * Finds the payable figure in a bill's flattened text by two routes. Figures that were spaced out
 * are joined first; an amount in words that a figure in the text confirms is then returned at
 * once. Otherwise the labels are tried in table order, each over the whole text, and the number
 * after a label is judged by its currency, its decimals and what follows it. A doubtful number is
 * passed over and the search goes on, while a zero or negative one ends it with no amount. The
 * patterns are built on first use and shared by later calls.
 */
#include "lifeadmin/bill_amounts.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "base/regex.h"
#include "base/text.h"

namespace vantoli {
namespace {

// A label's number is looked for in this many bytes after it, so a figure further down the page is
// not taken for it.
constexpr size_t WINDOW_BYTES = 90;

struct AmountLabel {
    DeadlineKind key;
    std::string_view phrase;
    // A bare "Total" heads counts and tax lines too: it gives an amount only
    // with a currency written before the number ("Total: EUR 39.90").
    bool needs_currency = false;
};

// Order is priority within a key: the first row that settles wins, wherever it stands in the text.
// A specific phrase goes above a looser one, so "Total: $50.00" at the top loses to "Amount due:
// $45.00" further down. Bare "total" has to stay the last of the Due rows.
constexpr AmountLabel AMOUNT_LABELS[] = {
    {DeadlineKind::Due, R"(total\s+amount\s+due)"},
    {DeadlineKind::Due, R"(total\s+amount\s+payable)"},
    {DeadlineKind::Due, R"(net\s+amount\s+payable)"},
    {DeadlineKind::Due, R"(amount\s+due)"},
    {DeadlineKind::Due, R"(amount\s+payable)"},
    {DeadlineKind::Due, R"(net\s+payable)"},
    {DeadlineKind::Due, R"(total\s+payable)"},
    {DeadlineKind::Due, R"(payable\s+amount)"},
    {DeadlineKind::Due, R"(balance\s+due)"},
    {DeadlineKind::Due, R"(total\s+due)"},
    {DeadlineKind::Due, R"(grand\s+total)"},
    {DeadlineKind::Due, R"(total\s+amount)"},
    {DeadlineKind::Due, R"(total)", true},
    {DeadlineKind::Renewal, R"(total\s+premium\s+payable)"},
    {DeadlineKind::Renewal, R"(total\s+premium)"},
    {DeadlineKind::Renewal, R"(renewal\s+premium)"},
    {DeadlineKind::Renewal, R"(premium\s+payable)"},
    {DeadlineKind::Renewal, R"(premium\s+amount)"},
    {DeadlineKind::Renewal, R"(net\s+premium)"},
};
constexpr size_t LABEL_COUNT = std::size(AMOUNT_LABELS);

// Index i here belongs to row i of AMOUNT_LABELS, which read_bill_amount relies on.
const std::array<Regex, LABEL_COUNT>& label_patterns() {
    static const std::array<Regex, LABEL_COUNT> patterns = [] {
        std::array<std::optional<Regex>, LABEL_COUNT> built;
        for (size_t i = 0; i < LABEL_COUNT; ++i)
            built[i] = Regex::built_in("(?i)\\b" + std::string(AMOUNT_LABELS[i].phrase) + "\\b");
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return std::array<Regex, LABEL_COUNT>{std::move(*built[I])...};
        }
        (std::make_index_sequence<LABEL_COUNT>{});
    }();
    return patterns;
}

std::string currency_group(std::string_view name) {
    return "(?P<" + std::string(name) + R"(>₹|rs\.?|inr|\$|usd|us\$|€|eur|£|gbp))";
}

// White space, the bars of a table's cells and dot leaders ("Amount due
// | £45.00 |", "Amount due ........ £45.00").
constexpr const char* CELL_GAP = R"((?:\s|[|│¦]|\.{2,}|…)*)";

// Reads what may stand between a label and its number: a currency in brackets or after "in", a
// date, a separator, a currency. In "Amount due on 15 March 2024: Rs. 500" the date group takes
// "15 March 2024", which leaves 500 as num instead of 15. The rest group keeps up to 12 characters
// after the number for try_label's checks.
const Regex& amount_after_label() {
    static const Regex pattern = Regex::built_in(
        R"((?i)^\s*(?:\(\s*(?:in\s+)?)" + currency_group("c1") + R"(\s*\)|in\s+)" + currency_group("c2") +
        R"(\b)?\s*(?:(?:on|by|before|till)\s+)?(?P<date>[0-9a-z ,./\-]{6,22}?\b(?:19|20)\d\d\b)?)" + CELL_GAP +
        R"([:=\-–]?)" + CELL_GAP + currency_group("c3") +
        R"(?\s*(?P<neg>-|\(-\))?\s*(?P<num>[0-9]{1,3}(?:,[0-9]{2,3})+(?:\.[0-9]{1,2})?|[0-9]+(?:\.[0-9]{1,2})?)(?P<rest>.{0,12}))");
    return pattern;
}

// The capture is lazy, so it ends at the first "rupees" or "only"; a leading "Rs." or "Rupees" is
// left out of it, as amount_in_words refuses words it doesn't know.
const Regex& words_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)in\s+words\s*[:\-/]?\s*(?:rs\.?|inr|rupees)?\s*([a-z][a-z \-]{2,120}?)\s*(?:rupees|only))");
}
const Regex& figures_pattern() { return VTL_STATIC_REGEX(R"(\d[\d,]*(?:\.\d{1,2})?)"); }
const Regex& rupee_abbreviation() { return VTL_STATIC_REGEX(R"((?i)\b(?:rs|inr)\b)"); }
// Matches a second number after a gap, as in "12 34" or "10 - 20", where the first can't be told
// to be the amount.
const Regex& number_continues() { return VTL_STATIC_REGEX(R"(^\s+(?:-\s*)?[0-9])"); }

// The position is the value here, and 20 + 10 * position in TENS, so neither list can be
// reordered.
constexpr std::string_view UNITS[] = {"zero",     "one",     "two",     "three",     "four",     "five",    "six",
                                      "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
                                      "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view TENS[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

bool short_numeric_piece(std::string_view piece) {
    if (piece.empty() || piece.size() > 2) return false;
    bool digit = false;
    for (char c : piece) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != ',' && c != '.')
            return false;
    }
    return digit;
}

// Spaced-out figures ("₹ 12 34 56") glued back together.
std::string working_text(std::string_view flat) {
    std::vector<std::string_view> pieces;
    while (true) {
        const size_t space = flat.find(' ');
        pieces.push_back(flat.substr(0, space));
        if (space == std::string_view::npos) break;
        flat.remove_prefix(space + 1);
    }
    std::vector<std::string> glued;
    for (size_t i = 0; i < pieces.size();) {
        size_t run = i;
        while (run < pieces.size() && short_numeric_piece(pieces[run])) ++run;
        // Three pieces are the least that is glued: "₹ 12 34 56" becomes "₹ 123456", while "12 34"
        // stays as it is and is later passed over through number_continues.
        if (run - i >= 3) {
            std::string joined;
            for (size_t k = i; k < run; ++k) joined += pieces[k];
            glued.push_back(std::move(joined));
            i = run;
        } else {
            glued.emplace_back(pieces[i]);
            ++i;
        }
    }
    std::string out;
    for (size_t i = 0; i < glued.size(); ++i) {
        if (i) out += ' ';
        out += glued[i];
    }
    return out;
}

std::string without(std::string_view text, std::string_view drop) {
    std::string out;
    for (char c : text)
        if (drop.find(c) == std::string_view::npos) out += c;
    return out;
}

// An ASCII decimal number, commas already removed; none for anything else.
std::optional<double> decimal_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars would also take a minus sign, an exponent or "inf", so other characters are
    // turned away first.
    for (char c : text)
        if ((c < '0' || c > '9') && c != '.') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The fallback for a number with no currency of its own. The first hit in this order counts, so a
// text with both ₹ and $ is read as rupees; empty when none is found.
std::string_view document_currency(std::string_view text) {
    if (text.find("₹") != std::string_view::npos) return "₹";
    if (rupee_abbreviation().is_match(text)) return "₹";
    if (text.find('$') != std::string_view::npos) return "$";
    if (text.find("USD") != std::string_view::npos) return "$";
    if (text.find("€") != std::string_view::npos) return "€";
    if (text.find("EUR") != std::string_view::npos) return "€";
    if (text.find("£") != std::string_view::npos) return "£";
    if (text.find("GBP") != std::string_view::npos) return "£";
    return "";
}

std::string_view currency_of_words(std::string_view words) {
    const auto has = [&](std::string_view part) { return words.find(part) != std::string_view::npos; };
    if (has("₹") || has("rs") || has("inr")) return "₹";
    if (has("$") || has("usd")) return "$";
    if (has("€") || has("eur")) return "€";
    if (has("£") || has("gbp")) return "£";
    return "";
}

}  // namespace

std::string_view trim_leading_whitespace(std::string_view text) {
    size_t offset = 0;
    while (offset < text.size()) {
        const CodePoint c = decode_utf8_at(text, offset);
        if (!c.valid || !is_whitespace(c.value)) break;
        offset += c.length;
    }
    return text.substr(offset);
}

namespace {

enum class Try { PassOver, Settled };
struct Outcome {
    Try state = Try::PassOver;
    std::optional<std::string> amount;
};

// The number's own currency is the strongest evidence. Without one, "45.00" is accepted for its
// two decimals, while "4500" has to equal the amount in words, since a bare whole number may be a
// reference or a count.
Outcome try_label(std::string_view text, size_t label_end, std::string_view currency,
                  std::optional<std::uint64_t> words, bool needs_currency) {
    const std::string_view window = truncate_to_bytes(text.substr(label_end), WINDOW_BYTES);
    const auto match = amount_after_label().find(window);
    if (!match) return {};
    const std::string_view num = match->group_text("num");
    const std::string_view rest = match->group_text("rest");
    if (number_continues().is_match(rest)) return {};
    if (trim_leading_whitespace(rest).starts_with('%')) return {};

    std::string words_text;
    for (std::string_view group : {"c1", "c2", "c3"}) {
        if (!match->group(group)) continue;
        if (!words_text.empty()) words_text += ' ';
        words_text += match->group_text(group);
    }
    words_text = to_lower(words_text);
    if (needs_currency && words_text.empty()) return {};

    std::string_view symbol;
    if (!words_text.empty()) {
        symbol = currency_of_words(words_text);
    } else if (const size_t dot = num.rfind('.'); dot != std::string_view::npos) {
        if (num.size() - dot - 1 != 2) return {};
        symbol = currency;
    } else {
        const auto value = decimal_value(without(num, ","));
        if (!words || !value || *value != static_cast<double>(*words)) return {};
        symbol = currency.empty() ? std::string_view("₹") : currency;
    }

    // After a credit such as "₹ -500" no other label is tried, as its figure would be shown as
    // money owed.
    if (match->group("neg")) return {.state = Try::Settled, .amount = std::nullopt};
    if (without(num, ",.0").empty()) return {.state = Try::Settled, .amount = std::nullopt};
    std::string amount = std::string(symbol) + std::string(num);
    if (amount.ends_with(".00")) amount.resize(amount.size() - 3);
    return {.state = Try::Settled, .amount = std::move(amount)};
}

}  // namespace

std::string indian_grouping(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    if (digits.size() <= 3) return digits;
    const std::string head = digits.substr(0, digits.size() - 3);
    std::string out;
    // Pairs are counted from the right, so an odd head starts with one digit: 125000 has the head
    // "125" and gives "1,25,000"; 1234567 has "1234" and gives "12,34,567".
    const size_t first = head.size() % 2 == 0 ? 2 : 1;
    out += head.substr(0, first);
    for (size_t i = first; i < head.size(); i += 2) out += "," + head.substr(i, 2);
    return out + "," + digits.substr(digits.size() - 3);
}

std::optional<std::uint64_t> amount_in_words(std::string_view text) {
    const auto match = words_pattern().find(text);
    if (!match) return std::nullopt;
    const std::string words = to_lower(match->group_text(1));
    // current gathers the number before a multiplier, total the parts already multiplied. "One
    // lakh twenty-five thousand" makes current 1, total 100000, current 25, then total 125000.
    std::uint64_t total = 0, current = 0;
    const auto add = [](std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
        return !__builtin_add_overflow(a, b, &out);
    };
    const auto mul = [](std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
        return !__builtin_mul_overflow(a, b, &out);
    };
    size_t start = 0;
    while (start <= words.size()) {
        size_t stop = words.find_first_of(" -", start);
        if (stop == std::string::npos) stop = words.size();
        const std::string_view word = std::string_view(words).substr(start, stop - start);
        start = stop + 1;
        if (word.empty() || word == "and") continue;
        std::optional<std::uint64_t> small;
        for (size_t i = 0; i < std::size(UNITS); ++i)
            if (word == UNITS[i]) small = i;
        for (size_t i = 0; i < std::size(TENS); ++i)
            if (word == TENS[i]) small = 20 + 10 * i;
        std::uint64_t multiplier = 0;
        if (word == "thousand") multiplier = 1'000;
        if (word == "lac" || word == "lakh" || word == "lakhs") multiplier = 100'000;
        if (word == "crore" || word == "crores") multiplier = 10'000'000;
        if (small) {
            if (!add(current, *small, current)) return std::nullopt;
        } else if (word == "hundred") {
            // "Hundred" with nothing before it counts as 100; it scales only current, so "two
            // hundred thousand" is 200 * 1000.
            if (!mul(current == 0 ? 1 : current, 100, current)) return std::nullopt;
        } else if (multiplier) {
            std::uint64_t part = 0;
            if (!mul(current == 0 ? 1 : current, multiplier, part) || !add(total, part, total)) return std::nullopt;
            current = 0;
        } else {
            // One unknown word voids the whole amount: "five hundred dollars only" must not come
            // back as 500, which would be shown in rupees.
            return std::nullopt;
        }
    }
    std::uint64_t sum = 0;
    if (!add(total, current, sum) || sum == 0) return std::nullopt;
    return sum;
}

std::optional<std::string> read_bill_amount(std::string_view flat_text, DeadlineKind kind) {
    const std::string text = working_text(flat_text);

    const auto words = amount_in_words(text);
    // The words count only when a figure confirms them. The result is written afresh, so 125000
    // and 1,25,000 both give "₹1,25,000".
    if (words) {
        for (const RegexMatch& figure : figures_pattern().find_all(text)) {
            const auto value = decimal_value(without(figure.text(), ","));
            if (value && *value == static_cast<double>(*words)) return "₹" + indian_grouping(*words);
        }
    }

    const std::string_view currency = document_currency(text);
    std::vector<DeadlineKind> keys;
    // A renewal notice may name only a general total, so the Due labels are its second choice; a
    // due date never looks at the premium labels.
    if (kind == DeadlineKind::Renewal) keys.push_back(DeadlineKind::Renewal);
    keys.push_back(DeadlineKind::Due);
    for (DeadlineKind key : keys) {
        for (size_t i = 0; i < LABEL_COUNT; ++i) {
            if (AMOUNT_LABELS[i].key != key) continue;
            for (const RegexMatch& label : label_patterns()[i].find_all(text)) {
                Outcome outcome = try_label(text, label.end(), currency, words, AMOUNT_LABELS[i].needs_currency);
                if (outcome.state == Try::Settled) return std::move(outcome.amount);
            }
        }
    }
    return std::nullopt;
}

}  // namespace vantoli
