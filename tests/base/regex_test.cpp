/*
 * Pins down how Regex searches, captures, replaces and fails. Tests take a ready reference from
 * VTL_STATIC_REGEX, or call Regex::compile when they need options or expect an error, and check
 * that result before using it. The two helpers at the top reduce find_all to offsets or texts, so
 * a whole result can be compared at once. Offsets count UTF-8 bytes, not characters.
 */
#include "base/regex.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace vantoli {
namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

Spans spans_of(const Regex& re, std::string_view subject) {
    Spans out;
    for (const auto& m : re.find_all(subject)) out.emplace_back(m.start(), m.end());
    return out;
}

// Builds owned strings, so the list doesn't depend on the subject once the function has returned.
std::vector<std::string> texts_of(const Regex& re, std::string_view subject) {
    std::vector<std::string> out;
    for (const auto& m : re.find_all(subject)) out.emplace_back(m.text());
    return out;
}

// Matches hold views into their subject, so a temporary string is refused.
template <class S>
concept SearchableBy = requires(const Regex& re, S&& subject) {
    // The forward keeps the value category: with S = std::string the call sees an rvalue, with
    // std::string& an lvalue. Without it both would look like lvalues and the first assertion
    // below would fail.
    re.find_all(std::forward<S>(subject));
    re.find(std::forward<S>(subject));
};
static_assert(!SearchableBy<std::string>);
static_assert(SearchableBy<std::string&>);
static_assert(SearchableBy<const std::string&>);
static_assert(SearchableBy<std::string_view>);
static_assert(SearchableBy<const char*>);

TEST(Regex, WordClassesAndBoundariesAreUnicode) {
    const Regex& word = VTL_STATIC_REGEX(R"(\b\w+\b)");
    EXPECT_EQ(texts_of(word, "café naïve—Straße 東京 x_1"),
              (std::vector<std::string>{"café", "naïve", "Straße", "東京", "x_1"}));
    // \b must not fall between "é" and the letters around it.
    EXPECT_FALSE(VTL_STATIC_REGEX(R"(caf\b)").is_match("café"));
    EXPECT_TRUE(VTL_STATIC_REGEX(R"(^\d+$)").is_match("٢٠٢٤"));  // Arabic-Indic digits
    EXPECT_TRUE(VTL_STATIC_REGEX(R"(^a\sb$)").is_match("a\u00A0b"));

    auto caseless = Regex::compile("ärger über", {.case_insensitive = true});
    ASSERT_TRUE(caseless);
    EXPECT_TRUE(caseless->is_match("ÄRGER ÜBER"));
    // Ignoring case is opt-in: the same kind of word matches above only because case_insensitive
    // was set.
    EXPECT_FALSE(VTL_STATIC_REGEX("ärger").is_match("ÄRGER"));
}

// Many engines also let "$" match before a final line feed. Here it doesn't, so "^...$" really
// covers the whole subject. The dot refuses a line feed but takes a carriage return.
TEST(Regex, DollarIsTheVeryEndAndDotStopsAtLineFeed) {
    EXPECT_FALSE(VTL_STATIC_REGEX("c$").is_match("abc\n"));
    EXPECT_TRUE(VTL_STATIC_REGEX("c$").is_match("abc"));
    EXPECT_FALSE(VTL_STATIC_REGEX("^a.c$").is_match("a\nc"));
    EXPECT_TRUE(VTL_STATIC_REGEX("^a.c$").is_match("a\rc"));
}

