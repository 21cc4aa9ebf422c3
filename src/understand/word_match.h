// Small matchers shared by the classifier, the vendor and party readers and
// the sensitive-file tests. Texts passed here are already token texts
// (tokenize_name): nothing is normalised again.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/categories.h"

namespace vantoli {

// Whether the keyword (one or more words in token form, "tax invoice") occurs
// as whole words in the token text: "invoice" is in "acme invoice 2024",
// "voice" is not.
bool contains_words(std::string_view tokens, std::string_view keyword);

// The singular forms an English plural word (token form) may come from, the
// likeliest first: "payslips" gives "payslip", "taxes" "tax" and "taxe",
// "utilities" "utility" and "utilitie". A word that does not read as a
// plural ("class", "bus", "analysis", "news", "gas") gives none.
std::vector<std::string> singular_forms(std::string_view word);

// Whether a keyword the user chose (token form) occurs as whole words in the
// token text, as contains_words; a keyword that ends in a plural also
// matches with that word in the singular, since people name a kind of file
// in the plural ("payslips") and each file carries it once ("payslip").
bool contains_keyword(std::string_view tokens, std::string_view keyword);

// Where a name written without spaces ("paypal") starts as a run of
// consecutive whole words of the token text ("pay pal receipt" gives 0),
// counted in words from 0; absent when no run spells it exactly.
std::optional<size_t> joined_words_match(std::string_view tokens, std::string_view key);

// One category's keywords, in the order the classifier lists them.
struct KeywordSet {
    Category category;
    std::span<const std::string_view> keywords;
};

struct KeywordHit {
    Category category;
    std::string_view keyword;  // points into the keyword set

    bool operator==(const KeywordHit&) const = default;
};

// Every (category, keyword) whose keyword occurs in the name's token text, in
// table order. "inv" alone counts only when some word follows it, so a
// trailing "inv" in "acme inv" is not read as an invoice.
std::vector<KeywordHit> name_keyword_hits(std::span<const KeywordSet> sets, std::string_view tokens);

// Names that say nothing about the file: "scan 3", "document(1)", "IMG_0042",
// long hexadecimal or digit strings. Takes the stem (name without its last
// extension).
bool is_generic_name(std::string_view stem);

// Names cameras and phones give: "IMG_1234", "DSC01234", "PXL_...". Takes the
// stem.
bool is_camera_name(std::string_view stem);

}  // namespace vantoli
