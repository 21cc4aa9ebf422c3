/*
 * Looks for a well-known vendor in a token text, and for the part of a document that stands before
 * its receiver's block. The vendor lookup goes down one fixed table and returns at the first row
 * that matches, so the order of rows decides. The label search works on a squeezed copy of the
 * text and gives positions in that copy; bill_to_window takes its result, maps the start back to a
 * byte offset and cuts there. The window is a view into the caller's text, so that text must
 * outlive it too.
 */
#include "understand/vendors.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "understand/word_match.h"

namespace vantoli {

namespace {

// Were "amazon" to stand first, "amazon web services invoice" would give Amazon and never reach
// AWS.
constexpr std::array<KnownVendor, 59> VENDORS{{
    {"amazon web services", "AWS"},
    {"aws", "AWS"},
    {"amazon", "Amazon"},
    {"apple", "Apple"},
    {"google", "Google"},
    {"microsoft", "Microsoft"},
    {"github", "GitHub"},
    {"uber", "Uber"},
    {"ola", "Ola"},
    {"flipkart", "Flipkart"},
    {"netflix", "Netflix"},
    {"spotify", "Spotify"},
    {"adobe", "Adobe"},
    {"stripe", "Stripe"},
    {"paypal", "PayPal"},
    {"razorpay", "Razorpay"},
    {"airbnb", "Airbnb"},
    {"swiggy", "Swiggy"},
    {"zomato", "Zomato"},
    {"airtel", "Airtel"},
    {"jio", "Jio"},
    {"vodafone", "Vodafone"},
    {"dropbox", "Dropbox"},
    {"notion", "Notion"},
    {"slack", "Slack"},
    {"zoom", "Zoom"},
    {"figma", "Figma"},
    {"openai", "OpenAI"},
    {"anthropic", "Anthropic"},
    {"digitalocean", "DigitalOcean"},
    {"vercel", "Vercel"},
    {"heroku", "Heroku"},
    {"cloudflare", "Cloudflare"},
    {"godaddy", "GoDaddy"},
    {"namecheap", "Namecheap"},
    {"linkedin", "LinkedIn"},
    {"indigo", "IndiGo"},
    {"emirates", "Emirates"},
    {"makemytrip", "MakeMyTrip"},
    {"booking com", "Booking.com"},
    {"ikea", "IKEA"},
    {"walmart", "Walmart"},
    {"costco", "Costco"},
    {"best buy", "Best Buy"},
    {"starbucks", "Starbucks"},
    {"dell", "Dell"},
    {"lenovo", "Lenovo"},
    {"samsung", "Samsung"},
    {"myntra", "Myntra"},
    {"bigbasket", "BigBasket"},
    {"blinkit", "Blinkit"},
    {"zepto", "Zepto"},
    {"paytm", "Paytm"},
    {"phonepe", "PhonePe"},
    {"shopify", "Shopify"},
    {"atlassian", "Atlassian"},
    {"jetbrains", "JetBrains"},
    {"canva", "Canva"},
    {"hostinger", "Hostinger"},
}};

// Written as the compact copy is, lower-case and without spaces; a label with a capital, space or
// stop in it could never match.
constexpr std::array<std::string_view, 15> BILL_TO_LABELS{
    "buyerbillto",       "billtoaddress",   "billto",         "billedto",      "issuedto",     "invoiceto",
    "invoicedto",        "soldto",          "shipto",         "accountbilled", "customername", "customerdetails",
    "detailsofreceiver", "receiverdetails", "nameofcustomer",
};

// Counted in decoded UTF-8 characters, not bytes.
constexpr size_t ISSUER_AREA_CHARS = 1500;

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::span<const KnownVendor> known_vendors() { return VENDORS; }

std::optional<std::string_view> known_vendor(std::string_view tokens) {
    for (const KnownVendor& vendor : VENDORS) {
        if (contains_words(tokens, vendor.keyword)) {
            return vendor.name;
        }
        // The size counts the space, so "best buy" has 8. Short keywords such as "ola" need a
        // whole word. Both tests run before the next row is tried, so a joined match here beats a
        // whole-word match further down.
        if (vendor.keyword.size() >= 5) {
            std::string joined(vendor.keyword);
            std::erase(joined, ' ');
            if (joined_words_match(tokens, joined)) {
                return vendor.name;
            }
        }
    }
    return std::nullopt;
}

// Walks the text from its start, counting `index` down at letters and digits only: in "A-b", index
// 1 passes "A", skips "-" and gives 2. The test must stay the one find_bill_to uses, or the
// offsets drift. An index past the last character gives the text's size.
size_t CompactOffsets::operator[](size_t index) const {
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_ascii_alphanumeric(text[i]) && index-- == 0) {
            return i;
        }
    }
    return text.size();
}

BillToSearch find_bill_to(std::string_view text) {
    BillToSearch search;
    search.text = text;
    // Bytes below 0x80 stand only for themselves in UTF-8, so a byte scan
    // sees every ASCII letter and digit and nothing else.
    for (char c : text) {
        if (is_ascii_alphanumeric(c)) {
            search.compact += ascii_lower(c);
        }
    }
    search.offsets = CompactOffsets{text, search.compact.size()};

    for (std::string_view label : BILL_TO_LABELS) {
        size_t at = search.compact.find(label);
        if (at == std::string::npos) {
            continue;
        }
        size_t end = at + label.size();
        // The earliest label wins, and of two with the same start the longer: "Bill to address"
        // holds "billto" (end 6) and "billtoaddress" (end 13), and 13 is kept.
        if (!search.found || at < search.start || (at == search.start && end > search.end)) {
            search.found = true;
            search.start = at;
            search.end = end;
        }
    }
    return search;
}

std::string_view bill_to_window(const BillToSearch& search) {
    std::string_view area = search.text;
    if (search.found) {
        area = area.substr(0, search.offsets[search.start]);
    }
    size_t at = 0;
    // Steps over whole characters, so the cut does not fall inside a multi-byte one. A label at
    // the very start leaves an empty area.
    for (size_t chars = 0; chars < ISSUER_AREA_CHARS && at < area.size(); ++chars) {
        at += decode_utf8_at(area, at).length;
    }
    return area.substr(0, at);
}

}  // namespace vantoli
