/*
 * Makes the engine's shared state under the AppState's engine lock, so callers racing on first use
 * get one object, and copies notices in and out.
 */
#include "engine/engine_state.h"

#include <utility>

namespace vantoli {

std::shared_ptr<EngineState> engine_state(AppState& state) {
    auto slot = state.lock_engine();
    if (!*slot) *slot = std::make_shared<EngineState>();
    return *slot;
}

void set_pass_notices(AppState& state, PassNotices notices) {
    *engine_state(state)->notices.lock() = std::move(notices);
}

PassNotices pass_notices(AppState& state) { return *engine_state(state)->notices.lock(); }

}  // namespace vantoli
