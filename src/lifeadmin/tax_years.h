// The tax-year presets offered for a tax pack, and the collector of a year's
// financial documents.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"

namespace vantoli {

struct TaxYear {
    std::string label;  // "FY 2025-26 (Apr 2025 – Mar 2026)", "2026 (Jan – Dec)"
    std::chrono::year_month_day from;
    std::chrono::year_month_day to;
};

// The April–March year holding `today`, the two before it, then the calendar
// year of `today` and the one before it.
std::vector<TaxYear> tax_year_ranges(std::chrono::year_month_day today);

// {"label", "from", "to"}, the days written "%Y-%m-%d".
void to_json(OrderedJson& json, const TaxYear& year);

// A calendar day written exactly "%Y-%m-%d"; the error says what is wrong
// ("input is out of range", "premature end of input", "trailing input", ...).
Result<std::chrono::year_month_day> parse_ymd_date(std::string_view text);

// One financial document of a tax pack.
struct TaxPreviewItem {
    std::string path;
    std::string name;   // the path's last component
    std::string group;  // "Invoices", "Receipts", "Salary slips", "Bank statements", "Tax documents"
    std::string date;   // "%Y-%m-%d": the date the name or text gives, else the local day of its modification
    std::optional<std::string> vendor;

    bool operator==(const TaxPreviewItem&) const = default;
};
// {"path", "name", "group", "date", "vendor"}.
void to_json(OrderedJson& json, const TaxPreviewItem& item);

// The financial documents among the stored files dated from `from` to `to`
// (both included): existing regular files outside any "Vantoli Archive"
// folder that classify as one of the five groups, the first file of each
// content only, sorted by group and date. Opens no document. The caller holds
// the database lock.
Result<std::vector<TaxPreviewItem>> collect_tax_documents(Database& db, std::chrono::year_month_day from,
                                                          std::chrono::year_month_day to);

}  // namespace vantoli
