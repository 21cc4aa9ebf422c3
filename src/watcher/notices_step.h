// The watcher loop's notices step: the paused reminders, the folder-health
// notice and the nudges, each rate-limited by its marker row. Runs on the
// loop thread every half hour once onboarding is complete.
#pragma once

#include <cstdint>

#include "core/app_state.h"

namespace vantoli {

// `now` is the current Unix time in seconds (injected so tests can move it).
void run_notices_step(AppState& state, std::int64_t now);

}  // namespace vantoli
