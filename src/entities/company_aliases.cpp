#include "entities/company_aliases.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/refusal.h"
#include "base/text.h"
#include "core/categories.h"
#include "core/search_keywords.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace {

// How much of a refused long alias the refusal quotes.
constexpr std::size_t QUOTED_BYTES = 40;

// A key and its other number: the tables name kinds in the singular
// ("invoice", "itinerary", "tax") and their folders in the plural ("invoices").
void add_both_numbers(std::set<std::string, std::less<>>& words, const std::string& key) {
    if (key.empty()) return;
    words.insert(key);
    const std::size_t size = key.size();
    if (key.ends_with("ies") && size > 3)
        words.insert(key.substr(0, size - 3) + "y");
    else if (key.ends_with('s') && size > 2)
        words.insert(key.substr(0, size - 1));
    else if (key.ends_with('y'))
        words.insert(key.substr(0, size - 1) + "ies");
    else if (key.ends_with('x') || key.ends_with("ch") || key.ends_with("sh"))
        words.insert(key + "es");
    else
        words.insert(key + "s");
}

const std::set<std::string, std::less<>>& kind_words() {
    static const std::set<std::string, std::less<>> words = [] {
        std::set<std::string, std::less<>> out;
        for (const SearchKeyword& row : search_keywords())
            for (std::string_view word : row.words) add_both_numbers(out, name_key(word));
        for (std::size_t i = 0; i + 1 < CATEGORY_COUNT; ++i) {
            const auto category = static_cast<Category>(i);
            add_both_numbers(out, name_key(category_label(category, FileKind::Other)));
            add_both_numbers(out, name_key(category_folder_name(category, FileKind::Other)));
        }
        for (std::size_t i = 0; i < FILE_KIND_COUNT; ++i) {
            const auto kind = static_cast<FileKind>(i);
            add_both_numbers(out, name_key(kind_label(kind)));
            add_both_numbers(out, name_key(category_folder_name(Category::General, kind)));
        }
        return out;
    }();
    return words;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

bool has_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8_at(text, at);
        if (is_control(c.value)) return true;
        at += std::max<std::size_t>(c.length, 1);
    }
    return false;
}

// Every word of the alias names a kind ("Invoices", "Tax invoice", "PDF receipts").
bool only_kind_words(std::string_view alias) {
    const std::string tokens = tokenize_name(alias);
    const std::vector<std::string_view> words = split_words(tokens);
    return !words.empty() && std::ranges::all_of(words, [](std::string_view word) { return is_kind_word(word); });
}

// An alias typed in capitals whose letters run in order through the
// company's own name from its first letter ("CV" of Corvanta, "BWE" of
// Brightwater Energy): the company's own short form, even where the letters
// also name a kind of document.
bool abbreviates(std::string_view alias, std::string_view company_key) {
    constexpr std::size_t MOST_LETTERS = 5;
    if (alias.size() < MIN_ALIAS_KEY || alias.size() > MOST_LETTERS || company_key.empty()) return false;
    if (!std::ranges::all_of(alias, [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
    if (alias.front() + ('a' - 'A') != company_key.front()) return false;
    std::size_t at = 0;
    for (const char c : alias) {
        at = company_key.find(static_cast<char>(c + ('a' - 'A')), at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

bool is_kind_word(std::string_view key) { return kind_words().contains(key); }

std::optional<std::string> alias_refusal(std::string_view alias, std::string_view company_key) {
    if (count_chars(alias) > MAX_ALIAS_CHARS)
        return fmt::format("“{}…” is too long — use at most {} characters.", truncate_to_bytes(alias, QUOTED_BYTES),
                           MAX_ALIAS_CHARS);
    if (has_control(alias)) return "An alias can't contain control characters such as line breaks.";
    const std::string key = name_key(alias);
    if (key.size() < MIN_ALIAS_KEY) return fmt::format("“{}” is too short — use at least 2 letters.", alias);
    if (alias.find_first_of("/\\") != std::string_view::npos)
        return fmt::format("“{}” looks like a folder path, not a name.", alias);
    if ((is_kind_word(key) || only_kind_words(alias)) && !abbreviates(alias, company_key))
        return fmt::format("“{}” names a kind of document, not who it comes from.", alias);
    return std::nullopt;
}

namespace {

// The aliases to keep, each trimmed, in order, without the company's own key
// or a repeat. An alias alias_refusal answers for refuses the whole list
// when `refuse_whole` is set and is left out otherwise, as is every one
// after the first MAX_ALIASES kept.
Result<std::vector<std::string>> kept_aliases(std::span<const std::string> aliases, std::string_view company_name,
                                              bool refuse_whole) {
    const std::string company_key = name_key(company_name);
    std::vector<std::string> kept;
    std::vector<std::string> kept_keys;
    for (const std::string& alias : aliases) {
        if (kept.size() == MAX_ALIASES) break;
        const std::string trimmed(trim_whitespace(alias));
        if (auto why = alias_refusal(trimmed, company_key)) {
            if (refuse_whole) return refuse(std::move(*why));
            continue;
        }
        std::string key = name_key(trimmed);
        if (key == company_key || std::ranges::find(kept_keys, key) != kept_keys.end()) continue;
        kept.push_back(trimmed);
        kept_keys.push_back(std::move(key));
    }
    return kept;
}

}  // namespace

Result<std::vector<std::string>> checked_aliases(std::span<const std::string> aliases, std::string_view company_name) {
    if (aliases.size() > MAX_ALIASES) return refuse(fmt::format("A company can have at most {} aliases.", MAX_ALIASES));
    return kept_aliases(aliases, company_name, true);
}

std::vector<std::string> acceptable_aliases(std::span<const std::string> aliases, std::string_view company_name) {
    return *kept_aliases(aliases, company_name, false);
}

}  // namespace vantoli
