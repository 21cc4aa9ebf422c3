#include "lifeadmin/tax_years.h"

#include <fmt/format.h>

namespace vantoli {
using namespace std::chrono;

std::vector<TaxYear> tax_year_ranges(year_month_day today) {
    const int y = static_cast<int>(today.year());
    const int start = today.month() >= April ? y : y - 1;
    std::vector<TaxYear> years;
    for (const int s : {start, start - 1, start - 2}) {
        years.push_back({.label = fmt::format("FY {}-{:02} (Apr {} – Mar {})", s, (s + 1) % 100, s, s + 1),
                         .from = year{s} / April / 1,
                         .to = year{s + 1} / March / 31});
    }
    for (const int c : {y, y - 1})
        years.push_back(
            {.label = fmt::format("{} (Jan – Dec)", c), .from = year{c} / January / 1, .to = year{c} / December / 31});
    return years;
}

// FIXME: #10 the tax pack's collector (dating and picking the financial
// documents among the stored files) lands with life admin; until then no year
// has documents, so the tax-pack nudge never comes.
Result<std::vector<TaxDocument>> collect_tax_documents(Database&, year_month_day, year_month_day) {
    return std::vector<TaxDocument>{};
}

}  // namespace vantoli
