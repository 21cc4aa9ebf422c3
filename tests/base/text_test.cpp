/*
 * Fixes the answers of the text helpers for Unicode input, from lower-casing and character classes
 * to UTF-8 repair, cutting, trimming and short phrases for people. Ill-formed bytes are handled in
 * different ways: to_lower and trim_whitespace pass them through, while to_valid_utf8 puts U+FFFD
 * in their place. A caller that needs valid text must therefore repair it explicitly.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace vantoli {
namespace {

// Sigma depends on its neighbours: it takes the final form only with a letter before it and none
// after, so a lone one becomes the ordinary small sigma. The result can also outgrow the input:
// "İ" is 2 bytes, its lower case 3, so a buffer of the input's size isn't enough.
TEST(Text, LowerCasingIsFullUnicodeWithRootRules) {
    struct Case {
        const char* name;
        const char* input;
        const char* lower;
    };
    const Case cases[] = {
        {"umlauts", "ÄÖÜ", "äöü"},
        {"dotted capital I keeps its dot as a combining mark", "İ", "i\u0307"},
        {"dotless i is not Turkish-lowered", "I", "i"},
        {"final sigma", "ΟΔΟΣ", "οδος"},
        {"sigma inside a word", "ΣΟΦΙΑ", "σοφια"},
        {"final sigma before a space", "ΟΔΟΣ 2", "οδος 2"},
        // "." is case-ignorable, so a sigma followed by ".pdf" is not final.
        {"sigma before an extension", "ΟΔΟΣ.pdf", "οδοσ.pdf"},
        {"lone sigma", "Σ", "σ"},
        {"capital sharp s", "ẞ", "ß"},
        {"ascii and digits", "Report_2024.PDF", "report_2024.pdf"},
        {"ill-formed bytes pass through",
         "A\xFF"
         "B\xC3",
         "a\xFF"
         "b\xC3"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lower(c.input), c.lower);
    }
    // The explicit length keeps the NUL inside the string, which shows that to_lower goes by
    // length and doesn't stop at a NUL.
    EXPECT_EQ(to_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

// The classes overlap. In these rows a character is alphanumeric exactly when it is a letter or
// numeric, and a digit is numeric too, but "½" is numeric without being a digit. The vowel sign is
// a combining mark and still counts as a letter; the zero width space isn't whitespace despite its
// name.
TEST(Text, CharacterClassesFollowUnicodeProperties) {
    struct Case {
        const char* name;
        char32_t c;
        bool letter, digit, numeric, alnum, space;
    };
    const Case cases[] = {
        {"ascii letter", U'q', true, false, false, true, false},
        {"accented letter", U'é', true, false, false, true, false},
        {"ideograph", U'東', true, false, false, true, false},
        {"devanagari vowel sign", U'\u093E', true, false, false, true, false},
        {"ascii digit", U'7', false, true, true, true, false},
        {"arabic-indic digit", U'\u0663', false, true, true, true, false},
        {"vulgar fraction", U'\u00BD', false, false, true, true, false},
        {"underscore", U'_', false, false, false, false, false},
        {"no-break space", U'\u00A0', false, false, false, false, true},
        {"ideographic space", U'\u3000', false, false, false, false, true},
        {"line feed", U'\n', false, false, false, false, true},
        {"zero width space", U'\u200B', false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_letter(c.c), c.letter);
        EXPECT_EQ(is_digit(c.c), c.digit);
        EXPECT_EQ(is_numeric(c.c), c.numeric);
        EXPECT_EQ(is_alphanumeric(c.c), c.alnum);
        EXPECT_EQ(is_whitespace(c.c), c.space);
    }
}

TEST(Text, DecodingReportsOffsetsAndReplacesIllFormedSubparts) {
    // "a", "€" (3 bytes), a truncated 3-byte sequence, a stray 0xFF, "𝄞" (4 bytes)
    auto cps = decode_utf8("a\u20AC\xE2\x82\xFF\U0001D11E");
    ASSERT_EQ(cps.size(), 5u);
    EXPECT_EQ(cps[0].value, U'a');
    EXPECT_EQ(cps[1].value, U'\u20AC');
    EXPECT_EQ(cps[1].offset, 1u);
    EXPECT_EQ(cps[1].length, 3u);
    // Only the value is replaced. Offset and length still describe the original bytes, so a caller
    // can find its place in the input.
    EXPECT_EQ(cps[2].value, REPLACEMENT_CHARACTER);
    EXPECT_FALSE(cps[2].valid);
    EXPECT_EQ(cps[2].length, 2u);  // the maximal ill-formed subpart
    EXPECT_EQ(cps[3].length, 1u);
    EXPECT_EQ(cps[4].value, U'\U0001D11E');
    // The bytes before it add up to 1 + 3 + 2 + 1 = 7.
    EXPECT_EQ(cps[4].offset, 7u);
    EXPECT_TRUE(cps[4].valid);

    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"ascii with NUL", std::string("a\0b", 3), true},
        {"mixed scripts", "Grüße 東京 \U0001F600", true},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at end", "ab\xE2\x82", false},
        {"lone continuation", "\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        // Repaired text must be valid, and valid text must come back unchanged, so repairing these
        // inputs a second time alters nothing.
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes)));
        if (c.valid) {
            EXPECT_EQ(to_valid_utf8(c.bytes), c.bytes);
        }
    }
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\uFFFD"
              "b");
}

TEST(Text, CountsTruncatesAndTrims) {
    // Characters are code points: this text is 1 + 2 + 3 + 4 = 10 bytes but counts as 4. In the
    // next check the two bytes of a cut-off character count as one.
    EXPECT_EQ(count_chars("aé東\U0001F600"), 4u);
    EXPECT_EQ(count_chars("\xE2\x82"
                          "a"),
              2u);

    // The limit is in bytes, and a cut that would split a character moves back to its start. "東京"
    // is 6 bytes, so a limit of 5 keeps only the first 3.
    EXPECT_EQ(truncate_to_bytes("aé", 2), "a");
    EXPECT_EQ(truncate_to_bytes("aé", 3), "aé");
    EXPECT_EQ(truncate_to_bytes("東京", 5), "東");
    EXPECT_EQ(truncate_to_bytes("abc", 0), "");

    EXPECT_EQ(trim_whitespace("\u3000 \tabc d\u00A0\n"), "abc d");
    EXPECT_EQ(trim_whitespace(" \u2003 "), "");
    EXPECT_EQ(trim_whitespace("\u200Bx\u200B"), "\u200Bx\u200B");
    EXPECT_EQ(trim_whitespace(" \xFF "), "\xFF");

    std::string out;
    append_utf8(out, U'é');
    // A surrogate has no UTF-8 form, so the replacement character is appended and the output stays
    // valid.
    append_utf8(out, 0xD800);
    EXPECT_EQ(out, "é\uFFFD");
}

// An empty plural means the singular plus "s"; a noun such as "copy" has to bring its own. Only a
// count of exactly 1 takes the singular, so 21 gives "21 items". Large numbers are written without
// grouping.
TEST(Text, ACountTakesTheNounsFormForIt) {
    const struct {
        std::uint64_t count;
        const char *singular, *plural, *expected;
    } cases[] = {
        {0, "file", "", "0 files"},      {1, "file", "", "1 file"},
        {2, "file", "", "2 files"},      {1, "matching file", "", "1 matching file"},
        {1, "copy", "copies", "1 copy"}, {11, "copy", "copies", "11 copies"},
        {21, "item", "", "21 items"},    {1000000, "bill", "", "1000000 bills"},
    };
    for (const auto& c : cases) EXPECT_EQ(count_noun(c.count, c.singular, c.plural), c.expected) << c.expected;
}

// Trailing spaces go first, then a stop is added unless the text already ends in a stop, "!", "?"
// or "…". A closing quote is looked through: “yours?” needs nothing more, while “Docs” gets its
// stop after the quote. A closing bracket doesn't end a sentence, and empty text stays empty
// instead of becoming a lone stop.
TEST(Text, ASentenceEndsWithOneStop) {
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"Choose the folder by its full path", "Choose the folder by its full path."},
        {"Choose the folder by its full path.", "Choose the folder by its full path."},
        {"Calendar file is too large (maximum 2 MB)", "Calendar file is too large (maximum 2 MB)."},
        {"Try “Acme goes in Clients”.", "Try “Acme goes in Clients”."},
        {"Is it “yours?”", "Is it “yours?”"},
        {"Wait…", "Wait…"},
        {"Stop!", "Stop!"},
        {"Choose a folder inside “Docs”", "Choose a folder inside “Docs”."},
        {"trailing space  ", "trailing space."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(as_sentence(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vantoli
