// Which companies of the list are the user's own businesses: a company that
// issued at least two of the stored invoices and receipts and was billed on at
// least two others, unless the user answered otherwise. For each own business
// the invoices already known are grouped by side and other party, so a new
// invoice can be filed next to the earlier ones exchanged with that party.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/company.h"
#include "core/database.h"

namespace vantoli {

// One stored invoice or receipt with its document text.
struct InvoiceText {
    std::string path;
    std::string text;

    bool operator==(const InvoiceText&) const = default;
};

// Every recorded Invoice and Receipt that has a text, in the order the store
// returns them.
Result<std::vector<InvoiceText>> load_invoice_texts(Database& db);

// The user's answers: business name key -> own. Any stored value other than 0
// counts as own; a key without a row is left to detection.
Result<std::map<std::string, bool>> load_businesses(Database& db);

// Whether any of `companies` could be an own business (not a person, a key
// of 3 characters or more): without one the detection finds nothing, and
// the invoices need not be read for it.
bool any_business_candidate(std::span<const Company> companies);

// The own businesses among `companies` and their invoices by (own key, buyer
// side, other party's key). Invoices whose file is gone are ignored; people
// and companies with keys shorter than 3 characters are never own businesses.
// Never fails.
OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers);

}  // namespace vantoli
