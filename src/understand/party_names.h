// Reading a business party's name out of the text of an invoice, receipt or
// bill: the name written after a label such as "Bill to", and the issuing
// company found by its legal form in the top part of the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "understand/vendors.h"

namespace vantoli {

// The name at the start of `text` (what follows a label): its first words up
// to the address, phone or tax-number details that follow a name, with a
// leading "Name:", "Address" or "Details" passed over and legal forms (Pvt,
// Ltd, Co ...) taken off its end. A name written in capitals comes back in
// title case ("ACME TRADERS" gives "Acme Traders"). Nothing when no name is
// there, or when it is mostly single letters.
std::optional<std::string> party_after_label(std::string_view text);

// The issuing company: the first name written before a legal form ("Acme
// Traders Pvt Ltd") in the part of the text before its bill-to label, at most
// 1,500 characters, that is not the user's own business. `own_key` is the
// name key of that business; a name whose key contains it or is contained in
// it is passed over. Without an own key no name is passed over.
std::optional<std::string> issuer_name(const BillToSearch& search, std::optional<std::string_view> own_key);

// A kind of document that heads its own page ("PASSPORT", "PAYSLIP",
// "Membership renewal"), whatever its letter case: no sender's name begins
// with it.
bool is_document_kind_word(std::string_view word);

// Whether two name keys are one business written longer or shorter: either
// contains the other ("acme" and "acmelabs"). The user's own business is
// never reported as the other party of an invoice.
bool keys_overlap(std::string_view key, std::string_view own_key);

// One word of a name written in capitals, in title case: a word of 2 or 3
// characters is kept as an acronym ("IBM") unless it is THE, AND, OF or FOR.
std::string title_case_word(std::string_view word);

}  // namespace vantoli
