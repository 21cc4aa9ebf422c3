#include "engine/undo.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/log.h"
#include "engine/duplicates.h"
#include "engine/home_paths.h"
#include "engine/interrupted_apply.h"
#include "engine/proposals.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"
#include "fsops/trash.h"
#include "learn/feedback.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

Result<void> recreate_parent(const fs::path& source) {
    if (!source.has_parent_path()) return {};
    const fs::path parent = source.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        return fail(Error::from_errno("", ec.value()).context(fmt::format("Could not recreate {}", parent.native())));
    return {};
}

// True when the folder is there and holds nothing but the junk files that
// remove_empty_folder clears with it.
bool left_empty(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (std::ranges::find(JUNK_FILE_NAMES, name) == std::end(JUNK_FILE_NAMES)) return false;
        if (fs::is_directory(it->symlink_status(ec))) return false;
    }
    return !ec;
}

// Whether any recorded change lists the folder among those it created. Each
// entry of created_dirs is a JSON text, so the folder's own JSON text, quotes
// included, matches exactly that folder and never one that merely begins
// with its name.
Result<bool> created_by_a_change(Database& db, const fs::path& folder) {
    const std::string entry = dump_json(OrderedJson(to_valid_utf8(folder.native())));
    auto rows = VTL_TRY(db.query("SELECT 1 FROM actions WHERE instr(created_dirs, ?1) > 0 LIMIT 1", entry));
    return VTL_TRY(rows.step());
}

// The change that created a folder is not always the last one undone out of
// it: an older batch undone before a newer one, or one file undone by
// itself, leaves the folder to a move that did not create it. So, from where
// the item was upwards, every folder that some recorded change created and
// that is now empty goes as well; the walk stops at the first folder that
// holds something or that no change created.
Result<void> remove_created_folders_left_empty(Database& db, const fs::path& moved_from) {
    for (fs::path folder = moved_from.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (entry_at(folder) == PathEntry::Nothing) continue;  // gone already, with the action's own folders
        if (!left_empty(folder) || !VTL_TRY(created_by_a_change(db, folder))) break;
        if (!remove_empty_folder(folder)) break;
    }
    return {};
}

// The ordinary case: a move, rename, folder move or archiving put the item
// at `dst`; it goes back to `src`, or beside it when something took that
// name. The name is marked before the move and the mark dropped with the
// writes that follow it, in one commit, so that whatever instant a kill
// lands the settling can tell by the files where the item is and finish the
// writes (settle_actions_in_flight).
Result<UndoOutcome> undo_move(Database& db, const ActionToUndo& loaded, UndoScope scope,
                              std::optional<fs::path>& moved_from) {
    const Action& action = loaded.action;
    const std::string name = entry_name(action.dst);
    const fs::path current(action.dst);
    const fs::path source(action.src);
    const PathEntry found = entry_at(current);
    if (found == PathEntry::Nothing) {
        const bool moved_on = VTL_TRY(moved_on_since(db, action.id, current));
        return UndoOutcome::failed_with(name, std::string(moved_on ? UNDO_MOVED_AGAIN : UNDO_NOTHING_TO_RESTORE));
    }
    if (auto made = recreate_parent(source); !made)
        return UndoOutcome::failed_with(name, unless_disk_full(made.error(), current).full());

    for (int attempt = 0; attempt < MAX_MOVE_ATTEMPTS; ++attempt) {
        const fs::path chosen = free_path(source);
        VTL_TRY(record_undo_in_flight(db, action.id, chosen));
        auto moved = found == PathEntry::Folder ? move_folder_to(current, chosen) : move_file_to(current, chosen);
        if (!moved || !*moved) {
            VTL_TRY(confirm_undo(db, action.id));
            if (!moved) return UndoOutcome::failed_with(name, moved.error().full());
            continue;
        }
        VTL_TRY(all_or_nothing(db, [&]() -> Result<void> {
            VTL_TRY(mark_action_reverted(db, action.id));
            VTL_TRY(note_put_back_file(db, action.id, chosen));
            VTL_TRY(update_moved_paths(db, current, chosen));
            if (action.proposal_id) {
                VTL_TRY(set_proposal_status(db, *action.proposal_id, PROPOSAL_UNDONE, std::nullopt));
                if (const auto proposal = VTL_TRY(load_proposal(db, *action.proposal_id))) {
                    const std::string_view kind = scope == UndoScope::OneAction ? FEEDBACK_UNDO_ONE : FEEDBACK_UNDO;
                    VTL_TRY(record_feedback(db, proposal->id, kind, proposal->pref_key, proposal->dest_dir));
                }
            }
            return confirm_undo(db, action.id);
        }));
        remove_created_folders(loaded.created_dirs);
        // The item is back: a failed look at the history only leaves a folder.
        if (auto swept = remove_created_folders_left_empty(db, current); !swept)
            write_log("could not tidy the folders an undo left empty: " + swept.error().full());
        moved_from = current;
        return UndoOutcome::restored_at(chosen);
    }
    return UndoOutcome::failed_with(name, no_free_name(source).full());
}

