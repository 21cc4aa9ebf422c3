// Who issued a document and where its receiving party's block begins:
// well-known vendors named in a token text, and the first bill-to label of a
// document text with the issuer's area before it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

struct KnownVendor {
    std::string_view keyword;  // token form: lower-case words, single spaces
    std::string_view name;     // as shown: "AWS", "Booking.com"
};

// All 59 rows in the order they are tried; longer keywords stand before the
// shorter ones they contain. Company suggestions also use it as the list of
// names never suggested as companies.
std::span<const KnownVendor> known_vendors();

// The display name of the first vendor the token text mentions: as whole
// words, or for keywords of 5 characters or more also written across words
// ("digital ocean" finds DigitalOcean, "bestbuy" finds Best Buy).
std::optional<std::string_view> known_vendor(std::string_view tokens);

// Where the first bill-to label ("Bill to", "Sold to", "Customer name" ...)
// of a document text stands. Labels are looked for in a compact copy of the
// text (ASCII letters and digits only, lower-cased), so they are found across
// spaces, punctuation and line breaks; `offsets` maps back to the text.
//
// `offsets[i]` is the byte offset in `text` of character i of `compact`,
// worked out when asked (a pass asks for one or two of them per document; a
// table would keep eight bytes per character of every invoice it reads).
struct CompactOffsets {
    std::string_view text;  // borrowed, as the search's own
    size_t count = 0;       // the characters of `compact`
    size_t size() const { return count; }
    size_t operator[](size_t index) const;
};

struct BillToSearch {
    bool found = false;
    size_t start = 0;  // the label in `compact`; meaningful only when found
    size_t end = 0;    // one past the label's last character
    std::string compact;
    CompactOffsets offsets;  // byte offset in `text` of each character of `compact`
    std::string_view text;   // borrowed: the text must outlive the search
};

BillToSearch find_bill_to(std::string_view text);

// The issuer's area: the text before the bill-to label (all of it when there
// is none), cut to its first 1,500 characters.
std::string_view bill_to_window(const BillToSearch& search);

}  // namespace vantoli