TEST(Regex, NamedGroupsTellAbsentFromEmpty) {
    const Regex& re = VTL_STATIC_REGEX(R"((?P<sign>-)?(?P<digits>\d*)(?<unit>kb|mb)?$)");
    ASSERT_EQ(re.group_count(), 3u);

    // Before offset 5 the optional parts can match nothing, but "$" then fails. At 5 the digits
    // take "12", the unit takes "kb" and the end is reached.
    auto m = re.find("size 12kb");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text(), "12kb");
    EXPECT_EQ(m->start(), 5u);
    EXPECT_FALSE(m->group("sign"));
    EXPECT_FALSE(m->group(1));
    auto digits = m->group("digits");
    ASSERT_TRUE(digits);
    EXPECT_EQ(digits->text, "12");
    EXPECT_EQ(digits->start, 5u);
    EXPECT_EQ(digits->end, 7u);
    EXPECT_EQ(m->group_text("unit"), "kb");

    // The digits group took part and matched nothing at offset 1, while unit took no part at all.
    // group_text gives empty text for both, so only group() tells them apart.
    auto bare = re.find("-");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->group_text("sign"), "-");
    auto empty = bare->group("digits");
    ASSERT_TRUE(empty) << "an empty capture is present";
    EXPECT_EQ(empty->text, "");
    EXPECT_EQ(empty->start, 1u);
    EXPECT_FALSE(bare->group("unit"));
    EXPECT_EQ(bare->group_text("unit"), "");

    // An unknown name or a number beyond group_count reads as an absent group, not as a failure.
    EXPECT_FALSE(m->group("no such group"));
    EXPECT_FALSE(m->group(9));
}

TEST(Regex, JitAndInterpreterGiveTheSameAnswers) {
    struct Case {
        const char* pattern;
        const char* subject;
    };
    const Case cases[] = {
        {R"(\b\w+\b)", "Grüße aus Köln, 2024 — ΑΘΗΝΑ"},
        {R"(a*)", "baaac"},
        {R"(x*?)", "xx"},
        {R"((?P<y>\d{4})-(\d{2})?)", "2024-01 and 2023- too"},
        {R"(\s+)", "a \t\u3000b\u00A0c"},
        {R"((?i)straße)", "STRASSE Straße STRAẞE"},
        {R"()", "日本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto jit = Regex::compile(c.pattern);
        auto interpreted = Regex::compile(c.pattern, {.jit = false});
        ASSERT_TRUE(jit && interpreted);
        EXPECT_FALSE(interpreted->is_jit());
        auto a = jit->find_all(c.subject);
        auto b = interpreted->find_all(c.subject);
        // The sizes must agree first, because the loop indexes both lists by the length of one.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].group_count(), b[i].group_count());
            // Group 0 is the whole match and isn't part of group_count, hence "<=".
            for (size_t g = 0; g <= a[i].group_count(); ++g) {
                auto ga = a[i].group(g), gb = b[i].group(g);
                ASSERT_EQ(ga.has_value(), gb.has_value());
                if (ga) {
                    EXPECT_EQ(std::pair(ga->start, ga->end), std::pair(gb->start, gb->end));
                }
            }
        }
    }
}

TEST(Regex, DeepBacktrackingOutgrowingTheJitStackStillMatches) {
    // One capture per repetition overflows the JIT's default stack long
    // before this length; the answer must not turn into "no match".
    std::string long_run(5000, 'a');
    const Regex& re = VTL_STATIC_REGEX(R"(^(a|b)*$)");
    auto m = re.find(long_run);
    ASSERT_TRUE(m);
    // A repeated group keeps its last turn, here the character at offset 4999 of 5000.
    EXPECT_EQ(m->group(1)->start, long_run.size() - 1);
}

