#include "understand/party_names.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/regex.h"
#include "base/text.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"

namespace vantoli {

namespace {

constexpr std::array<std::string_view, 3> LEADING_LABELS{"address", "name", "details"};

constexpr std::array<std::string_view, 47> LABEL_WORDS{
    "gstin",    "gst",      "gstinuin", "uin",      "pan",     "vat",     "state",   "address", "attn",    "phone",
    "mobile",   "mob",      "email",    "tel",      "contact", "invoice", "place",   "date",    "dated",   "india",
    "plot",     "house",    "flat",     "floor",    "road",    "street",  "near",    "opp",     "sector",  "block",
    "building", "tower",    "complex",  "district", "city",    "pin",     "pincode", "code",    "account", "customer",
    "ship",     "shipping", "billing",  "details",  "no",      "number",  "id",
};

constexpr std::array<std::string_view, 18> ADDRESS_WORDS{
    "road",  "rd",     "street", "lane", "marg",   "nagar",  "colony", "vihar",  "enclave",
    "chowk", "bazaar", "bazar",  "gali", "avenue", "bridge", "gate",   "market", "mandi",
};

constexpr std::array<std::string_view, 12> LEGAL_FORM_WORDS{
    "pvt", "ltd", "private", "limited", "llp", "inc", "llc", "corp", "corporation", "co", "gmbh", "plc",
};

constexpr std::array<std::string_view, 13> ISSUER_STOP_WORDS{
    "invoice", "tax", "gst", "receipt", "page", "of", "bill", "original", "from", "sold", "by", "statement", "proforma",
};

constexpr std::array<std::string_view, 11> DOCUMENT_KIND_WORDS{
    "passport",     "visa",  "licence", "license", "driving", "membership",
    "subscription", "lease", "payslip", "salary",  "slip",
};

constexpr std::array<std::string_view, 4> TITLED_SHORT_WORDS{"THE", "AND", "OF", "FOR"};

constexpr size_t WORDS_READ = 8;
constexpr size_t WORDS_KEPT = 6;
constexpr size_t TITLE_CASE_MIN_BYTES = 5;

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool name_char(char32_t c) { return is_alphanumeric(c) || c == U'&' || c == U'.'; }

// Byte offset of the first character at or after `at` for which `wanted` holds.
template <class Wanted>
size_t skip_until(std::string_view text, size_t at, Wanted wanted) {
    while (at < text.size()) {
        const CodePoint c = decode_utf8_at(text, at);
        if (wanted(c.value)) break;
        at += c.length;
    }
    return at;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// The word without what precedes its first name character or follows its
// last, and without trailing dots ("(Acme)," gives "Acme", "Ltd." gives "Ltd").
std::string_view trim_word(std::string_view word) {
    size_t first = skip_until(word, 0, name_char);
    size_t end = first;
    for (size_t at = first; at < word.size();) {
        const CodePoint c = decode_utf8_at(word, at);
        at += c.length;
        if (name_char(c.value)) end = at;
    }
    std::string_view trimmed = word.substr(first, end - first);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    return trimmed;
}

// The leading run of letters and digits.
std::string_view head_of(std::string_view word) {
    return word.substr(0, skip_until(word, 0, [](char32_t c) { return !is_alphanumeric(c); }));
}

bool has_ascii_digit(std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_letters_capital(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8_at(text, at);
        at += c.length;
        if (is_letter(c.value) && !u_isUUppercase(static_cast<UChar32>(c.value))) return false;
    }
    return true;
}

std::string to_upper(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

const Regex& company_suffix_pattern() {
    return VTL_STATIC_REGEX(
        R"(\b([A-Z][A-Za-z0-9&]+(?:[ ,]+[A-Z][A-Za-z0-9&]+){0,3})[ ,]+(?:Pvt\.?\s*Ltd\.?|Private\s+Limited|LLP|Ltd\.?|Limited|Inc\.?|LLC|GmbH|Corp\.?|Corporation)(?:\W|$))");
}

}  // namespace

bool is_document_kind_word(std::string_view word) {
    return is_one_of(DOCUMENT_KIND_WORDS, std::string_view(to_lower(word)));
}

bool keys_overlap(std::string_view key, std::string_view own_key) {
    return own_key.find(key) != std::string_view::npos || key.find(own_key) != std::string_view::npos;
}

std::optional<std::string> party_after_label(std::string_view text) {
    text.remove_prefix(skip_until(text, 0, is_alphanumeric));
    for (std::string_view label : LEADING_LABELS) {
        if (starts_with_ascii_nocase(text, label)) {
            text.remove_prefix(skip_until(text, label.size(), is_alphanumeric));
            break;
        }
    }

    std::vector<std::string_view> words = whitespace_words(text);
    if (words.size() > WORDS_READ) words.resize(WORDS_READ);

    std::vector<std::string_view> kept;
    for (std::string_view word : words) {
        const bool ends_clause = word.back() == ',' || word.back() == ':';
        const std::string_view trimmed = trim_word(word);
        const std::string lowered = to_lower(trimmed);
        const std::string_view head = head_of(lowered);
        if (trimmed.empty() || has_ascii_digit(trimmed) || is_one_of(LABEL_WORDS, head)) break;
        if (is_one_of(ADDRESS_WORDS, head)) {
            // "Acme Industries Gandhi Nagar": the word before a street or area
            // word names the place, not the party.
            if (kept.size() >= 3) kept.pop_back();
            break;
        }
        kept.push_back(trimmed);
        if (ends_clause || kept.size() == WORDS_KEPT) break;
    }

    while (!kept.empty() && is_one_of(LEGAL_FORM_WORDS, std::string_view(to_lower(kept.back())))) kept.pop_back();
    if (kept.empty()) return std::nullopt;
    const auto single_letters =
        std::count_if(kept.begin(), kept.end(), [](std::string_view word) { return count_chars(word) == 1; });
    if (2 * static_cast<size_t>(single_letters) >= kept.size()) return std::nullopt;

    std::string name;
    for (std::string_view word : kept) {
        if (!name.empty()) name += ' ';
        name += word;
    }
    if (name.size() >= TITLE_CASE_MIN_BYTES && all_letters_capital(name)) {
        std::string titled;
        for (std::string_view word : kept) {
            if (!titled.empty()) titled += ' ';
            titled += title_case_word(word);
        }
        name = std::move(titled);
    }
    return name;
}

std::string title_case_word(std::string_view word) {
    const size_t chars = count_chars(word);
    if ((chars == 2 || chars == 3) && !is_one_of(TITLED_SHORT_WORDS, std::string_view(to_upper(word)))) {
        return std::string(word);
    }
    if (word.empty()) return {};
    const size_t first = decode_utf8_at(word, 0).length;
    return to_upper(word.substr(0, first)) + to_lower(word.substr(first));
}

std::optional<std::string> issuer_name(const BillToSearch& search, std::optional<std::string_view> own_key) {
    const std::string_view window = bill_to_window(search);
    for (const RegexMatch& match : company_suffix_pattern().find_all(window)) {
        std::vector<std::string_view> words;
        std::string_view group = match.group_text(1);
        size_t at = 0;
        while (at < group.size()) {
            size_t end = group.find_first_of(" ,", at);
            if (end == std::string_view::npos) end = group.size();
            if (end > at) words.push_back(group.substr(at, end - at));
            at = end + 1;
        }
        auto first_name_word = std::find_if(words.begin(), words.end(), [](std::string_view word) {
            return !is_one_of(ISSUER_STOP_WORDS, std::string_view(to_lower(word))) && !is_document_kind_word(word);
        });
        std::string candidate;
        for (auto it = first_name_word; it != words.end(); ++it) {
            if (!candidate.empty()) candidate += ' ';
            candidate += *it;
        }

        std::optional<std::string> name = party_after_label(candidate);
        if (!name) continue;
        const std::string key = name_key(*name);
        if (key.empty()) continue;
        if (own_key && keys_overlap(key, *own_key)) continue;
        return name;
    }
    return std::nullopt;
}

}  // namespace vantoli
