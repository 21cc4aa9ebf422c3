#include "entities/own_businesses.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "understand/invoice_parties.h"
#include "understand/name_tokens.h"
#include "understand/vendors.h"

namespace vantoli {

namespace {

constexpr size_t MIN_BUSINESS_KEY = 3;
constexpr size_t MIN_INVOICES_PER_SIDE = 2;

// The column as stored text; any other type fails the read. The bytes are
// kept as they are, since a path need not be valid UTF-8.
Result<std::string> stored_text(const Statement& row, int index) {
    if (row.column_type(index) == ColumnType::Text) return row.text(index);
    return row.checked_text(index);  // its error names the column and its type
}

bool still_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::status(path, error));
}

bool business_candidate(const Company& company) { return !company.person && company.key.size() >= MIN_BUSINESS_KEY; }

struct ReadInvoice {
    const InvoiceText* invoice;
    BillToSearch search;  // borrows the invoice's text
    // Whether the file is still there: looked at once, and only for an
    // invoice that names a company (most name none).
    mutable std::optional<bool> exists;
    bool still_there() const {
        if (!exists) exists = still_exists(invoice->path);
        return *exists;
    }
};

}  // namespace

Result<std::vector<InvoiceText>> load_invoice_texts(Database& db) {
    auto rows =
        VTL_TRY(db.query("SELECT path, text FROM files WHERE category IN ('Invoice', 'Receipt') AND text IS NOT NULL"));
    std::vector<InvoiceText> out;
    while (VTL_TRY(rows.step())) {
        std::string path = VTL_TRY(stored_text(rows, 0));
        std::string text = VTL_TRY(stored_text(rows, 1));
        out.push_back({std::move(path), std::move(text)});
    }
    return out;
}

Result<std::map<std::string, bool>> load_businesses(Database& db) {
    auto rows = VTL_TRY(db.query("SELECT key, own FROM businesses"));
    std::map<std::string, bool> out;
    while (VTL_TRY(rows.step())) {
        std::string key = VTL_TRY(stored_text(rows, 0));
        if (rows.column_type(1) != ColumnType::Integer) {
            return fail("The answer stored for the business “" + key + "” is not a number");
        }
        out[std::move(key)] = rows.int64(1) != 0;
    }
    return out;
}

bool any_business_candidate(std::span<const Company> companies) {
    return std::ranges::any_of(companies, business_candidate);
}

OwnBusinesses detect_own_businesses(std::span<const InvoiceText> invoices, std::span<const Company> companies,
                                    const std::map<std::string, bool>& answers) {
    if (!any_business_candidate(companies)) return {};
    // Each invoice is searched for its bill-to label once, not once per company.
    std::vector<ReadInvoice> read;
    read.reserve(invoices.size());
    for (const InvoiceText& invoice : invoices) read.push_back({&invoice, find_bill_to(invoice.text), std::nullopt});

    OwnBusinesses result;
    for (const Company& company : companies) {
        if (!business_candidate(company)) continue;

        std::vector<std::pair<const ReadInvoice*, BusinessSide>> sided;
        size_t issued = 0;
        size_t billed = 0;
        for (const ReadInvoice& invoice : read) {
            const BusinessSide side = business_side(invoice.search, company.key);
            if (side == BusinessSide::Elsewhere || !invoice.still_there()) continue;
            sided.emplace_back(&invoice, side);
            (side == BusinessSide::Issuer ? issued : billed) += 1;
        }

        const auto answer = answers.find(company.key);
        // One-sided evidence is never enough: a supplier the user buys from
        // issues many invoices without ever being billed.
        const bool own = answer != answers.end() ? answer->second
                                                 : issued >= MIN_INVOICES_PER_SIDE && billed >= MIN_INVOICES_PER_SIDE;
        if (!own) continue;
        result.keys.insert(company.key);

        for (const auto& [invoice, side] : sided) {
            const std::string header_tokens = tokenize_name(bill_to_window(invoice->search));
            const std::optional<std::string_view> vendor = known_vendor(header_tokens);
            const std::optional<InvoiceParty> party = invoice_counterparty(invoice->invoice->text, company.key, vendor);
            if (!party || !party->name) continue;
            std::string party_key = name_key(*party->name);
            if (party_key.empty() || party_key.find(company.key) != std::string::npos) continue;
            const bool buyer = side == BusinessSide::Buyer;
            result.counterparties[{company.key, buyer, std::move(party_key)}].emplace_back(invoice->invoice->path);
        }
    }
    return result;
}

}  // namespace vantoli
