// The life-admin upkeep run before the watcher's reminders: among other work
// it marks due bills paid when a paid copy is found (dismissed = 1, paid_by,
// paid_at).
#pragma once

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// The caller holds the database lock.
Result<void> reconcile_deadlines(Database& db);

}  // namespace vantoli
