// Settling what a killed apply left behind. Applying records each move
// before it makes it (sessions.h); a run killed in between leaves the record
// in flight, and only the files can tell whether the move was made.
//
// Usage (the caller holds the database lock, before anything moves):
//     VTL_TRY(settle_actions_in_flight(db));
#pragma once

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// Settles the records a killed apply left in flight: a move that was made
// (the item left its source and something stands at its destination) stands
// as a plain action, its paths re-pointed and its pending proposal done; any
// other is marked as reverted, with the folders it created removed while
// empty and a verified copy it left beside a still complete source deleted.
// Applying, undo and start-up call it before they move anything; nothing
// moves an item here.
Result<void> settle_actions_in_flight(Database& db);

}  // namespace vantoli
