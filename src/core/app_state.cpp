/*
 * Sets up the shared state and copies its settings out under their lock.
 */
#include "core/app_state.h"

#include <utility>

namespace vantoli {

// Members initialize in declaration order, so m_paused reads `settings` before m_settings moves
// from it.
AppState::AppState(Database db, Settings settings)
    : m_pending(std::make_shared<WatchedChanges>()),
      m_db(std::move(db)),
      m_paused(settings.paused),
      m_settings(std::move(settings)) {}

Settings current_settings(AppState& state) { return *state.lock_settings(); }

}  // namespace vantoli
