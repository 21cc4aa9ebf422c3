// Settling what a killed apply or undo left behind. Both mark each move
// before they make it (sessions.h) and drop the mark in the commit that
// writes what follows the move; a run killed in between leaves the mark,
// and only the files can tell whether the move was made.
//
// Usage (the caller holds the database lock, before anything moves):
//     VTL_TRY(settle_actions_in_flight(db));
#pragma once

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// Settles the marks a killed run left. An apply's move that was made (the
// item left its source and something stands at its destination) stands as
// a plain action, its paths re-pointed; any other is marked as reverted,
// with the folders it created removed while empty and a verified copy it
// left beside a still complete source deleted. An undo's move back that was
// made (the item left the action's destination and something stands at the
// name undo chose) stamps the action undone and re-points its paths; one
// not made leaves the action standing, a copy it left deleted in the same
// way. The temporary copy a move across file systems left beside the name
// it was going to take goes in every case. Each proposal touched then takes
// the state its history gives it: done while a move of it stands, undone
// once every one was taken back. Applying, undo and start-up call it before
// they move anything; nothing moves an item here.
Result<void> settle_actions_in_flight(Database& db);

}  // namespace vantoli
