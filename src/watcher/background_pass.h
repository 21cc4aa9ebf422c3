// The background organizing pass: the one way the watcher loop organizes
// files, over every watched folder (the full pass) or over the files that
// have settled. It applies what the engine is sure of, records the time of
// the pass, tells the user what happened (moves, copies already kept, moves
// that failed), adopts institutions found in the user's documents as folders
// (after every pass, full or not), refreshes the windows and the tray, and
// after a full pass starts the model-hints and dated-documents passes on
// threads of their own. All of it is
// one cycle of work for the store's copy (WorkCycle, core/database_keeper.h),
// which ends when the last follow-up it started does.
//
// It answers only what the pass left for a later look (PassStats::
// left_for_later), or nothing when the pass failed: every failure is handled
// here, silently unless a notice or a log line below says otherwise. Once the
// program quits, nothing follows the pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/database.h"
#include "core/shell.h"
#include "core/skip_rules.h"
#include "watcher/marker_rows.h"

namespace vantoli {

inline constexpr std::string_view FAILED_NOTICE_MARKER = "failed_notice_last";
// At most one failed-move notice a day, across passes and restarts.
inline constexpr std::int64_t FAILED_NOTICE_GAP = 86'400;

// Runs on the loop thread only; `paths` absent means every watched folder,
// present (never empty) means only these. Takes its own settings copy and
// its own locks, and holds none when it returns.
std::optional<std::vector<std::filesystem::path>> run_organize_pass(
    const std::shared_ptr<AppState>& state, const std::optional<std::vector<std::filesystem::path>>& paths);

// The notice about moves that failed ("Couldn't move “a.pdf”" / "Couldn't
// move 3 files"); the first failure's reason loses its trailing full stops.
// `failures` is not empty.
Notice failed_move_notice(const std::vector<NamedReason>& failures);

}  // namespace vantoli
