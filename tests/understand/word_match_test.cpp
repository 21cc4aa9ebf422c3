/*
 * Checks the matchers that look for keywords in tokenized names and those that judge a raw file
 * stem. The first three tests pass lower-case words separated by single spaces, and a match there
 * has to begin and end at word boundaries. The last two pass stems as typed, with capitals and
 * punctuation. The tables set inputs that match beside near misses, which mark where a rule stops.
 */
#include "understand/word_match.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace vantoli {
namespace {

// contains_words, and contains_keyword, which adds the singular of a plural
// keyword and otherwise answers the same.
TEST(WordMatch, ContainsWords) {
    // The two result columns differ just where a plural keyword meets its singular.
    // contains_keyword must still find whatever contains_words finds, so a row with true followed
    // by false would break the rule.
    struct Case {
        const char* name;
        std::string_view tokens;
        std::string_view keyword;
        bool found;
        bool found_as_keyword;
    };
    // "utilities" reaches "utility" and "movies" reaches "movie", so both endings are tried for
    // ies. The last four keywords end in s but are left alone; otherwise "class" would find "clas"
    // and "news" would find "new". An empty keyword is found in empty text but not among words.
    const Case cases[] = {
        {"one word", "acme invoice 2024", "invoice", true, true},
        {"no partial words", "acme invoice 2024", "voice", false, false},
        {"word prefix is not a word", "acme invoice 2024", "invo", false, false},
        {"two words at the start", "acme invoice 2024", "acme invoice", true, true},
        {"running past the end", "acme invoice 2024", "invoice 2024 x", false, false},
        {"last word", "acme invoice 2024", "2024", true, true},
        {"whole text", "tax invoice", "tax invoice", true, true},
        {"empty keyword in empty text", "", "", true, true},
        {"empty keyword in words", "a b", "", false, false},
        {"keyword in empty text", "", "invoice", false, false},
        {"a plural keyword itself", "payslips 2024", "payslips", true, true},
        {"a plural keyword finds its singular", "payslip 2024 11", "payslips", false, true},
        {"screenshots", "screenshot from 2024 05 01 10 00 00", "screenshots", false, true},
        {"es after x", "tax return 2023", "taxes", false, true},
        {"ies becomes y", "brightwell utility bill", "utilities", false, true},
        {"ies may also drop only its s", "movie night", "movies", false, true},
        {"only the last word of a phrase turns singular", "bank statement march", "bank statements", false, true},
        {"the first words stay as typed", "bank statement march", "banks statements", false, false},
        {"the singular is a whole word too", "payslipping", "payslips", false, false},
        {"a singular keyword does not find a plural", "invoices 2024", "invoice", false, false},
        {"a word ending in ss is no plural", "clas notes", "class", false, false},
        {"nor one ending in us", "bu ticket", "bus", false, false},
        {"nor news", "new document", "news", false, false},
        {"three letters are too short to tell", "ga bill", "gas", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contains_words(c.tokens, c.keyword), c.found);
        EXPECT_EQ(contains_keyword(c.tokens, c.keyword), c.found_as_keyword);
    }
}

TEST(WordMatch, JoinedWordsMatch) {
    struct Case {
        const char* name;
        std::string_view tokens;
        std::string_view key;
        // Index of the first word of the run, not a byte offset: "palreceipt" starts at word 1 of
        // "pay pal receipt".
        std::optional<size_t> at;
    };
    // The key must be used up exactly at the end of a word, so "pa" fails. In "pay paypal" the run
    // from word 0 takes "pay", the next word does not fit the remaining "pal", and the search
    // starts afresh at word 1. An empty key gives no match instead of word 0.
    const Case cases[] = {
        {"two words", "pay pal receipt", "paypal", 0},
        {"three words", "pay pal receipt", "paypalreceipt", 0},
        {"run starting later", "pay pal receipt", "palreceipt", 1},
        {"runs start at word boundaries", "pay pal receipt", "aypal", std::nullopt},
        {"one word alone", "pay pal receipt", "receipt", 2},
        {"key shorter than the word", "pay pal receipt", "pa", std::nullopt},
        {"first of several runs", "amazon x amazon", "amazon", 0},
        {"failed start, later run", "pay paypal", "paypal", 1},
        {"no words", "", "paypal", std::nullopt},
        {"empty key", "pay pal", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(joined_words_match(c.tokens, c.key), c.at);
    }
}

TEST(WordMatch, NameKeywordHitsKeepTableOrderAndTheInvRule) {
    constexpr std::array<std::string_view, 3> INVOICE_WORDS{"invoice", "inv", "bill"};
    constexpr std::array<std::string_view, 2> RECEIPT_WORDS{"receipt", "bill"};
    // "bill" stands in both sets, so one word of a name can give a hit for each category.
    const std::array<KeywordSet, 2> sets{{
        {Category::Invoice, INVOICE_WORDS},
        {Category::Receipt, RECEIPT_WORDS},
    }};
    struct Case {
        const char* name;
        std::string_view tokens;
        std::vector<KeywordHit> hits;
    };
    // "inv" counts if at least one occurrence has a word after it: "inv x inv" qualifies through
    // the first and gives a single hit. Hits follow the sets and then the keywords within each, so
    // "receipt bill invoice" lists the invoice hits first.
    const Case cases[] = {
        {"inv followed by a word", "inv 2024 03", {{Category::Invoice, "inv"}}},
        {"inv at the end", "acme inv", {}},
        {"whole words only", "invoice acme", {{Category::Invoice, "invoice"}}},
        {"inv at the end but inv elsewhere with a follower", "inv x inv", {{Category::Invoice, "inv"}}},
        {"table order across sets",
         "receipt bill invoice",
         {{Category::Invoice, "invoice"},
          {Category::Invoice, "bill"},
          {Category::Receipt, "receipt"},
          {Category::Receipt, "bill"}}},
        {"nothing", "holiday photo", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so a hit in the wrong place or reported twice fails as well.
        EXPECT_EQ(name_keyword_hits(sets, c.tokens), c.hits);
    }
}

// A stock word stays generic with counters after it, such as "3", "(1)" or "(2) 3". Further words
// make the name specific, as in "scan of passport".
TEST(WordMatch, GenericNames) {
    struct Case {
        const char* stem;
        bool generic;
    };
    // Six digits are generic and five are not. "abc123" and "facade" consist of six hex digits too
    // but are refused because of their letters, while long hex groups joined by hyphens are
    // accepted.
    const Case cases[] = {
        {"scan", true},
        {"Scan 3", true},
        {"document(1)", true},
        {"Untitled-2", true},
        {"download (12)", true},
        {"IMG_0042", true},
        {"page 2", true},
        {"3f2a9c1e-7b4d-4e21", true},
        {"123456", true},
        {"  Scan 3  ", true},  // trimmed before matching
        {"PDF", true},
        {"new (2) 3", true},
        {"scan of passport", false},
        {"invoice 12", false},
        {"abc123", false},
        {"12345", false},
        {"facade", false},
        {"3F2A9C1E-7B4D-4E21", true},  // lower-cased before matching
        {"scan\n", true},              // white space at the ends is trimmed, new lines included
        {"scans", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(is_generic_name(c.stem), c.generic);
    }
}

// The pattern has to fit from the first character of the stem, so a word or a space in front makes
// it fail. is_generic_name differs here, as it trims first.
TEST(WordMatch, CameraNames) {
    struct Case {
        const char* stem;
        bool camera;
    };
    // Three digits are enough after "photo", but two are too few after "IMG_". The separator may
    // be missing, as in "DSC01234".
    const Case cases[] = {
        {"IMG_1234", true},     {"DSC01234", true},   {"PXL_123_456", true}, {"photo 123", true},
        {"VID-123-WA01", true}, {"GOPR0042", true},   {"IMG_12", false},     {"my IMG_1234", false},
        {"image_1234", false},  {" IMG_1234", false},  // not trimmed
        {"IMG__1234", false},                          // one separator at most
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(is_camera_name(c.stem), c.camera);
    }
}

}  // namespace
}  // namespace vantoli
