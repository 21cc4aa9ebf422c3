// The engine's scan and status commands (engine/scan_commands.h) as the
// program registers them: the status counts the dates due (lifeadmin's
// dates_due, which the tray's menu lists), which the engine, below life
// admin, cannot read itself.
#pragma once

#include <string>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/database.h"
#include "engine/scan_commands.h"

namespace vantoli {

// Overdue bills and renewals, and items due within the coming week, on the
// local day `today` ("%Y-%m-%d"). The caller holds the database lock.
Result<DatedCounts> dated_counts(Database& db, const std::string& today);

// `scan`, `scan_folder`, `get_status`, `set_paused` and `waiting`, the status
// reading dated_counts.
void register_status_commands(CommandTable& table);

}  // namespace vantoli