// The place the Trash recorded for the item: its description sits in the
// info folder beside files/, named after it.
TrashItem recorded_trash_item(const fs::path& trashed, const fs::path& original) {
    const fs::path trash = trashed.parent_path().parent_path();
    return TrashItem{.trashed = trashed,
                     .info_file = trash / "info" / (trashed.filename().native() + ".trashinfo"),
                     .original = original,
                     .deleted_at = 0};
}

// Brings back exactly the item the clearing recorded; without a recorded
// place, the latest item deleted from the source's place.
Result<UndoOutcome> undo_trash(Database& db, const Action& action) {
    const std::string name = entry_name(action.src);
    const fs::path source(action.src);
    fs::path restored;

    if (!action.dst.empty()) {
        const fs::path trashed(action.dst);
        const PathEntry in_trash = entry_at(trashed);
        if (in_trash == PathEntry::Nothing) return UndoOutcome::failed_with(name, std::string(UNDO_TRASH_EMPTIED));
        const bool taken = path_taken(source);
        if (in_trash == PathEntry::Folder && taken)
            return UndoOutcome::failed_with(name, std::string(UNDO_TRASH_NEW_FOLDER));
        if (auto made = recreate_parent(source); !made) return UndoOutcome::failed_with(name, made.error().full());
        // A file whose place was taken comes back beside it, as a moved file
        // does. Marked like a move back, for a kill before the stamp.
        const fs::path place = taken ? free_path(source) : source;
        VTL_TRY(record_undo_in_flight(db, action.id, place));
        auto back = restore_from_trash(recorded_trash_item(trashed, source), place);
        if (!back) {
            VTL_TRY(confirm_undo(db, action.id));
            return UndoOutcome::failed_with(name, back.error().full());
        }
        restored = std::move(*back);
        VTL_TRY(all_or_nothing(db, [&]() -> Result<void> {
            VTL_TRY(mark_action_reverted(db, action.id));
            return confirm_undo(db, action.id);
        }));
        return UndoOutcome::restored_at(std::move(restored));
    } else {
        const auto items = list_trash().value_or(std::vector<TrashItem>{});
        const auto item = latest_trash_item(items, source);
        if (!item) return UndoOutcome::failed_with(name, std::string(UNDO_TRASH_EMPTIED));
        if (path_taken(source)) return UndoOutcome::failed_with(name, std::string(UNDO_TRASH_PLACE_TAKEN));
        auto back = restore_from_trash(*item);
        if (!back) return UndoOutcome::failed_with(name, back.error().full());
        restored = std::move(*back);
    }

    VTL_TRY(mark_action_reverted(db, action.id));
    return UndoOutcome::restored_at(std::move(restored));
}

// An image tool's output goes into the archive; the image it came from comes
// back through the archiving recorded beside it.
Result<UndoOutcome> undo_image_output(Database& db, const ActionToUndo& loaded, std::optional<fs::path>& moved_from) {
    const Action& action = loaded.action;
    const std::string name = entry_name(action.dst);
    if (loaded.created_dirs.empty()) return UndoOutcome::failed_with(name, std::string(UNDO_NO_ARCHIVE));
    const fs::path folder = loaded.created_dirs.front() / format_local(unix_now(), "%Y-%m");
    auto moved = move_file_into(action.dst, folder, name);
    if (!moved) return UndoOutcome::failed_with(name, moved.error().full());
    VTL_TRY(mark_action_reverted(db, action.id));
    moved_from = fs::path(action.dst);
    return UndoOutcome::restored_at(std::move(moved->final_path));
}

// `moved_from` is set to where the item lay when it was moved back from
// there (a Trash item is not: it left no place of the user's).
Result<UndoOutcome> undo_settled_action(Database& db, int64_t id, UndoScope scope,
                                        std::optional<fs::path>& moved_from) {
    const auto loaded = VTL_TRY(load_action(db, id));
    if (!loaded) return UndoOutcome::failed_with("", std::string(UNDO_UNKNOWN_ACTION));
    const Action& action = loaded->action;
    if (action.reverted_at) return UndoOutcome::restored_at(action.src);
    // A stored path holding a NUL names another place to every system call:
    // nothing is moved after it.
    for (const std::string* path : {&action.src, &action.dst})
        if (auto refused = path_text_refusal(*path, PathText::Path))
            return UndoOutcome::failed_with(entry_name(action.dst), std::move(*refused));

    if (action.kind == ACTION_TRASH) return undo_trash(db, action);
    if (action.kind == ACTION_IMAGE_OUTPUT) return undo_image_output(db, *loaded, moved_from);
    return undo_move(db, *loaded, scope, moved_from);
}

}  // namespace

