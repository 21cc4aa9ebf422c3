// The organizing pass's share of the application state: what one pass
// leaves for the next (the analysis's memory, the pairs of files found
// identical) and the notices shown after a pass the user did not watch.
// AppState owns the program's one, made here on first use; a pass on a
// database of its own (tests, the demo) is handed one by its caller.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/database.h"
#include "engine/duplicates.h"
#include "engine/pass_stats.h"
#include "understand/analysis_memory.h"

namespace vantoli {

// The notifications after a pass the user did not watch. The tray installs
// them once at start-up; until then, and in tests without them, nothing is
// shown.
struct PassNotices {
    // About the moves of the pass's automatic session; called with the
    // database lock held.
    std::function<void(Database&, std::string_view session_id)> announce_moves{};
    // About new files that are copies of ones the user already has; shows
    // nothing for an empty list.
    std::function<void(const std::vector<KnownCopy>&)> announce_duplicates{};
};

struct EngineState {
    AnalysisMemory analysis;
    VerifiedPairs verified_copies;
    Guarded<PassNotices> notices;
};

// The state's EngineState, made on the first call; the same one afterwards.
// The pointer keeps it alive for a caller that outlasts the state.
std::shared_ptr<EngineState> engine_state(AppState& state);

void set_pass_notices(AppState& state, PassNotices notices);
// The installed notifications, for the passes that report to the user.
PassNotices pass_notices(AppState& state);

}  // namespace vantoli