// After an empty match the search first tries for a non-empty one at the same place, then steps
// on: "x*?" on "xx" gives {0, 0}, then {0, 1}. An empty match may also follow directly on a
// non-empty one, as {4, 4} follows {1, 4}.
TEST(Regex, FindAllHandlesEmptyMatchesLikeFinditer) {
    EXPECT_EQ(spans_of(VTL_STATIC_REGEX("a*"), "baaa"), (Spans{{0, 0}, {1, 4}, {4, 4}}));
    EXPECT_EQ(spans_of(VTL_STATIC_REGEX("x*?"), "xx"), (Spans{{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}));
    // An empty match steps over a whole multi-byte character.
    EXPECT_EQ(spans_of(VTL_STATIC_REGEX(""), "é"), (Spans{{0, 0}, {2, 2}}));
}

TEST(Regex, InvalidUtf8SubjectsNeverMatch) {
    // This pattern accepts even empty text, so a "no" below can only come from the subject's bytes
    // or the offset.
    const Regex& any = VTL_STATIC_REGEX(".*");
    const char* bad[] = {"caf\xC3", "\xFF\xFE", "\xC0\xAF", "\xED\xA0\x80", "ok\xF4\x90\x80\x80"};
    for (const char* subject : bad) {
        SCOPED_TRACE(::testing::PrintToString(subject));
        EXPECT_FALSE(any.is_match(subject));
        EXPECT_FALSE(any.find(subject));
        EXPECT_TRUE(any.find_all(subject).empty());
        EXPECT_EQ(any.replace_all(subject, "x"), subject);
    }
    // Offsets that are not character starts find nothing rather than
    // reading half a character.
    EXPECT_FALSE(any.find("é", 1));
    EXPECT_FALSE(any.find("ab", 3));
    // Offset 2 is the end of "ab", a valid start where the pattern matches empty text; offset 3
    // lies past it.
    EXPECT_TRUE(any.find("ab", 2));
}

TEST(Regex, ReplaceAllExpandsGroupReferences) {
    const Regex& camel = VTL_STATIC_REGEX(R"(([a-z])([A-Z]))");
    EXPECT_EQ(camel.replace_all("fooBarBaz", "$1 $2"), "foo Bar Baz");
    EXPECT_EQ(camel.replace_all("fooBar", "${1}_${2}"), "foo_Bar");
    // The match is "oC". "$$" writes one dollar sign and the "1" after it is plain text.
    EXPECT_EQ(camel.replace_all("noCamel", "$$1"), "n$1amel");

    const Regex& named = VTL_STATIC_REGEX(R"((?P<num>\d+)(?P<unit>k)?)");
    EXPECT_EQ(named.replace_all("5k and 7", "[${unit}${num}]"), "[k5] and [7]");
    // References to unknown groups expand to nothing, while "${}" and a "$" without a name stay as
    // written.
    EXPECT_EQ(named.replace_all("5k", "<$num|$missing|$9|${}|$>"), "<5|||${}|$>");
    // All the digits after "$" belong to the number, so this isn't group 1 followed by "0".
    // Braces, as in "${1}_" above, end a number explicitly.
    EXPECT_EQ(named.replace_all("12", "$10"), "");  // group 10 does not exist

    // "x*" matches empty text at offsets 0, 1, 2 and 3, which gives four dashes.
    EXPECT_EQ(VTL_STATIC_REGEX("x*").replace_all("abc", "-"), "-a-b-c-");
    EXPECT_EQ(named.replace_all("a1b22", [](const RegexMatch& m) { return std::to_string(m.text().size()); }), "a1b2");
}

TEST(Regex, InvalidPatternsAreErrorsAndBuiltInOnesAbort) {
    auto bad = Regex::compile("(unclosed");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().full().find("(unclosed"), std::string::npos);
    // "(unclosed" is 9 characters long, and the missing bracket is noticed only at its end.
    EXPECT_NE(bad.error().full().find("offset 9"), std::string::npos);
    // EXPECT_DEATH runs the call in a child process, since built_in ends the process instead of
    // returning an error.
    EXPECT_DEATH(Regex::built_in("[z-a]"), "built-in regular expression does not compile");
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
    const Regex& re = VTL_STATIC_REGEX(R"((?P<stem>\w+)-(\d+))");
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
    // needed.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // The number differs for each search (thread 2, round 7 gives 2007), so captures
                // mixed up between threads would show as a wrong group 2.
                std::string subject = "rapport-" + std::to_string(t * 1000 + i);
                auto m = re.find(subject);
                if (m && m->group_text("stem") == "rapport" && m->group_text(2) == std::to_string(t * 1000 + i))
                    ++good[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, std::vector<int>(4, 500));
}

}  // namespace
}  // namespace vantoli
