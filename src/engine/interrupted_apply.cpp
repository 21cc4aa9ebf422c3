#include "engine/interrupted_apply.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/log.h"
#include "core/proposal.h"
#include "engine/home_paths.h"
#include "engine/proposals.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// A move across file systems links its verified copy into place before it
// removes the source, so a kill in between leaves the same bytes in both
// places. The copy goes, as the move itself removes it when the source
// cannot be removed. One entry under two spellings (on a file system that
// ignores letter case) is left alone.
void remove_unfinished_copy(const fs::path& source, const fs::path& destination) {
    struct stat src, dst;
    if (::lstat(source.c_str(), &src) != 0 || ::lstat(destination.c_str(), &dst) != 0) return;
    if (!S_ISREG(src.st_mode) || !S_ISREG(dst.st_mode)) return;
    if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
        if (src.st_nlink < 2) return;
    } else {
        const auto a = hash_file(source);
        const auto b = hash_file(destination);
        if (!a || !b || *a != *b) return;
    }
    ::unlink(destination.c_str());
}

// The state the history now gives the proposal, as applying and undo would
// have left it: done while a move of it stands, undone once every move of
// it was taken back. Any other state (failed, ignored, released, ...) was
// set since by someone else and stays.
Result<void> settle_proposal_state(Database& db, const std::string& proposal_id) {
    const auto proposal = VTL_TRY(load_proposal(db, proposal_id));
    if (!proposal) return {};
    auto counted = VTL_TRY(
        db.query("SELECT COUNT(*), COUNT(*) FILTER (WHERE reverted_at IS NULL) FROM actions WHERE proposal_id = ?1",
                 proposal_id));
    if (!VTL_TRY(counted.step())) return {};
    const int64_t moves = counted.int64(0);
    const int64_t standing = counted.int64(1);
    if (standing > 0 && proposal->status == PROPOSAL_PENDING)
        VTL_TRY(set_proposal_status(db, proposal_id, PROPOSAL_DONE, std::nullopt));
    else if (moves > 0 && standing == 0 && proposal->status == PROPOSAL_DONE)
        VTL_TRY(set_proposal_status(db, proposal_id, PROPOSAL_UNDONE, std::nullopt));
    return {};
}

// An apply's move: made only when the item left its source and something
// stands at its destination; anything else counts as not made, so nothing
// that stands there by chance is ever taken for the moved item. What the
// killed run would have written next follows, short of the approval's
// feedback.
Result<void> settle_apply(Database& db, const ActionInFlight& action) {
    const fs::path source(action.src);
    const fs::path destination(action.dst);
    remove_partial_copy(destination);
    const bool made = source != destination && path_taken(destination) && !path_taken(source);
    if (made) {
        VTL_TRY(update_moved_paths(db, source, destination));
    } else {
        if (source != destination) remove_unfinished_copy(source, destination);
        remove_created_folders(action.created_dirs);
        VTL_TRY(mark_action_reverted(db, action.id));
    }
    if (action.proposal_id) VTL_TRY(settle_proposal_state(db, *action.proposal_id));
    write_log(fmt::format("settled an interrupted move of {} to {}: {}", action.src, action.dst,
                          made ? "made" : "not made, marked as taken back"));
    return {};
}

// An undo's move back, by the same rule: back when the item left where the
// action put it and something stands at the name undo chose. Then the
// action is stamped undone and its proposal follows, short of the undo's
// feedback; a move back not made leaves the action standing.
Result<void> settle_undo(Database& db, const UndoInFlight& undo) {
    const ActionInFlight& action = undo.action;
    const fs::path current(action.dst);
    const fs::path& back = undo.restore_to;
    remove_partial_copy(back);
    const bool made = current != back && path_taken(back) && !path_taken(current);
    if (made) {
        if (!action.reverted) VTL_TRY(mark_action_reverted(db, action.id));
        VTL_TRY(note_put_back_file(db, action.id, back));
        VTL_TRY(update_moved_paths(db, current, back));
        remove_created_folders(action.created_dirs);
    } else if (current != back) {
        remove_unfinished_copy(current, back);
    }
    if (action.proposal_id) VTL_TRY(settle_proposal_state(db, *action.proposal_id));
    write_log(fmt::format("settled an interrupted undo of {} back to {}: {}", action.dst, back.native(),
                          made ? "made" : "not made, the move stands"));
    return {};
}

}  // namespace

Result<void> settle_actions_in_flight(Database& db) {
    // Each settled in one commit with its mark's removal: a kill while
    // settling leaves the mark, and the next settling starts that one over.
    for (const ActionInFlight& action : VTL_TRY(load_actions_in_flight(db)))
        VTL_TRY(all_or_nothing(db, [&]() -> Result<void> {
            if (action.recorded && !action.reverted) VTL_TRY(settle_apply(db, action));
            return confirm_action(db, action.id);
        }));
    for (const UndoInFlight& undo : VTL_TRY(load_undos_in_flight(db)))
        VTL_TRY(all_or_nothing(db, [&]() -> Result<void> {
            if (undo.action.recorded) VTL_TRY(settle_undo(db, undo));
            return confirm_undo(db, undo.action.id);
        }));
    return {};
}

}  // namespace vantoli
