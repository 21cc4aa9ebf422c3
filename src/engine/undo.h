// Undo: puts back what a recorded action changed. Action rows are never
// deleted; undoing one moves the item back, stamps the row's reverted_at,
// re-points the stored paths of the file, marks its proposal "undone" (so the
// next passes hold it back for a while) and records the user's reaction. A
// move back is marked in flight until those writes are made, so a kill in
// between is settled from the files (interrupted_apply.h).
//
// The caller hands in the connection and, for the application's database,
// holds its lock for the whole call, file moves included; nothing here takes
// a lock of its own.
//
// Usage:
//     auto db = state.lock_db();
//     const UndoResult result = VTL_TRY(undo_session_actions(*db, session_id));
//     // after the lock is released: hand result.restored_paths to a pass, emit_updated()
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/action.h"
#include "core/database.h"
#include "core/progress.h"
#include "core/skip_rules.h"

namespace vantoli {

class FolderCache;

// The sentences of an action that cannot be put back; the user reads them.
inline constexpr std::string_view UNDO_UNKNOWN_ACTION = "Unknown action";
inline constexpr std::string_view UNDO_NOTHING_TO_RESTORE = "It was moved or deleted since — nothing to restore";
inline constexpr std::string_view UNDO_MOVED_AGAIN = "Moved again since by a later batch — undo that one first";
inline constexpr std::string_view UNDO_NO_ARCHIVE = "No archive recorded for this file";
inline constexpr std::string_view UNDO_TRASH_EMPTIED = "It's no longer in the Trash. It may have been emptied.";
inline constexpr std::string_view UNDO_TRASH_PLACE_TAKEN =
    "Something else is at that place now, so it stays in the Trash.";
inline constexpr std::string_view UNDO_TRASH_NEW_FOLDER =
    "There's a new folder at that place now, so the old one stays in the Trash.";

// Who asked: the user undoing this one action counts against its
// destination in later passes ("undo_one"); an action undone with its whole
// session does not ("undo").
enum class UndoScope { OneAction, WholeSession };

// An action as undo reads it: the history's record plus the folders the
// change created, outermost first.
struct ActionToUndo {
    Action action;
    std::vector<std::filesystem::path> created_dirs;
};

// What undoing one action came to, short of a database error.
struct UndoOutcome {
    // Where the item lies now; absent when it could not be put back.
    std::optional<std::filesystem::path> restored;
    // Why not, for the user; set exactly when `restored` is absent.
    NamedReason failed;
    // The copies whose offer to be set aside named the place the item was
    // moved back from: the offers were withdrawn, and the copies are to be
    // planned again with the restored item (withdraw_copy_offers).
    std::vector<std::filesystem::path> rechecked_copies;

    static UndoOutcome restored_at(std::filesystem::path path) { return {std::move(path), {}, {}}; }
    static UndoOutcome failed_with(std::string name, std::string reason) {
        return {std::nullopt, {std::move(name), std::move(reason)}, {}};
    }
    bool operator==(const UndoOutcome&) const = default;
};

// The action with its created folders, or none for an unknown id. A
// created_dirs text that is not a JSON list of texts reads as no folders.
Result<std::optional<ActionToUndo>> load_action(Database& db, int64_t id);

// Puts back one action. An action undone before counts as restored at its
// source and changes nothing. A move put back also takes along the folders
// above its destination that it left empty, when some recorded change
// created them: the move that made a folder is not always the last undone.
// Records a killed apply or undo left in flight are settled first
// (settle_actions_in_flight): one whose move was never made
// is then marked as undone and counts as restored at its source, moving
// nothing. Only a database error is an error; a file that
// cannot be put back is a failed outcome with its reason.
Result<UndoOutcome> undo_one_action(Database& db, int64_t id, UndoScope scope);

// Puts back every action of the session that still stands, newest first,
// once records left in flight are settled (a move never made is marked
// undone and not counted). Then the offers to set a copy aside that name a
// place an item left are withdrawn (withdraw_offers_after_undo).
// A database error stops it at once (what was undone stays undone).
Result<UndoResult> undo_session_actions(Database& db, std::string_view session_id);
// The same, adding to `result`, without withdrawing offers: the caller does
// that once, after its last call. A file that an earlier call brought back
// through a later move of it counts once, at the place it finally came back to.
// `progress`, when given, advances once for every standing action tried.
Result<void> undo_session_actions_into(Database& db, std::string_view session_id, UndoResult& result,
                                       ProgressCounter* progress = nullptr);
// Withdraws the offers to set a copy aside that name a place in
// `result.moved_from`, as copy or as original, and adds the copies to plan
// again to `result.rechecked_copies`: an offer must never name an original
// that an undo moved away.
Result<void> withdraw_offers_after_undo(Database& db, UndoResult& result);
// Both, then `folders` (the cache of the database's folders) is emptied:
// folders may have come back, even before a failure. Commands pass the
// state's (state.folder_cache()).
Result<UndoResult> undo_session_actions(Database& db, FolderCache& folders, std::string_view session_id);
Result<void> undo_session_actions_into(Database& db, FolderCache& folders, std::string_view session_id,
                                       UndoResult& result, ProgressCounter* progress = nullptr);

// Ignored and undone proposals stop holding their files back; answers how
// many changed.
Result<uint64_t> release_held_proposals(Database& db);

}  // namespace vantoli
