/*
 * Checks path predicates, the home-folder display text and the glob compiler with tables of inputs
 * and expected answers. No test creates a file or folder, so the path answers have to come from
 * the written text alone. Good globs are compiled with compile_glob and matched against names,
 * while malformed ones go to glob_to_regex, which must refuse them.
 */
#include <gtest/gtest.h>

#include "base/glob.h"
#include "base/paths.h"

namespace vantoli {
namespace {

// Containment goes component by component, so /h/Docs2 is outside /h/Docs although its text starts
// the same. Empty and "." components drop out, but ".." stays an ordinary component: a yes says
// nothing about where such a path leads on disk.
TEST(Paths, InsideIsAComponentPrefix) {
    struct Case {
        const char* name;
        const char* folder;
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"child", "/h/Docs", "/h/Docs/a.pdf", true},
        {"deep child", "/h/Docs", "/h/Docs/x/y/z.pdf", true},
        {"itself", "/h/Docs", "/h/Docs", true},
        {"sibling with the folder's name as prefix", "/h/Docs", "/h/Docs2/a.pdf", false},
        {"parent", "/h/Docs", "/h", false},
        {"other folder", "/h/Docs", "/h/Pictures/a.png", false},
        {"trailing separator on the folder", "/h/Docs/", "/h/Docs/a.pdf", true},
        {"trailing separator on the path", "/h/Docs", "/h/Docs/", true},
        {"doubled separators", "/h//Docs", "/h/Docs///a.pdf", true},
        {"dot components", "/h/./Docs", "/h/Docs/./a.pdf", true},
        {"dot-dot is not resolved", "/h/Docs", "/h/Docs/../Secret/a.pdf", true},
        {"case differs", "/h/docs", "/h/Docs/a.pdf", false},
        {"relative folder, absolute path", "h/Docs", "/h/Docs/a.pdf", false},
        {"root holds everything absolute", "/", "/h/a.pdf", true},
        {"empty folder holds nothing", "", "/h/a.pdf", false},
        {"current folder is not the root", ".", "/h/a.pdf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_inside(c.folder, c.path), c.inside);
    }
}

TEST(Paths, ATextPathIsUtf8InEveryPart) {
    struct Case {
        const char* name;
        const char* path;
        bool text;
    };
    // The overlong row splits its literal because a hex escape swallows all the hex digits after
    // it: "\xAFb" would be read as one escape.
    const Case cases[] = {
        {"ascii", "/h/Downloads/invoice.pdf", true},
        {"accents and other scripts", "/h/Téléchargements/東京 \U0001F600.pdf", true},
        {"the replacement character itself", "/h/caf\uFFFD.pdf", true},
        {"empty", "", true},
        {"latin-1 name", "/h/caf\xE9 invoice.pdf", false},
        {"latin-1 folder", "/h/Caf\xE9/invoice.pdf", false},
        {"bad byte in the root's first folder", "/\xFFh/a.pdf", false},
        {"trailing separator after a bad name", "/h/caf\xE9/", false},
        {"overlong slash",
         "/h/a\xC0\xAF"
         "b.pdf",
         false},
        {"surrogate, as some tools write them", "/h/\xED\xA0\x80.pdf", false},
        {"past U+10FFFF", "/h/\xF4\x90\x80\x80.pdf", false},
        {"cut in the middle of a character", "/h/\xE2\x82/a.pdf", false},
        {"lone continuation byte", "/h/\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_text_path(c.path), c.text);
    }
}

// Home must match whole components, so /h2/Documents keeps its text when home is /h. A path that
// climbs out with ".." also stays as written, and an empty home matches nothing. Bad bytes become
// U+FFFD, so the result is for display and can't always be turned back into the path.
TEST(Paths, TildeTextWritesTheHomeFolderAsATilde) {
    struct Case {
        const char* path;
        const char* home;
        const char* text;
    };
    const Case cases[] = {
        {"/h/Documents/Bills", "/h", "~/Documents/Bills"},
        {"/h/Documents/Bills/", "/h/", "~/Documents/Bills"},
        {"/h", "/h", "~"},
        {"/h2/Documents", "/h", "/h2/Documents"},
        {"/srv/shared", "/h", "/srv/shared"},
        {"/h/../etc", "/h", "/h/../etc"},
        {"/h/caf\xE9", "/h", "~/caf\uFFFD"},
        {"/h/a", "", "/h/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(tilde_text(c.path, c.home), c.text) << c.path;
}

// A glob has to cover the whole name. "*" takes a run of characters, even none or a line feed, and
// "?" takes one character, not one byte, so it matches the two-byte "é". Regex signs such as "("
// and "+" stand for themselves, as does a comma outside braces. In a class, "]" straight after the
// opening bracket and "-" just before the closing one are members.
TEST(Glob, MatchesWholeNames) {
    struct Case {
        const char* glob;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"thumbs.db", "thumbs.db", true},
        {"thumbs.db", "thumbs.db.bak", false},
        {"thumbs.db", "thumbsxdb", false},
        {"*.tmp", ".tmp", true},
        {"*.tmp", "a.b.tmp", true},
        {"*.tmp", "a.tmp\n", false},
        {"*", "line\nbreak", true},
        {"~$*", "~$budget.xlsx", true},
        {"?.txt", "é.txt", true},
        {"?.txt", "ab.txt", false},
        {"[abc]*", "bravo", true},
        {"[!abc]*", "bravo", false},
        {"[^abc]*", "delta", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"*.{jpg,png}", "a.png", true},
        {"*.{jpg,png}", "a.gif", false},
        {"a,b", "a,b", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"(x)+", "(x)+", true},
        {"(x)+", "xx", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the name, which keeps the rows with line feeds readable in a
        // failure message.
        SCOPED_TRACE(::testing::Message() << c.glob << " ~ " << ::testing::PrintToString(c.name));
        auto re = compile_glob(c.glob);
        ASSERT_TRUE(re) << re.error().full();
        EXPECT_EQ(re->is_match(c.name), c.matches);
    }
}

// "[]" is refused because a "]" in first place is a member, so the class never closes. The others
// are an open class or brace, a nested brace, a reversed range, a backslash with nothing after it
// and a byte that isn't UTF-8.
TEST(Glob, RefusesMalformedPatterns) {
    for (const char* glob : {"[abc", "[!", "[]", "{a,b", "{a,{b}}", "[z-a]", "abc\\", "\xFF*"}) {
        SCOPED_TRACE(::testing::PrintToString(glob));
        EXPECT_FALSE(glob_to_regex(glob));
    }
}

}  // namespace
}  // namespace vantoli
