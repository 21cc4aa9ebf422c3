/*
 * Turns a day given as text into counts of overdue and soon due dates, and hands that function to
 * the scan commands.
 */
#include "lifeadmin_commands/status_commands.h"

#include "base/time.h"
#include "lifeadmin/deadlines.h"

namespace vantoli {

Result<DatedCounts> dated_counts(Database& db, const std::string& today) {
    const auto day = parse_day(today);
    // Text that is no day is an error, not a count of zero.
    if (!day) return fail("not a day: " + today);
    const DatesDue dates = VTL_TRY(dates_due(db, *day));
    return DatedCounts{.overdue = dates.overdue.size(), .soon = dates.soon.size()};
}

void register_status_commands(CommandTable& table) { register_scan_commands(table, {.dated_counts = dated_counts}); }

}  // namespace vantoli
