#pragma once

#include "core/app_state.h"

namespace vantoli {

// Turns start at login on once, the first time the program runs after
// onboarding; a user who later switches it off is never overruled.
void enable_autostart_once(AppState& state);

}  // namespace vantoli
