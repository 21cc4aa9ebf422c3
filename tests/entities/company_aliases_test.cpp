/*
 * Checks which aliases a company may take, and the exact sentence a rejected one is answered with.
 * A helper turns the outcome for one alias into a single string, so tables of cases can compare
 * acceptance and refusal alike. Whole lists go to two functions: checked_aliases fails the list
 * for one bad entry or for too many, while acceptable_aliases leaves out what it can't take.
 */
#include "entities/company_aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/refusal.h"
#include "core/search_keywords.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace {

using namespace std::string_literals;

// Refusals for a company whose name no alias below abbreviates.
std::string refusal_of(const std::string& alias, std::string_view company = "Quillmore Holdings") {
    // The rule yields a sentence only when it refuses, so an empty result becomes "accepted" and
    // one string comparison covers both outcomes.
    return alias_refusal(alias, name_key(company)).value_or("accepted");
}

TEST(CompanyAliases, WhatCannotNameASenderIsRefusedInOneSentence) {
    struct Case {
        std::string alias;
        std::string refusal;
    };
    const std::string long_alias(MAX_ALIAS_CHARS + 1, 'q');
    // Length is counted in letters: Ä fills two bytes in UTF-8 and is still too short. The s
    // suffix on the alias with \0 keeps the bytes after the zero, where a plain literal would end
    // at "Acme". Aliases with control characters aren't quoted in their refusal, and overlong ones
    // are quoted by their first 40 letters.
    const std::vector<Case> cases{
        {"", "“” is too short — use at least 2 letters."},
        {".", "“.” is too short — use at least 2 letters."},
        {"/", "“/” is too short — use at least 2 letters."},
        {"Ä", "“Ä” is too short — use at least 2 letters."},
        {"../../etc", "“../../etc” looks like a folder path, not a name."},
        {"/home/someone/Documents", "“/home/someone/Documents” looks like a folder path, not a name."},
        {"..\\..\\Windows", "“..\\..\\Windows” looks like a folder path, not a name."},
        {"Acme\0Corp"s, "An alias can't contain control characters such as line breaks."},
        {"Acme\nInvoice", "An alias can't contain control characters such as line breaks."},
        {"Acme\rCorp", "An alias can't contain control characters such as line breaks."},
        {"Acme\x7f", "An alias can't contain control characters such as line breaks."},
        {"Acme\u2028Corp", "An alias can't contain control characters such as line breaks."},
        {long_alias, "“" + long_alias.substr(0, 40) + "…” is too long — use at most 100 characters."},
        {std::string(1 << 20, 'x'), "“" + std::string(40, 'x') + "…” is too long — use at most 100 characters."},
        // Names of kinds of documents, in either number and any case or spelling.
        {"invoice", "“invoice” names a kind of document, not who it comes from."},
        {"INVOICES", "“INVOICES” names a kind of document, not who it comes from."},
        {"In-voice", "“In-voice” names a kind of document, not who it comes from."},
        {"Payslips", "“Payslips” names a kind of document, not who it comes from."},
        {"Bank Statements", "accepted"},
        {"statement", "“statement” names a kind of document, not who it comes from."},
        {"Tax documents", "“Tax documents” names a kind of document, not who it comes from."},
        {"ID Document", "“ID Document” names a kind of document, not who it comes from."},
        {"Itineraries", "“Itineraries” names a kind of document, not who it comes from."},
        {"Screen Recordings", "“Screen Recordings” names a kind of document, not who it comes from."},
        {"pdf", "“pdf” names a kind of document, not who it comes from."},
        {"Spreadsheets", "“Spreadsheets” names a kind of document, not who it comes from."},
        {"Tax invoice", "“Tax invoice” names a kind of document, not who it comes from."},
        {"Receipts & Invoices", "“Receipts & Invoices” names a kind of document, not who it comes from."},
        // Names that only hold such a word, initials, and long names pass.
        {"Invoice Ninja", "accepted"},
        {"Acme Receipts", "accepted"},
        {"AI", "accepted"},
        {"ZL", "accepted"},
        {"Müller & Söhne GmbH", "accepted"},
        {std::string(MAX_ALIAS_CHARS, 'q'), "accepted"},
    };
    for (const Case& c : cases) {
        // Cut short because one alias is a mebibyte long and would flood a failure's output.
        SCOPED_TRACE(c.alias.substr(0, 60));
        EXPECT_EQ(refusal_of(c.alias), c.refusal);
    }
}

