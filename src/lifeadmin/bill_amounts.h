// The amount of a bill or renewal as display text ("₹1,25,000", "$49.99",
// "€120"): read after a label such as "Amount due" or "Total premium" (on its
// line or the next, wide spaces, a table's bars or dot leaders away), or
// from the amount written in words when the same figure stands in the text.
// Tuned to Indian bills (₹, Rs., INR, lakh and crore, Indian digit grouping).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lifeadmin/deadlines.h"

namespace vantoli {

// `flat_text` has its line breaks and tabs already turned into spaces;
// `kind` is renewal or due. A zero or negative amount (a credit) gives none.
std::optional<std::string> read_bill_amount(std::string_view flat_text, DeadlineKind kind);

// The first amount written in words after "in words" ("One lakh twenty-five
// thousand only" gives 125000); none for zero, an unknown word or overflow.
std::optional<std::uint64_t> amount_in_words(std::string_view text);

// The text without its leading Unicode white space.
std::string_view trim_leading_whitespace(std::string_view text);

// 1234 gives "1,234"; 12345678 gives "1,23,45,678".
std::string indian_grouping(std::uint64_t number);

}  // namespace vantoli
