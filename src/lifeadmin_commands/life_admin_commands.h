// Life admin's commands for the front end:
//   life_admin {}                        -> {"dates": [Deadline], "years": [TaxYear], "readingLeft": n}
//   week_summary {}                      -> WeekSummary
//   import_calendar {path}               -> {"imported", "skipped"}   (emits updated)
//   calendar_events {}                   -> [CalendarEvent], the 100 latest starts first
//   clear_calendar {}                    -> null                      (emits updated)
//   search_before_event {query, id}      -> the file search's result, limited to before the event
//   tax_preview {from, to}               -> [TaxPreviewItem], with "reason" on each one a pack leaves out
//   make_tax_pack {from, to, label, exclude?} -> {"path", "packed", "skipped": [{"path", "name", "reason"}]};
//                                           ends with TAX_PACK_STOPPED, nothing written, once the program quits
// They sit above the file search, which search_before_event runs; life
// admin itself stays below it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/database.h"
#include "lifeadmin/deadlines.h"
#include "lifeadmin/tax_years.h"

namespace vantoli {

// The search of files modified before `starts` (Unix seconds), for the
// meeting `title`, answered as the search command's JSON. The caller holds
// the database lock.
using SearchBeforeFn = std::function<Result<OrderedJson>(Database& db, std::string_view query, std::string_view title,
                                                         std::int64_t starts)>;

// The program's search_before is the file search's (search/search_commands.h)
// unless a test hands in another.
struct LifeAdminServices {
    SearchBeforeFn search_before;
};

struct LifeAdminOverview {
    std::vector<Deadline> dates;
    std::vector<TaxYear> years;
    std::int64_t reading_left = 0;
};
// {"dates", "years", "readingLeft"}.
void to_json(OrderedJson& json, const LifeAdminOverview& overview);

// Settles paid bills, then the not dismissed dates of the last 60 days and the
// coming 366 (the window the status and the tray count in), the tax-year
// presets and, when `read_existing_dates` is on, the documents the
// dated-documents pass has still to read. The caller holds no database lock:
// the settling takes it apart from the files it reads, the listing after it.
Result<LifeAdminOverview> life_admin_overview(AppState& state, std::chrono::year_month_day today,
                                              bool read_existing_dates);

void register_life_admin_commands(CommandTable& table);
// The same over `services` (tests).
void register_life_admin_commands(CommandTable& table, LifeAdminServices services);

}  // namespace vantoli
