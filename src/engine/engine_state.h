// The organizing pass's share of the application state: what one pass
// leaves for the next (the analysis's memory, the pairs of files found
// identical) and the notices shown after a pass the user did not watch.
// AppState owns the program's one, made here on first use; a pass on a
// database of its own (tests, the demo) is handed one by its caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/files_present.h"
#include "core/loose_files.h"
#include "engine/duplicates.h"
#include "engine/ledger.h"
#include "engine/pass_context.h"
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
    // Where a pass reads its moment (Unix seconds), which its decisions and
    // its trust in the stamps it reads go by (core/file_identity.h): the
    // system clock, unless a caller hands in another (one later than the
    // files it just wrote counts their stamps as settled without waiting).
    std::function<int64_t()> clock = unix_now;
    AnalysisMemory analysis;
    VerifiedPairs verified_copies;
    // The records the last pass over the watched folders left, while they
    // may stand for the next pass's candidates.
    Guarded<std::optional<Ledger>> ledger;
    // Which pending proposals' files were there, by folder.
    Guarded<KeptPresence> pending_sources;
    // The loose files of each watched folder the status counted, under the
    // folder's stamp.
    LooseFileCounts loose_files;
    // The pending proposals' sources as the last look for vanished ones, or
    // the pass after it, left them.
    Guarded<std::optional<PendingSources>> pending_known;
    // How many passes found nothing dirty, and how many decided a few dirty
    // files, the other records standing.
    std::atomic<uint64_t> nothing_dirty_passes{0};
    std::atomic<uint64_t> few_dirty_passes{0};
    // The memos' file (engine/memo_file.h): whether it was loaded, and what
    // was kept and when at the last save.
    struct MemoFile {
        bool loaded = false;
        uint64_t saved_kept = 0;
        std::optional<std::chrono::steady_clock::time_point> saved_at;
    };
    Guarded<MemoFile> memo_file;
    Guarded<PassNotices> notices;
};

// The state's EngineState, made on the first call; the same one afterwards.
// The pointer keeps it alive for a caller that outlasts the state.
std::shared_ptr<EngineState> engine_state(AppState& state);

void set_pass_notices(AppState& state, PassNotices notices);
// The installed notifications, for the passes that report to the user.
PassNotices pass_notices(AppState& state);

}  // namespace vantoli
