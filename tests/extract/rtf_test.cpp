/*
 * Runs small RTF strings through rtf_to_text and compares the UTF-8 that comes back, byte for
 * byte. The table tests share one row type and one loop, and move from group skipping and control
 * words, through Unicode and hexadecimal escapes, to escapes read in a declared code page. The
 * last two tests go through rtf_text, which takes optional raw bytes: first literals, then files
 * from the test data folder whose text is also finished before the comparison.
 */
#include "extract/rtf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "extract/markup.h"
#include "extract/text_decoding.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// The name is only traced, so that a failing row can be told from its neighbours. The strings are
// built from literals, which end at their first zero byte, so a row written this way cannot hold
// one.
struct Case {
    const char* name;
    std::string rtf;
    std::string text;
};

TEST(RtfToText, SkipsDestinationsAndKeepsTheBody) {
    const Case cases[] = {
        {"tables and info skipped",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times New Roman;}}{\\colortbl;\\red255\\green0\\blue0;}"
         "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Secret title}{\\author Someone}}"
         "\\pard\\plain Body text\\par}",
         "Body text\n"},
        {"starred group skipped with nested groups", "{\\rtf1 a{\\*\\panose{nested}{\\b deeper}}b}", "ab"},
        {"unknown starred destination skipped", "{\\rtf1 {\\*\\unknownthing hidden}shown}", "shown"},
        {"field instruction skipped, result kept",
         "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link text}}}", "link text"},
        {"skipping ends with the group that began it", "{\\rtf1 {\\info {\\title T}}after}", "after"},
        {"destination word must open the group", "{\\rtf1 {\\b \\info not skipped}}", "not skipped"},
        {"control word delimiter space consumed", "{\\rtf1 {\\b bold} and\\i0  plain}", "bold and plain"},
        {"breaks", "a\\par b\\line c\\tab d\\cell e\\row f\\sect g\\page h", "a\nb\nc d e\nf\ng\nh"},
        {"control symbols", "\\\\ \\{ \\} \\~x \\-y \\_z", "\\ { }  x y z"},
        {"carriage returns and line feeds ignored", "one\r\ntwo\nthree", "onetwothree"},
        {"backslash ending a line is a paragraph mark", "one\\\ntwo\\\r\nthree", "one\ntwo\nthree"},
        {"trailing backslash ends the text", "text\\", "text"},
        {"unbalanced closing braces", "}}a}b{{c", "abc"},
        {"parameter too long for 64 bits is zero", "\\uc99999999999999999999 \\u233?x", "\xC3\xA9?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtf_to_text(c.rtf), c.text);
    }
}

TEST(RtfToText, UnicodeAndHexadecimalEscapes) {
    const Case cases[] = {
        {"euro with its fallback dropped", "\\u8364?", "\xE2\x82\xAC"},
        {"uc 0 drops nothing", "\\uc0\\u8364?", "\xE2\x82\xAC?"},
        {"uc 2 drops two", "\\uc2\\u8364 EUR",
         "\xE2\x82\xAC"
         "R"},
        {"negative parameter", "\\u-3913?", "\xEF\x82\xB7"},
        {"fallback as a hexadecimal escape", "caf\\u233\\'e9", "caf\xC3\xA9"},
        {"closing brace ends the fallback", "{\\u8364}?", "\xE2\x82\xAC?"},
        {"uc restored by the closing brace", "{\\uc2 x}\\u8364??", "x\xE2\x82\xAC?"},
        {"invalid scalar gives nothing", "a\\u1114112?b", "ab"},
        {"surrogate pair joins", "\\u-10179?\\u-8704?", "\xF0\x9F\x98\x80"},
        {"lone high surrogate gives nothing", "a\\u-10179?b", "ab"},
        {"lone low surrogate gives nothing", "a\\u-8704?b", "ab"},
        {"unicode escape inside a skipped group", "{\\*\\x \\u8364?}y", "y"},
        {"hexadecimal e9", "caf\\'e9", "caf\xC3\xA9"},
        {"hexadecimal 80 is the euro", "\\'80", "\xE2\x82\xAC"},
        {"hexadecimal 81 is a space", "a\\'81b", "a b"},
        {"upper-case hexadecimal", "\\'C9", "\xC3\x89"},
        {"one hexadecimal digit at the end", "x\\'e", "x\x0E"},
        {"not hexadecimal consumes its two characters", "a\\'zzb", "ab"},
        {"windows-1252 code page named", "\\ansi\\ansicpg1252 \\'e9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtf_to_text(c.rtf), c.text);
    }
}

// A document written in another code page means its escaped bytes in that
// code page, single- or double-byte.
TEST(RtfToText, EscapesFollowTheDeclaredCodePage) {
    const Case cases[] = {
        {"cyrillic", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"greek", "{\\rtf1\\ansi\\ansicpg1253 \\'e1\\'e2}", "\xCE\xB1\xCE\xB2"},
        {"japanese double byte", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}", "\xE3\x81\x82\xE3\x81\x84"},
        {"japanese trail byte written plainly", "{\\rtf1\\ansi\\ansicpg932 \\'83A}", "\xE3\x82\xA2"},
        {"lead byte without its trail falls back", "{\\rtf1\\ansi\\ansicpg932 {\\'82}x}", "\xE2\x80\x9Ax"},
        {"vietnamese code page holds no letter back", "{\\rtf1\\ansi\\ansicpg1258 \\'e0\\'e0}", "\xC3\xA0\xC3\xA0"},
        {"mac roman", "{\\rtf1\\mac \\'8e}", "\xC3\xA9"},
        {"unknown code page is windows-1252", "{\\rtf1\\ansi\\ansicpg77777 \\'e9}", "\xC3\xA9"},
        {"unicode escapes unaffected", "{\\rtf1\\ansi\\ansicpg1251 \\u1055\\'cf}", "\xD0\x9F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtf_to_text(c.rtf), c.text);
    }
}

TEST(RtfText, DecodesTheHeadBytesAndPassesAFailedReadOn) {
    EXPECT_EQ(rtf_text(std::nullopt), std::nullopt);
    // Unescaped high bytes are not taken as UTF-8: C3 and A9 become two characters of two bytes
    // each, while a lone E9 becomes "é".
    EXPECT_EQ(rtf_text(std::string("{\\rtf1 caf\xC3\xA9 \xE9t\xE9}")), "caf\xC3\x83\xC2\xA9 \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(rtf_text(std::string("{\\rtf1 plain}")), "plain");
}

TEST(RtfText, RealDocuments) {
    const fs::path root = fs::path(VANTOLI_TESTDATA) / "documents/rtf";
    if (!fs::exists(root)) GTEST_SKIP() << "no test data at " << root;
    struct Real {
        const char* file;
        const char* words;
    };
    const Real cases[] = {
        {"testRTFBoldItalic.rtf",
         "bold\nbold italic\nitalic bold\nitalic\nbold then italic then not bold\nitalic then "
         "bold then not italic"},
        {"testRTFNewlines.rtf", "one\ntwo\nthree\nfour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto text = finish_text(rtf_text(read_file_head(root / c.file, EMAIL_AND_RTF_HEAD_LIMIT)));
        // Stops here when there is no text, because the next line dereferences it.
        ASSERT_TRUE(text);
        EXPECT_EQ(text->str(), c.words);
    }
}

}  // namespace
}  // namespace vantoli
