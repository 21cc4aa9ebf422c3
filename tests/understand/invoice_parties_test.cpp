/*
 * Checks how names and invoice texts are tied to companies: which company is mentioned, whether a
 * given business is the buyer or the issuer, and who the other party is. Keys are compared with
 * compact text, in lower case without spaces and punctuation, and distances are counted in those
 * characters too. business_side works from the place of the bill-to label that find_bill_to looks
 * for, and invoice_counterparty gives a party only when the business has a side.
 */
#include "understand/invoice_parties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// Stays outside the unnamed namespace so that GoogleTest's argument-dependent lookup can find it.
void PrintTo(const InvoiceParty& party, std::ostream* out) {
    *out << (party.side == BusinessSide::Buyer    ? "buyer"
             : party.side == BusinessSide::Issuer ? "issuer"
                                                  : "elsewhere")
         << ", other party " << (party.name ? "“" + *party.name + "”" : "none");
}

namespace {

Company company(std::string name, std::string key, std::vector<std::string> aliases = {}, bool person = false) {
    // Must come before the return statement, which moves name away.
    std::filesystem::path folder = "/h/Clients/" + name;
    return Company{std::move(name), std::move(key), std::move(folder), std::move(aliases), true, person};
}

// Filler of whole words that mention nobody: "lorem ipsum ..." of about `chars` characters.
std::string filler(size_t chars) {
    // Grows in units of 12 characters, so the length rounds up: 500 gives 504, while 8100 gives
    // exactly 8100.
    std::string text;
    while (text.size() < chars) text += "lorem ipsum ";
    return text;
}

struct MentionCase {
    const char* name;
    std::vector<Company> companies;
    std::string name_tokens;
    std::optional<std::string> text;
    bool prefer_person;
    std::optional<std::string> found;  // the company's name
    // Compared only when a mention is found, so cases that expect none leave it at its default.
    MentionPlace place = MentionPlace::Name;
};

TEST(InvoiceParties, FindCompanyMention) {
    const Company acme = company("Acme", "acme");
    const Company acme_labs = company("Acme Labs", "acmelabs");
    const Company jane = company("Jane Roe", "janeroe", {}, true);
    const Company ibm = company("International Business Machines", "internationalbusinessmachines", {"ibm"});
    const Company zen = company("Zen", "zen");
    // Same key as zen under another spelling of the name, so the result shows which of two equal
    // matches was picked.
    const Company zen_twin = company("ZEN", "zen");

    // In the name, a preferred person comes first, then the earliest match, then the longer key,
    // then list order. The text is tried only when the name gives nothing: one mention in the
    // first 400 characters is enough, after that it takes two, and past 8000 none count.
    // filler(500) puts "acme" behind 504 characters, so once gives nothing and twice gives Acme. A
    // three-character alias counts in the name only, a three-character name key in both.
    const MentionCase cases[] = {
        {"both at word 0, the longer key wins",
         {acme, acme_labs},
         "acme labs invoice march",
         std::nullopt,
         false,
         "Acme Labs"},
        {"the preferred person wins over an earlier company",
         {acme, jane},
         "acme invoice for jane roe",
         std::nullopt,
         true,
         "Jane Roe"},
        {"without the preference the earlier key wins",
         {jane, acme},
         "acme invoice for jane roe",
         std::nullopt,
         false,
         "Acme"},
        {"equal matches go to the first listed", {zen_twin, zen}, "zen report", std::nullopt, false, "ZEN"},
        {"nothing in the name and no text", {acme}, "scan 0042", std::nullopt, false, std::nullopt},
        {"once in the first 400 characters",
         {acme},
         "scan",
         "Invoice from Acme " + filler(600),
         false,
         "Acme",
         MentionPlace::Text},
        {"once past the first 400 characters",
         {acme},
         "scan",
         filler(500) + " acme " + filler(100),
         false,
         std::nullopt},
        {"twice past the first 400 characters",
         {acme},
         "scan",
         filler(500) + " acme and acme",
         false,
         "Acme",
         MentionPlace::Text},
        {"past the first 8000 characters counts nothing",
         {acme},
         "scan",
         filler(8100) + " acme acme acme",
         false,
         std::nullopt},
        {"a 3-character alias in the name", {ibm}, "ibm quote", std::nullopt, false, "International Business Machines"},
        {"a 3-character alias never in the text", {ibm}, "scan", "IBM quote for IBM", false, std::nullopt},
        {"a 3-character name key in the name", {zen}, "zen quote", std::nullopt, false, "Zen"},
        {"a 3-character name key in the text", {zen}, "scan", "Quote from Zen", false, "Zen", MentionPlace::Text},
        {"the name wins over the text", {acme, zen}, "zen quote", "Acme invoice", false, "Zen"},
        {"in the text the preferred person goes first",
         {acme, jane},
         "scan",
         "Acme invoice for Jane Roe",
         true,
         "Jane Roe",
         MentionPlace::Text},
        {"then anyone", {acme, jane}, "scan", "Acme invoice", true, "Acme", MentionPlace::Text},
        {"a key across words of the text",
         {acme_labs},
         "scan",
         "ACME-LABS GmbH",
         false,
         "Acme Labs",
         MentionPlace::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string_view> text;
        if (c.text) text = *c.text;
        const std::optional<CompanyMention> mention =
            find_company_mention(c.companies, c.name_tokens, text, c.prefer_person);
        ASSERT_EQ(mention.has_value(), c.found.has_value());
        // Both are empty here, as the assertion above has shown, so *c.found below always has a
        // value.
        if (!mention) continue;
        // The mention points into the caller's list.
        EXPECT_GE(mention->company, c.companies.data());
        EXPECT_LT(mention->company, c.companies.data() + c.companies.size());
        EXPECT_EQ(mention->company->name, *c.found);
        EXPECT_EQ(mention->place, c.place);
    }
}

TEST(InvoiceParties, BusinessSide) {
    // Compact characters between the label's end and the key: "x" words.
    auto after_label = [](size_t gap) {
        // Spaces and the label's colon aren't counted, so gap is the exact distance from the label
        // to the key.
        return "Invoice from Zen Traders Bill To: " + std::string(gap, 'x') + " Acme";
    };
    struct Case {
        const char* name;
        std::string text;
        std::string_view key;
        BusinessSide side;
    };
    // The reach after the label ends at 600: a key 600 characters on is the buyer, at 601 it is
    // elsewhere. Without a label only the top counts, so a key starting at 119 is the issuer and
    // at 120 is not. "llto" matches inside "billto" itself and belongs to neither side. A
    // two-character key is refused even at the very start of the text.
    const Case cases[] = {
        {"a two-character key stands nowhere", "AB Traders Bill To: Zen", "ab", BusinessSide::Elsewhere},
        {"before the label, full form", "Acme Pvt Ltd, Pune. Bill To: Zen Traders", "acmepvtltd", BusinessSide::Issuer},
        {"before the label, short form", "Acme Pvt Ltd, Pune. Bill To: Zen Traders", "acme", BusinessSide::Issuer},
        {"right after the label", after_label(0), "acme", BusinessSide::Buyer},
        {"600 after the label", after_label(600), "acme", BusinessSide::Buyer},
        {"601 after the label", after_label(601), "acme", BusinessSide::Elsewhere},
        {"700 after the label", after_label(700), "acme", BusinessSide::Elsewhere},
        {"inside the label", "Invoice Bill To: Zen", "llto", BusinessSide::Elsewhere},
        {"not in the text", "Invoice Bill To: Zen", "acme", BusinessSide::Elsewhere},
        {"no label, near the top", "ACME consulting invoice 42", "acme", BusinessSide::Issuer},
        {"no label, 119 compact characters in", std::string(119, 'x') + "acme", "acme", BusinessSide::Issuer},
        {"no label, 120 compact characters in", std::string(120, 'x') + "acme", "acme", BusinessSide::Elsewhere},
        {"found across punctuation", "A.C.M.E. Labs\nBill to Zen", "acmelabs", BusinessSide::Issuer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(business_side(find_bill_to(c.text), c.key), c.side);
    }
}

TEST(InvoiceParties, InvoiceCounterparty) {
    struct Case {
        const char* name;
        std::string text;
        std::string_view own_key;
        std::optional<std::string_view> issuer;
        // No party at all means the business has no side; a party without a name means the side is
        // known but nobody else was found.
        std::optional<InvoiceParty> party;
    };
    // The 700 filler characters exceed the reach of 600 after the label, so Acme is neither buyer
    // nor issuer.
    const std::string far_buyer = "Invoice from Zen Traders Bill To: " + std::string(700, 'x') + " Acme";
    // A candidate that is part of the own key is passed over. With "amazonseller" the vendor
    // Amazon drops out, and "Amazon Retail LLP" yields "Amazon Retail" without its legal ending;
    // the caller's "Acme" drops out against "acmelabs", and "Zen Works Inc." is used instead. For
    // an issuer, the name after the label stops at the comma and its capitals are evened out:
    // "BLUE OCEAN, 4 MG Road" gives "Blue Ocean".
    const Case cases[] = {
        {"buyer: a known vendor of the top part", "Amazon.in order 42 Bill To: Acme Labs, Pune", "acmelabs",
         std::nullopt, InvoiceParty{"Amazon", BusinessSide::Buyer}},
        {"buyer: the caller's issuer", "Order 42 Bill To: Acme Labs", "acmelabs", "Zen Traders",
         InvoiceParty{"Zen Traders", BusinessSide::Buyer}},
        {"buyer: a vendor inside the own name is passed over",
         "Sold by Amazon Retail LLP Invoice Bill To: Amazon Seller Co", "amazonseller", std::nullopt,
         InvoiceParty{"Amazon Retail", BusinessSide::Buyer}},
        {"buyer: the caller's issuer that is the own business", "Zen Works Inc. Bill To: Acme Labs", "acmelabs", "Acme",
         InvoiceParty{"Zen Works", BusinessSide::Buyer}},
        {"buyer: nobody named", "Order 42 Bill To: Acme Labs", "acmelabs", std::nullopt,
         InvoiceParty{std::nullopt, BusinessSide::Buyer}},
        {"issuer: the party after the label", "Acme Pvt Ltd\nInvoice 42\nBill To: BLUE OCEAN, 4 MG Road", "acme",
         std::nullopt, InvoiceParty{"Blue Ocean", BusinessSide::Issuer}},
        {"issuer: the label's own punctuation is passed over", "Acme Labs. Billed to:- Zen Works", "acmelabs",
         std::nullopt, InvoiceParty{"Zen Works", BusinessSide::Issuer}},
        {"issuer: billing its own branch", "Acme Labs Bill To: Acme Labs Branch", "acmelabs", std::nullopt,
         InvoiceParty{std::nullopt, BusinessSide::Issuer}},
        {"issuer: no label, no other party", "Acme Consulting invoice 42 for services", "acme", std::nullopt,
         InvoiceParty{std::nullopt, BusinessSide::Issuer}},
        {"the business too far after the label", far_buyer, "acme", std::nullopt, std::nullopt},
        {"the business not in the text", "Invoice Bill To: Zen", "acme", "Amazon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invoice_counterparty(c.text, c.own_key, c.issuer), c.party);
    }
}

}  // namespace
}  // namespace vantoli
