// The text of an invoice between two businesses, as the tests of the user's
// own business write it: `issuer` billed `billed`.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vantoli::testing {

inline std::string business_invoice_text(std::string_view issuer, std::string_view number, std::string_view billed,
                                         int total) {
    return fmt::format("{} Ltd\nTax Invoice {}\nBill To: {}\n1 Quay Street\nTotal {}.00\n", issuer, number, billed,
                       total);
}

}  // namespace vantoli::testing
