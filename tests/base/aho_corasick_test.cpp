/*
 * Checks the automaton against a plain search that is slow but easy to trust. Both helpers turn a
 * pattern list and a text into a map from pattern index to number of hits, and the tests only
 * compare the two maps. A missed hit, an extra one or a wrong index therefore shows up as a
 * difference. One test feeds hand-picked edge cases, the other random words from a tiny alphabet.
 */
#include "base/aho_corasick.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace vantoli {
namespace {

// Pattern index -> number of occurrences, by trying every position.
std::map<uint32_t, int> naive_counts(const std::vector<std::string>& patterns, std::string_view text) {
    std::map<uint32_t, int> counts;
    for (uint32_t i = 0; i < patterns.size(); ++i) {
        // An empty pattern gets no entry at all, and a repeated one counts under its first index
        // only: for "", "ab", "ab" in "abab" the map is {1: 2}.
        if (patterns[i].empty()) continue;
        bool repeated = false;
        for (uint32_t j = 0; j < i; ++j) repeated = repeated || patterns[j] == patterns[i];
        if (repeated) continue;
        // Stepping on by one byte rather than by the pattern's length keeps overlapping hits: "aa"
        // in "aaaa" is found at 0, 1 and 2.
        for (size_t at = text.find(patterns[i]); at != std::string_view::npos; at = text.find(patterns[i], at + 1))
            ++counts[i];
    }
    return counts;
}

std::map<uint32_t, int> automaton_counts(const std::vector<std::string>& patterns, std::string_view text) {
    std::map<uint32_t, int> counts;
    AhoCorasick(patterns).for_each_match(text, [&](uint32_t pattern) { ++counts[pattern]; });
    return counts;
}

TEST(AhoCorasick, FindsWhatASearchAtEveryPositionFinds) {
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        std::string text;
    };
    // Strings holding a zero byte carry an explicit length, since a bare literal would end at that
    // byte.
    const Case cases[] = {
        {"path and its longer sibling", {"/h/a.pdf", "/h/a.pdf.bak", "/h/ab.pdf"}, "see /h/a.pdf.bak and /h/ab.pdf"},
        {"one pattern inside another", {"/h/Docs/a.pdf", "Docs", "a"}, "x/h/Docs/a.pdfy"},
        {"suffix found through the failure chain", {"abcd", "bc", "c"}, "abcabcd"},
        {"overlapping copies", {"aa"}, "aaaa"},
        {"repeated and empty patterns", {"", "ab", "ab"}, "abab"},
        {"bytes above 127 and zero bytes",
         {"\xc3\xa9t\xc3\xa9", std::string("a\0b", 3), "\xff"},
         std::string("\xc3\xa9t\xc3\xa9 a\0b \xff\xff", 12)},
        {"no patterns", {}, "anything"},
        {"empty text", {"a"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(automaton_counts(c.patterns, c.text), naive_counts(c.patterns, c.text));
    }
}

TEST(AhoCorasick, AgreesWithTheSearchOnManyOverlappingPatterns) {
    // A small alphabet makes prefixes, suffixes and nesting common.
    std::mt19937 random(7);
    auto word = [&](size_t max_length) {
        std::string out(1 + random() % max_length, ' ');
        for (char& c : out) c = "ab/."[random() % 4];
        return out;
    };
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> patterns;
        for (int i = 0; i < 40; ++i) patterns.push_back(word(6));
        const std::string text = word(400);
        ASSERT_EQ(automaton_counts(patterns, text), naive_counts(patterns, text)) << "round " << round;
    }
}

}  // namespace
}  // namespace vantoli
