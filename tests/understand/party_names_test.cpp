#include "understand/party_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantoli {
namespace {

using Name = std::optional<std::string>;

TEST(PartyNames, PartyAfterLabel) {
    struct Case {
        const char* name;
        std::string_view text;
        Name party;
    };
    const Case cases[] = {
        {"capitals up to the comma, in title case", ":\nACME TRADERS,\n12 MG Road\nMumbai", "Acme Traders"},
        {"an address word drops the place before it", " Acme Industries Gandhi Nagar 400001", "Acme Industries"},
        {"with only two words the place stays", "Acme Gandhi Nagar", "Acme Gandhi"},
        {"a leading Name label", "Name: Zen Traders GSTIN 27AAAPL1234C1Z5", "Zen Traders"},
        {"the label check reads only the first letters", "Nameplate Works", "plate Works"},
        {"stops at the tax-number label", "Zen Traders GSTIN: 27AAAPL", "Zen Traders"},
        {"legal forms come off the end", "Acme Traders Pvt. Ltd.", "Acme Traders"},
        {"private limited too", "Acme Traders Private Limited, Pune", "Acme Traders"},
        {"co", "Acme Co", "Acme"},
        {"only a legal form", "Pvt Ltd", std::nullopt},
        {"mostly single letters", "A B C Traders", std::nullopt},
        {"half single letters", "J K", std::nullopt},
        {"fewer than half single letters", "J Roe Smith", "J Roe Smith"},
        {"three-letter words stay capitals", "IBM GLOBAL SERVICES", "IBM Global Services"},
        {"OF takes title case", "BANK OF BARODA", "Bank Of Baroda"},
        {"short capitals stay", "ACME", "ACME"},
        {"india is a label word", "IBM INDIA", "IBM"},
        {"no letters at all", " 12345 -- 678 ", std::nullopt},
        {"empty", "", std::nullopt},
        {"a digit ends the name", "Zen Traders Shop-4 Sector", "Zen Traders"},
        {"six words at most", "One Two Three Four Five Six Seven", "One Two Three Four Five Six"},
        {"mixed case stays as written", "zen TRADERS and Co", "zen TRADERS and"},
        {"punctuation around words is trimmed", "(Zen) & Sons: Pune", "Zen & Sons"},
        {"other scripts are letters", "राम ट्रेडर्स, Pune", "राम ट्रेडर्स"},
        {"phone label", "Zen Traders Phone +91 98", "Zen Traders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(party_after_label(c.text), c.party);
    }
}

TEST(PartyNames, TitleCaseWord) {
    EXPECT_EQ(title_case_word("IBM"), "IBM");
    EXPECT_EQ(title_case_word("AB"), "AB");
    EXPECT_EQ(title_case_word("THE"), "The");
    EXPECT_EQ(title_case_word("FOR"), "For");
    EXPECT_EQ(title_case_word("TRADERS"), "Traders");
    EXPECT_EQ(title_case_word("A"), "A");
    EXPECT_EQ(title_case_word("ÉCOLE"), "École");
    EXPECT_EQ(title_case_word(""), "");
}

TEST(PartyNames, IssuerName) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<std::string_view> own_key;
        Name issuer;
    };
    const Case cases[] = {
        {"stop words before the name", "TAX INVOICE Acme Traders Pvt Ltd Bill To: Zen Works", std::nullopt,
         "Acme Traders"},
        {"own business passed over", "TAX INVOICE Acme Traders Pvt Ltd, Zen Works LLP Bill To: X", "acmetraders",
         "Zen Works"},
        {"own key written shorter", "Acme Traders Pvt Ltd Zen Works LLP", "acme", "Zen Works"},
        {"own key written longer", "Acme Ltd. Zen Works LLP", "acmetradersindia", "Zen Works"},
        {"up to four capitalised words before the form", "Acme Ltd Zen Works LLP", std::nullopt, "Acme Ltd Zen Works"},
        {"capitals before PVT LTD are not found", "ACME TRADERS PVT LTD invoice", std::nullopt, std::nullopt},
        {"capitals before LLP are", "ACME TRADERS LLP invoice", std::nullopt, "Acme Traders"},
        {"only before the bill-to label", "Invoice Bill To: Zen Works Pvt Ltd", std::nullopt, std::nullopt},
        {"no legal form", "Acme Traders invoice Bill To: Zen", std::nullopt, std::nullopt},
        {"suffix must end a word", "Acme Incubators", std::nullopt, std::nullopt},
        {"GmbH at the very end", "Beispiel Werke GmbH", std::nullopt, "Beispiel Werke"},
        {"a name that is only stop words", "Tax Invoice Ltd and Zen Works Inc.", std::nullopt, "Zen Works"},
        {"a kind of document before the name", "PAYSLIP Korvant Systems Ltd Employee: A. Moreau", std::nullopt,
         "Korvant Systems"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BillToSearch search = find_bill_to(c.text);
        EXPECT_EQ(issuer_name(search, c.own_key), c.issuer);
    }
}

TEST(PartyNames, IssuerAreaIsCutAt1500Characters) {
    // 1,490 two-byte characters, then a company: it starts past the window.
    std::string text;
    for (int i = 0; i < 1490; ++i) text += "é";
    text += " Acme Traders Pvt Ltd";
    EXPECT_EQ(issuer_name(find_bill_to(text), std::nullopt), std::nullopt);

    std::string near(1400, ' ');
    near += "Acme Traders Pvt Ltd";
    EXPECT_EQ(issuer_name(find_bill_to(near), std::nullopt), "Acme Traders");
}

TEST(PartyNames, KeysOverlap) {
    EXPECT_TRUE(keys_overlap("acme", "acmelabs"));
    EXPECT_TRUE(keys_overlap("acmelabs", "acme"));
    EXPECT_TRUE(keys_overlap("acme", "acme"));
    EXPECT_FALSE(keys_overlap("zen", "acme"));
    EXPECT_FALSE(keys_overlap("zen", std::string_view("\0", 1)));
}

}  // namespace
}  // namespace vantoli