Result<std::optional<ActionToUndo>> load_action(Database& db, int64_t id) {
    auto row = VTL_TRY(db.query(
        "SELECT a.id, a.session_id, a.proposal_id, a.kind, a.src, a.dst, a.category, a.at, a.reverted_at, p.reasons, "
        "p.confidence, a.note, a.created_dirs FROM actions a LEFT JOIN proposals p ON p.id = a.proposal_id WHERE a.id "
        "= ?1",
        id));
    if (!VTL_TRY(row.step())) return std::optional<ActionToUndo>();
    ActionToUndo loaded{.action = VTL_TRY(read_action_row(row)), .created_dirs = parse_created_dirs(row.text(12))};
    return std::optional<ActionToUndo>(std::move(loaded));
}

Result<UndoOutcome> undo_one_action(Database& db, int64_t id, UndoScope scope) {
    // An action a killed apply left in flight is first found made or taken
    // back, so that undo never moves what only stands at its destination by
    // chance.
    VTL_TRY(settle_actions_in_flight(db));
    std::optional<fs::path> moved_from;
    UndoOutcome outcome = VTL_TRY(undo_settled_action(db, id, scope, moved_from));
    if (moved_from) outcome.rechecked_copies = VTL_TRY(withdraw_copy_offers(db, {*moved_from}));
    return outcome;
}

Result<void> undo_session_actions_into(Database& db, std::string_view session_id, UndoResult& result,
                                       ProgressCounter* progress) {
    VTL_TRY(settle_actions_in_flight(db));
    const auto actions = VTL_TRY(load_session_actions(db, session_id));
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if (it->reverted_at) continue;
        std::optional<fs::path> moved_from;
        UndoOutcome outcome = VTL_TRY(undo_settled_action(db, it->id, UndoScope::WholeSession, moved_from));
        if (progress) progress->advance();
        if (moved_from) result.moved_from.push_back(std::move(*moved_from));
        if (!outcome.restored) {
            result.failed.push_back(std::move(outcome.failed));
            continue;
        }
        if (it->kind == ACTION_TRASH) {
            ++result.restored;
            continue;
        }
        // A file moved twice comes back through both moves: the later move's
        // undo left it where this one put it, and it is one file, counted once.
        if (const auto earlier = result.restored_index.find(it->dst); earlier != result.restored_index.end()) {
            const std::size_t place = earlier->second;
            result.restored_index.erase(earlier);
            result.restored_paths[place] = std::move(*outcome.restored);
            result.restored_index.emplace(result.restored_paths[place].native(), place);
            continue;
        }
        ++result.restored;
        result.restored_index.emplace(outcome.restored->native(), result.restored_paths.size());
        result.restored_paths.push_back(std::move(*outcome.restored));
    }
    return {};
}

Result<UndoResult> undo_session_actions(Database& db, std::string_view session_id) {
    UndoResult result;
    VTL_TRY(undo_session_actions_into(db, session_id, result));
    VTL_TRY(withdraw_offers_after_undo(db, result));
    return result;
}

Result<void> withdraw_offers_after_undo(Database& db, UndoResult& result) {
    for (fs::path& copy : VTL_TRY(withdraw_copy_offers(db, result.moved_from)))
        if (std::ranges::find(result.rechecked_copies, copy) == result.rechecked_copies.end())
            result.rechecked_copies.push_back(std::move(copy));
    return {};
}

Result<uint64_t> release_held_proposals(Database& db) {
    const int64_t changed =
        VTL_TRY(db.execute("UPDATE proposals SET status = 'released' WHERE status IN ('ignored', 'undone')"));
    return static_cast<uint64_t>(changed);
}

Result<UndoResult> undo_session_actions(Database& db, FolderCache& folders, std::string_view session_id) {
    auto undone = undo_session_actions(db, session_id);
    folders.forget();
    return undone;
}

Result<void> undo_session_actions_into(Database& db, FolderCache& folders, std::string_view session_id,
                                       UndoResult& result, ProgressCounter* progress) {
    auto undone = undo_session_actions_into(db, session_id, result, progress);
    folders.forget();
    return undone;
}

}  // namespace vantoli
