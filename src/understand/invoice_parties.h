// Who a document belongs to, and who the other party of an invoice is: the
// company, client or person of the user's list that a file's name or text
// mentions, which side of an invoice the user's own business stands on, and
// the party on the other side.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/company.h"
#include "understand/plan_names.h"
#include "understand/vendors.h"

namespace vantoli {

// The company the file's name mentions (a run of its words spells the
// company's name key or an alias key), else the one the start of its text
// mentions. `name_tokens` is the token text of the name without its
// extension. Companies whose person flag equals `prefer_person` win over the
// others; then the earliest and longest key in the name; then list order.
std::optional<CompanyMention> find_company_mention(std::span<const Company> companies, std::string_view name_tokens,
                                                   std::optional<std::string_view> text, bool prefer_person);

enum class BusinessSide : uint8_t {
    Issuer,     // the user's business issued the document
    Buyer,      // the document was issued to the user's business
    Elsewhere,  // the name stands where neither side would, or nowhere
};

// Where the business key stands relative to the text's bill-to label: before
// it the issuer, within 600 compact characters after it the buyer. Without a
// label only a key among the first 120 compact characters counts (issuer).
// Keys of 2 characters or fewer stand nowhere.
BusinessSide business_side(const BillToSearch& search, std::string_view own_key);

// The other party of an invoice the user's business takes part in.
struct InvoiceParty {
    std::optional<std::string> name;           // as written in the document or as the vendor table shows it
    BusinessSide side = BusinessSide::Issuer;  // never Elsewhere

    bool operator==(const InvoiceParty&) const = default;
};

// Nothing when the user's business stands on neither side. As buyer, the
// other party is `issuer` (a vendor the caller already found) or a known
// vendor of the first 1,500 characters, else the company named before a legal
// form; as issuer, the party named after the bill-to label. Never the user's
// own business, however the document spells it.
std::optional<InvoiceParty> invoice_counterparty(std::string_view text, std::string_view own_key,
                                                 std::optional<std::string_view> issuer = std::nullopt);

}  // namespace vantoli
