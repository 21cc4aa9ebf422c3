// The watcher loop's deadlines step: bill and renewal reminders, paid
// notices and the weekly summary. Runs on the loop thread every half hour
// once onboarding is complete.
#pragma once

#include <cstdint>

#include "core/app_state.h"

namespace vantoli {

// `now` is the current Unix time in seconds (injected so tests can move it).
void run_deadlines_step(AppState& state, std::int64_t now);

}  // namespace vantoli
