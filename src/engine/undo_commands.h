// The commands that reverse what the engine did and start over: undo one
// action, one session or everything, and organize an undone session again.
// The three undo commands end alike: the files that came back go through an
// organizing pass without automatic application, so they are recorded at
// their old places and get fresh proposals that the pass holds back as just
// undone; the answer then counts, from the store, how many of them wait in
// Review, in Cleanup or in neither. Undoing a whole gathering into a company
// the watcher adopted by itself drops that company and withdraws its offers
// still pending (forget_company_gathered_by, withdraw_offers_into).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/action.h"
#include "core/app_state.h"
#include "core/progress.h"
#include "engine/apply.h"

namespace vantoli {

// The label of the session that organizes an undone one again.
inline constexpr std::string_view REORGANIZED_LABEL = "Organized again";
// undo_session or reorganize_session of an id no session has.
inline constexpr std::string_view SESSION_UNKNOWN = "That session is no longer in your history.";
// undo_action of an id no recorded change has (0, -1, one never given).
inline constexpr std::string_view ACTION_UNKNOWN = "That change is no longer in your history.";
// undo_all looks at no more sessions than this.
inline constexpr int64_t UNDO_ALL_SESSION_LIMIT = 100'000;

// Plans the files that came back afresh, without applying anything. A
// failing pass is dropped: the files are back whatever it says. `progress`
// hears how many it has read.
void replan_restored_files(AppState& state, const std::vector<std::filesystem::path>& paths,
                           const ProgressSink& progress = {});

// The command bodies. Each takes the locks it needs itself and emits
// "vantoli://updated" after releasing them, only on success.
// undo_session and reorganize_session refuse an id no session has with
// SESSION_UNKNOWN, undo_action one no action has with ACTION_UNKNOWN, each
// writing nothing.
Result<UndoResult> undo_action(AppState& state, int64_t id);
Result<UndoResult> undo_session(AppState& state, std::string_view id);
// Every session with something left to undo, newest first, except the
// Trash sessions of disk clearing, which are undone one by one. `progress`
// hears how many files are back (PROGRESS_RESTORE), then how many of them the
// pass after it has read.
Result<UndoResult> undo_all(AppState& state, const ProgressSink& progress = {});
// Plans the files that came back from an undone session afresh and carries
// out the new organize proposals for them in one new session.
Result<ApplyResult> reorganize_session(AppState& state, std::string_view id);

// `undo_action` {id: integer}, `undo_session` {id}, `undo_all` {} and
// `reorganize_session` {id}, all asynchronous.
void register_undo_commands(CommandTable& table);

}  // namespace vantoli