// A company's own short form in capitals stands for it even where its letters
// also name a kind ("CV" of Corvanta); the same letters typed as a word, or
// letters the name doesn't run through from its first, still name the kind.
TEST(CompanyAliases, ACompanysOwnCapitalsStandForItEvenWhereTheyNameAKind) {
    struct Case {
        std::string alias;
        std::string company;
        bool accepted;
    };
    // CV runs through Corvanta as C, then v; PDF takes the initials of Pendle Digital Foundry.
    // Fendle Digital Pictures has the same three letters but starts with F, so PDF is refused.
    // INVOICE shows that capitals found at the start of the name aren't enough in themselves.
    const std::vector<Case> cases{
        {"CV", "Corvanta Ltd", true},
        {"CV", "CorVanta Technologies Pvt Ltd", true},
        {"ID", "Idris Dental", true},
        {"PDF", "Pendle Digital Foundry", true},
        {"TAX", "Taxworth & Co", true},
        {"cv", "Corvanta Ltd", false},
        {"Cv", "Corvanta Ltd", false},
        {"CV", "Brightwater Energy", false},
        {"PDF", "Corvanta Ltd", false},
        {"INVOICE", "Invoicely Services", false},
        {"PDF", "Fendle Digital Pictures", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias + " of " + c.company);
        EXPECT_EQ(refusal_of(c.alias, c.company) == "accepted", c.accepted) << refusal_of(c.alias, c.company);
        // The list functions must agree with the single check: a refused alias fails
        // checked_aliases and leaves acceptable_aliases with nothing.
        const std::vector<std::string> sent{c.alias};
        EXPECT_EQ(checked_aliases(sent, c.company).has_value(), c.accepted);
        EXPECT_EQ(acceptable_aliases(sent, c.company).size(), c.accepted ? 1U : 0U);
    }
}

// Every word of the search box's table names a kind, however it is typed.
TEST(CompanyAliases, EveryWordOfTheSearchTableIsAKindInAnyCase) {
    for (const SearchKeyword& row : search_keywords())
        for (std::string_view word : row.words) {
            // An empty word has no first letter to capitalise, and would be refused as too short
            // rather than as a kind.
            if (word.empty()) continue;
            std::string upper(word);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string capital(word);
            capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
            // All three are checked against the helper's default company, since capitals that
            // stood for the company itself would be accepted.
            for (const std::string& spelling : {std::string(word), upper, capital}) {
                SCOPED_TRACE(spelling);
                EXPECT_EQ(refusal_of(spelling), "“" + spelling + "” names a kind of document, not who it comes from.");
            }
        }
}

TEST(CompanyAliases, AListIsTrimmedWithoutRepeatsAndRefusedWholeOrBounded) {
    // Trimming gives "Acme Group"; "acme" is the company's own name and adds nothing; "ACME-group"
    // and "ai" repeat earlier entries but for case and punctuation, and the first spelling is
    // kept.
    const std::vector<std::string> given{" Acme Group ", "acme", "ACME-group", "AI", "ai"};
    EXPECT_EQ(checked_aliases(given, "Acme").value(), (std::vector<std::string>{"Acme Group", "AI"}));

    const std::vector<std::string> with_a_kind{"AI", " Receipts "};
    const auto refused = checked_aliases(with_a_kind, "Acme");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_refusal(refused.error()));
    EXPECT_EQ(refused.error().full(), "“Receipts” names a kind of document, not who it comes from.");

    // The limit itself, one past it, and a far larger list. The number appended to each name keeps
    // the entries distinct, so none can be dropped as a repeat.
    for (const std::size_t count : {MAX_ALIASES, MAX_ALIASES + 1, std::size_t{20'000}}) {
        SCOPED_TRACE(count);
        std::vector<std::string> many;
        for (std::size_t i = 0; i < count; ++i) many.push_back("Acme " + std::to_string(i));
        const auto checked = checked_aliases(many, "Acme");
        if (count <= MAX_ALIASES) {
            EXPECT_EQ(checked.value().size(), count);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().full(), "A company can have at most 50 aliases.");
        }
    }

    // Where no one can be asked, what would be refused is left out.
    std::vector<std::string> suggested{"Invoices", "AcmeCo", "", "a/b", "acme", "Acme Co"};
    // Of the six above only "AcmeCo" survives: "acme" is the company's own name, "Acme Co" repeats
    // "AcmeCo", and the rest would be refused. With the limit at 50, "Acme 0" to "Acme 48" fill
    // the other 49 places.
    for (int i = 0; i < 60; ++i) suggested.push_back("Acme " + std::to_string(i));
    const std::vector<std::string> kept = acceptable_aliases(suggested, "Acme");
    ASSERT_EQ(kept.size(), MAX_ALIASES);
    EXPECT_EQ(kept.front(), "AcmeCo");
    EXPECT_EQ(kept[1], "Acme 0");
}

}  // namespace
}  // namespace vantoli
