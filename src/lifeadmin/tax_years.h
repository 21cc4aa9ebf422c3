// The tax-year presets offered for a tax pack, and the collector of a year's
// financial documents.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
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

// One financial document of a tax pack.
struct TaxDocument {
    std::string path;
};

// The financial documents among the stored files dated from `from` to `to`.
// The caller holds the database lock.
Result<std::vector<TaxDocument>> collect_tax_documents(Database& db, std::chrono::year_month_day from,
                                                       std::chrono::year_month_day to);

}  // namespace vantoli
