#include "understand/name_tokens.h"

#include <algorithm>

#include "base/regex.h"
#include "base/text.h"
#include "fsops/name_patterns.h"

namespace vantoli {

std::string tokenize_name(std::string_view text) {
    const NameTokenPatterns& patterns = name_token_patterns();
    // The patterns never match inside ill-formed UTF-8, which would let stray
    // bytes through; as U+FFFD they are separators like any other character.
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = to_valid_utf8(text);
        text = valid;
    }
    std::string split_case = patterns.lower_upper.replace_all(text, "$1 $2");
    std::string lowered = to_lower(split_case);
    std::string separated = patterns.separators.replace_all(lowered, " ");
    // Matches do not overlap, so "a1b" only becomes "a 1b" in one round; the
    // second round splits what the first left.
    for (int round = 0; round < 2; ++round) {
        separated = patterns.letter_digit.replace_all(separated, "$1$3 $2$4");
    }

    std::string out;
    out.reserve(separated.size());
    size_t i = 0;
    while (i < separated.size()) {
        if (separated[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = separated.find(' ', i);
        if (end == std::string::npos) {
            end = separated.size();
        }
        if (!out.empty()) {
            out += ' ';
        }
        out.append(separated, i, end - i);
        i = end;
    }
    return out;
}

std::string name_key(std::string_view text) {
    std::string key = tokenize_name(text);
    std::erase(key, ' ');
    return key;
}

bool names_this_program(std::string_view name) {
    const std::string tokens = tokenize_name(name);
    return std::ranges::any_of(split_words(tokens), [](std::string_view word) { return word == "vantoli"; });
}

std::vector<std::string_view> split_words(std::string_view tokens) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < tokens.size()) {
        size_t end = tokens.find(' ', at);
        if (end == std::string_view::npos) end = tokens.size();
        if (end > at) words.push_back(tokens.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

}  // namespace vantoli
