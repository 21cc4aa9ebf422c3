/*
 * Matches keywords against token texts and tests file names against fixed patterns. contains_words
 * is the base: contains_keyword tries it again with the last word in the singular, and
 * name_keyword_hits runs it over whole keyword tables. joined_words_match instead finds a name
 * whose letters are spread over several words. The two file-name tests lower-case the stem
 * themselves, since their patterns are written in lower case.
 */
#include "understand/word_match.h"

#include <algorithm>
#include <string>

#include "base/regex.h"
#include "base/text.h"
#include "understand/name_tokens.h"

namespace vantoli {

namespace {

// Anchored at both ends, so the whole stem must fit: "document (2)" does, "scan report" does not.
// A bare number needs six digits, so "12345" is not generic.
const Regex& generic_name_pattern() {
    return VTL_STATIC_REGEX(
        R"(^(scan|scanned|scanner|document|doc|untitled|file|download|img|image|export|print|new|attachment|unnamed|output|page|pdf)[\s_\-]*(\(?\d*\)?)?[\s_\-]*\d*$|^[a-f0-9\-]{16,}$|^\d{6,}$)");
}

// Words ending in "s" that are no plural of what a rule would mean.
constexpr std::string_view NOT_PLURALS[] = {"news", "series", "species"};

// Anchored at the start only: "img_1234 beach" still counts, while "img_12" has too few digits.
const Regex& camera_name_pattern() {
    return VTL_STATIC_REGEX(R"(^(img|dsc|dscn|dscf|pxl|mvimg|photo|dcim|gopr|vid)[_\- ]?\d{3,})");
}

}  // namespace

// The added spaces make the ends of the text count as word boundaries: " voice " is not in "
// invoice ", yet a keyword at either end is found. A keyword of several words needs them side by
// side, one space apart.
bool contains_words(std::string_view tokens, std::string_view keyword) {
    std::string padded_text;
    padded_text.reserve(tokens.size() + 2);
    padded_text += ' ';
    padded_text += tokens;
    padded_text += ' ';
    std::string padded_keyword;
    padded_keyword.reserve(keyword.size() + 2);
    padded_keyword += ' ';
    padded_keyword += keyword;
    padded_keyword += ' ';
    return padded_text.find(padded_keyword) != std::string::npos;
}

std::vector<std::string> singular_forms(std::string_view word) {
    std::vector<std::string> forms;
    // Three letters and fewer ("gas", "bus", "cvs") are too short to tell.
    if (word.size() < 4 || !word.ends_with('s')) return forms;
    if (word.ends_with("ss") || word.ends_with("us") || word.ends_with("is")) return forms;
    if (std::ranges::find(NOT_PLURALS, word) != std::end(NOT_PLURALS)) return forms;
    if (word.ends_with("ies")) {
        forms.push_back(std::string(word.substr(0, word.size() - 3)) + "y");
    } else if (word.ends_with("es")) {
        const std::string_view base = word.substr(0, word.size() - 2);
        // Only after these endings is "es" taken as the plural: "boxes" gives "box", but
        // "invoices" skips this and gives just "invoice" below.
        if (base.ends_with('s') || base.ends_with('x') || base.ends_with('z') || base.ends_with("ch") ||
            base.ends_with("sh"))
            forms.emplace_back(base);
    }
    // Added after the guesses above as well, because they can miss: "cookies" gives "cooky" first
    // and the right "cookie" here.
    forms.emplace_back(word.substr(0, word.size() - 1));
    return forms;
}

bool contains_keyword(std::string_view tokens, std::string_view keyword) {
    if (contains_words(tokens, keyword)) return true;
    // Only the last word turns singular: it names the kind ("bank statements").
    const size_t space = keyword.rfind(' ');
    const std::string_view last = space == std::string_view::npos ? keyword : keyword.substr(space + 1);
    // Keeps the space before the last word: "bank statements" splits into "bank " and
    // "statements", and "bank statement" is tried. For a single word it is empty.
    const std::string head(keyword.substr(0, keyword.size() - last.size()));
    for (const std::string& form : singular_forms(last))
        if (contains_words(tokens, head + form)) return true;
    return false;
}

std::optional<size_t> joined_words_match(std::string_view tokens, std::string_view key) {
    const std::vector<std::string_view> words = split_words(tokens);

    for (size_t start = 0; start < words.size(); ++start) {
        size_t length = 0;
        for (size_t w = start; w < words.size(); ++w) {
            // The joined text so far is always a beginning of the key, so
            // comparing the next word in place stands for appending it.
            std::string_view word = words[w];
            // A word must fit whole into what is left of the key: for "paypal", "pay palace" fails
            // at its second word, as 3 + 6 is more than 6. The search then starts again from the
            // next word.
            if (length + word.size() > key.size() || key.substr(length, word.size()) != word) {
                break;
            }
            length += word.size();
            if (length == key.size()) {
                return start;
            }
        }
    }
    return std::nullopt;
}

std::vector<KeywordHit> name_keyword_hits(std::span<const KeywordSet> sets, std::string_view tokens) {
    std::vector<KeywordHit> hits;
    for (const KeywordSet& set : sets) {
        for (std::string_view keyword : set.keywords) {
            if (!contains_words(tokens, keyword)) {
                continue;
            }
            // "acme inv" passes the whole-word test but has no "inv " in it, so it is dropped;
            // "inv 204" stays.
            if (keyword == "inv" && tokens.find("inv ") == std::string_view::npos) {
                continue;
            }
            hits.push_back({set.category, keyword});
        }
    }
    return hits;
}

bool is_generic_name(std::string_view stem) {
    // Trimmed first, because the anchored pattern allows no space before the word.
    std::string lowered = to_lower(trim_whitespace(stem));
    return generic_name_pattern().is_match(lowered);
}

bool is_camera_name(std::string_view stem) {
    std::string lowered = to_lower(stem);
    return camera_name_pattern().is_match(lowered);
}

}  // namespace vantoli
