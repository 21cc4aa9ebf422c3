/*
 * Checks two ways to learn who issued a document: looking up a vendor table with the words of a
 * text, and finding the bill-to label that ends the issuer's part. In the table the first matching
 * row wins, so row order is part of the result. The label search works on a compact copy of the
 * text; bill_to_window then uses its result to return the original text before the label, up to
 * 1,500 characters.
 */
#include "understand/vendors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "understand/name_tokens.h"

namespace vantoli {
namespace {

// Fixes the size and three positions, because the order of rows decides which vendor is returned.
// Adding a row changes the size and may shift index 39.
TEST(KnownVendors, TableShape) {
    auto vendors = known_vendors();
    ASSERT_EQ(vendors.size(), 59u);
    EXPECT_EQ(vendors.front().keyword, "amazon web services");
    EXPECT_EQ(vendors[39].keyword, "booking com");
    EXPECT_EQ(vendors[39].name, "Booking.com");
    EXPECT_EQ(vendors.back().name, "Hostinger");
    // Keywords are in token form, so the table can be matched against token texts.
    for (const KnownVendor& vendor : vendors) {
        SCOPED_TRACE(vendor.keyword);
        // Tokenizing a keyword must leave it as it is. That is why the row named "Booking.com" has
        // the keyword "booking com", without the capital and the dot.
        EXPECT_EQ(tokenize_name(vendor.keyword), vendor.keyword);
    }
}

// A longer keyword also matches with word breaks added or left out, as long as it uses up whole
// words: "bestbuy" is Best Buy, but "paypals" is nothing. The short "jio" is not joined this way,
// so "j io" finds nothing.
TEST(KnownVendors, KnownVendor) {
    struct Case {
        const char* name;
        std::string_view tokens;
        std::optional<std::string_view> vendor;
    };
    // The first two rows need "amazon web services" to stand before "amazon" in the table, or the
    // shorter keyword would take both texts.
    const Case cases[] = {
        {"longer keyword first", "invoice from amazon web services", "AWS"},
        {"short keyword", "amazon in order", "Amazon"},
        {"three-letter keyword as a word", "my jio bill", "Jio"},
        {"short keyword never joined", "jiosaavn", std::nullopt},
        {"short keyword not joined across words", "j io recharge", std::nullopt},
        {"joined across words", "receipt from digital ocean", "DigitalOcean"},
        {"two-word keyword", "best buy", "Best Buy"},
        {"two-word keyword written as one", "bestbuy", "Best Buy"},
        {"made of three words", "make my trip booking", "MakeMyTrip"},
        {"booking com as words", "booking com receipt", "Booking.com"},
        {"booking com as one word", "bookingcom", "Booking.com"},
        {"partial word", "paypals", std::nullopt},
        {"table order, not text order", "zoom then apple", "Apple"},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(known_vendor(c.tokens), c.vendor);
    }
}

// The label chosen, as it stands in the compact text.
std::string chosen_label(const BillToSearch& search) {
    // start and end are positions in compact, not in the text, and end is one past the label.
    return search.found ? search.compact.substr(search.start, search.end - search.start) : std::string("(none)");
}

// The earliest start decides and length only breaks ties: "soldto" beats the longer
// "billtoaddress" further on, and "buyerbillto" beats "billto" by starting five characters sooner.
TEST(BillTo, ChoosesTheEarliestThenLongestLabel) {
    struct Case {
        const char* name;
        std::string text;
        std::string label;
    };
    // Case, spaces, punctuation and é are gone before the comparison, so a label can form across
    // words: "tab illtone" becomes "tabilltone", which holds "billto".
    const Case cases[] = {
        {"earlier label wins over table order", "Acme Ltd\nSold To: Bob\nBill To Address: 1 Road", "soldto"},
        {"same start, longer wins", "Bill To Address\nBob", "billtoaddress"},
        {"buyer bill to", "Buyer (Bill to)\nBob", "buyerbillto"},
        {"across a line break", "Invoice Bill\nTo: Bob", "billto"},
        {"capitals and a hyphen", "BILL-TO Bob", "billto"},
        {"other characters neither form nor break", "Bill-é-to Bob", "billto"},
        {"across word ends", "tab illtone", "billto"},
        {"other script never found", "Счёт для покупателя", "(none)"},
        {"no label", "Thank you for your order", "(none)"},
        {"later label starting earlier", "Customer Name: Bob\nShip to: x", "customername"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chosen_label(find_bill_to(c.text)), c.label);
    }
}

TEST(BillTo, OffsetsMapBackToTheText) {
    const std::string text = "Café Ltd · Bill To: Bob";
    BillToSearch search = find_bill_to(text);
    ASSERT_TRUE(search.found);
    EXPECT_EQ(search.compact, "cafltdbilltobob");
    // Each compact character keeps the byte offset of its source. Here the label starts at compact
    // index 6, which maps to byte 13 because é and · take two bytes each, and the window is the 13
    // bytes before it.
    ASSERT_EQ(search.offsets.size(), search.compact.size());
    EXPECT_EQ(text.substr(search.offsets[search.start], 4), "Bill");
    EXPECT_EQ(bill_to_window(search), "Café Ltd · ");
}

TEST(BillTo, IssuerArea) {
    {
        SCOPED_TRACE("label at the very start");
        const std::string text = "Bill to: Bob";
        EXPECT_EQ(bill_to_window(find_bill_to(text)), "");
    }
    {
        SCOPED_TRACE("short text without a label");
        const std::string text = "Acme Ltd receipt";
        EXPECT_EQ(bill_to_window(find_bill_to(text)), text);
    }
    {
        SCOPED_TRACE("long text without a label");
        const std::string text(4000, 'x');
        EXPECT_EQ(bill_to_window(find_bill_to(text)), text.substr(0, 1500));
    }
    {
        SCOPED_TRACE("label at character 2,000 of 4,000");
        // The lengths are 2,000 + 9 + 1,991 = 4,000. The label starts past the 1,500-character
        // limit, so the limit and not the label ends the window.
        std::string text = std::string(2000, 'x') + " Bill to " + std::string(1991, 'y');
        EXPECT_EQ(bill_to_window(find_bill_to(text)), text.substr(0, 1500));
    }
    {
        SCOPED_TRACE("characters, not bytes");
        std::string text;
        // 1,600 letters make 3,200 bytes, long enough for the limit to take effect.
        for (int i = 0; i < 1600; ++i) {
            text += "é";
        }
        std::string_view window = bill_to_window(find_bill_to(text));
        EXPECT_EQ(window.size(), 3000u);  // 1,500 two-byte characters, none cut in two
    }
}

}  // namespace
}  // namespace vantoli
