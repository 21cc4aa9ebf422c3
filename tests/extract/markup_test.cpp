/*
 * Checks the conversion of HTML and XML to plain text. Most tests feed small tables of markup to
 * markup_text and compare the result exactly, white space included: first the removal of tags,
 * then the decoding of entities, which happens after the tags are gone. Another feeds it inputs of
 * two megabytes to hold it to a single pass. The last sends a real page through the whole chain of
 * reading the head, decoding bytes, stripping markup and finishing the text.
 */
#include "extract/markup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "extract/text_decoding.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// One table row; the name goes to SCOPED_TRACE so that a failure says which row broke.
struct Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(MarkupText, RemovesTags) {
    // Every removed tag leaves a separator, so words on both sides never fuse: a line feed for
    // blocks and breaks, a space otherwise. A style or script element counts as one tag with its
    // content, which is why the head row gives exactly four spaces: head, style, script and the
    // closing head. A prefix is ignored for paragraphs, but "x:style" does not count as style. CR
    // and LF each become a space, hence two for CRLF.
    const Case cases[] = {
        {"each tag becomes a space", "<span>Hello <b>bold</b> world</span>", " Hello  bold  world "},
        {"a block's tags end lines", "<p>Hello <b>bold</b> world</p><div>Next<br/>line</div>",
         "\nHello  bold  world\n\nNext\nline\n"},
        {"a prefixed paragraph too", "<w:p><w:r><w:t>One</w:t></w:r></w:p><text:p>Two</text:p>", "\n  One  \n\nTwo\n"},
        {"the source's own line breaks are spaces", "<span>Hello\r\nworld</span>", " Hello  world "},
        {"no tags kept whole", "plain words", "plain words"},
        {"no tags but a stray >", "a > b", ""},
        {"trailing text with > after the last tag is dropped", "<p>kept</p> tail > here", "\nkept\n"},
        {"trailing text without > is kept", "<p>kept</p> tail", "\nkept\n tail"},
        {"style and script dropped with their content",
         "<head><STYLE type=\"text/css\">p { color: red }</STYLE><script>var a = '<b>';</SCRIPT ></head>Body",
         "    Body"},
        {"script without a closing tag drops the rest", "Before<script>alert('x') and the rest", "Before"},
        {"closing style tag alone is an ordinary tag", "a</style>b", "a b"},
        {"tag name ends at slash", "a<script/>b</script>c", "a c"},
        {"tag name ends at white space", "a<style\nmedia=x>b</style>c", "a c"},
        {"name with a prefix is not style", "a<x:style>b</x:style>c", "a b c"},
        {"unclosed tag drops the rest", "Before <img src=\"data:image/png;base64,AAAA", "Before "},
        {"comment is a tag", "a<!-- note -->b", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markup_text(c.in), c.out);
    }
}

TEST(MarkupText, DecodesKnownEntitiesOnce) {
    // Decoding is one pass over the text, so the output of one entity is never read again:
    // "&amp;lt;" stops at "&lt;". Whatever cannot be decoded is copied unchanged, ampersand
    // included. In "&&amp;" the first ampersand is given up at the second, which then starts an
    // entity of its own. 8377 is 20B9 in hexadecimal, so the decimal and the named rupee give the
    // same three bytes.
    const Case cases[] = {
        {"named", "&lt;a&gt; &amp; &quot;q&quot; &apos;s&apos; x&nbsp;y", "<a> & \"q\" 's' x y"},
        {"quotes and dashes", "&lsquo;a&rsquo; &ldquo;b&rdquo; c&ndash;d&mdash;e", "'a' \"b\" c-d-e"},
        {"escaped ampersand before lt", "&amp;lt;", "&lt;"},
        {"decimal rupee", "&#8377;", "\xE2\x82\xB9"},
        {"named rupee", "&rupee;", "\xE2\x82\xB9"},
        {"hexadecimal emoji", "&#x1F600;", "\xF0\x9F\x98\x80"},
        {"upper-case hexadecimal marker", "&#X41;", "A"},
        {"surrogate stays literal", "&#xD800;", "&#xD800;"},
        {"past U+10FFFF stays literal", "&#x110000;", "&#x110000;"},
        {"overflow stays literal", "&#99999999999;", "&#99999999999;"},
        {"bare hexadecimal marker stays literal", "&#x;", "&#x;"},
        {"unknown entity stays literal", "&copy; 2024", "&copy; 2024"},
        {"name of ten bytes stays literal", "&abcdefghij;", "&abcdefghij;"},
        {"entity names are case-sensitive", "&AMP;", "&AMP;"},
        {"no semicolon", "fish &chips", "fish &chips"},
        {"ampersand at the end", "a &", "a &"},
        {"name ends at white space", "&amp x;", "&amp x;"},
        {"name ends at the next ampersand", "&&amp;", "&&"},
        {"empty name", "&;", "&;"},
        {"entities are decoded after tags are gone", "&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markup_text(c.in), c.out);
    }
}

// A page made of thousands of script elements, or of ampersands that never
// close, is still one pass (a quadratic walk would outlast the test's timeout).
TEST(MarkupText, StaysLinearOnHostilePages) {
    std::string scripts;
    while (scripts.size() < 2'000'000) scripts += "<script>x</SCRIPT><style>y</style>w ";
    std::string ampersands(2'000'000, '&');
    // About 250,000 openings without a single close. The first one already drops the rest, so the
    // result is empty; searching for the closing tag anew at each opening would cost a scan of the
    // whole page every time.
    std::string opens;
    while (opens.size() < 2'000'000) opens += "<script>";

    std::string text = markup_text(scripts);
    // Each repeated unit shrinks to two spaces, "w" and a space, four characters, so eight cover
    // two units. The upper-case closing tag must match the lower-case opening one.
    EXPECT_EQ(text.substr(0, 8), "  w   w ");
    EXPECT_EQ(markup_text(ampersands), ampersands);
    EXPECT_EQ(markup_text(opens), "");
}

TEST(MarkupText, RealPage) {
    const fs::path file = fs::path(VANTOLI_TESTDATA) / "documents/html-xml-markdown/table_06.html";
    if (!fs::exists(file)) GTEST_SKIP() << "no test data at " << file;
    auto head = read_file_head(file, MARKUP_HEAD_LIMIT);
    ASSERT_TRUE(head);
    auto text = finish_text(markup_text(decode_text_bytes(*head)));
    ASSERT_TRUE(text);
    // Line feeds come from block tags; flattening them lets the check compare the words and their
    // order without depending on where lines break.
    std::string flowed = text->str();
    std::replace(flowed.begin(), flowed.end(), '\n', ' ');
    EXPECT_TRUE(flowed.starts_with("Header This is the first paragraph. A B A1 B1 C1 D1 I II")) << text->view();
    // Looks for a word of markup or styling that would show up if tags or style content leaked
    // into the text.
    EXPECT_EQ(text->view().find("border"), std::string_view::npos) << text->view();
}

}  // namespace
}  // namespace vantoli
