// Sessions and the action history: the writers that open a session and
// record one change in it, and the reader of a session's actions.
//
// Usage:
//     const std::string session = VTL_TRY(create_session(db, SESSION_REVIEW, "Approved"));
//     VTL_TRY(record_action(db, ActionToRecord{.session_id = session, .kind = std::string(ACTION_MOVE), ...}));
//     const auto actions = VTL_TRY(load_session_actions(db, session));
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/action.h"
#include "core/database.h"
#include "understand/file_facts.h"

namespace vantoli {

// What every query that reads actions selects, and from where; rows are read
// with read_action_row.
inline constexpr std::string_view ACTION_COLUMNS =
    "a.id, a.session_id, a.proposal_id, a.kind, a.src, a.dst, a.category, a.at, a.reverted_at, p.reasons, "
    "p.confidence, a.note";
inline constexpr std::string_view ACTION_SOURCE = "actions a LEFT JOIN proposals p ON p.id = a.proposal_id";

// The label setup gives the session of the files it tidies before the
// program starts looking after the folders by itself.
inline constexpr std::string_view FIRST_TIDY_UP_LABEL = "First tidy-up";

// A new session started now; answers its id.
Result<std::string> create_session(Database& db, std::string_view kind, std::string_view label);

// Writes one action, stamped now; answers the row's id.
Result<int64_t> record_action(Database& db, const ActionToRecord& action);

// A move is recorded before it is made, so that no kill can leave a moved
// file that no action records. Until the move is confirmed the action is in
// flight: a mark beside it (table actions_in_flight, written in the same
// commit as the row) lets the next apply or undo tell by the files whether a
// run killed in between made the move (settle_actions_in_flight,
// interrupted_apply.h).
Result<int64_t> record_action_in_flight(Database& db, const ActionToRecord& action);
// The move was made: the action stands like any other.
Result<void> confirm_action(Database& db, int64_t id);
// The move was not made, and the caller still holds the lock it recorded
// under, so nobody has seen the action: the row goes, then its mark.
Result<void> withdraw_action(Database& db, int64_t id);

// Runs the writes as one: all of them or, when one fails, none (its error is
// answered). What follows a move, its record's confirmation included, is
// written this way, so that a kill leaves the record in flight with none of
// it written and the settling writes it once.
Result<void> all_or_nothing(Database& db, const std::function<Result<void>()>& writes);

// Stamps the action as undone now.
Result<void> mark_action_reverted(Database& db, int64_t id);
// A file as an undo put it back: the file itself (device, inode) and, as a
// check, its state then (size, last write), so that another file given the
// same inode number later is not taken for it.
struct PutBackFile {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;

    static PutBackFile of(const FileIdentity& identity) {
        return {identity.device, identity.inode, identity.size, identity.modified_ns};
    }
    auto operator<=>(const PutBackFile&) const = default;
};

// Notes which file the undo of the action put back at `where`, so that the
// file is known again after the user renames it or moves it to another
// folder of the same drive. Anything but a regular file notes nothing.
Result<void> note_put_back_file(Database& db, int64_t id, const std::filesystem::path& where);
// The noted file from the columns back_dev, back_inode, back_size and
// back_mtime_ns, read in that order from `first` on; none when the undo
// noted none.
std::optional<PutBackFile> read_put_back_file(const Statement& row, int first);

// Notes which file a move left at `where`, its destination, in the action's
// placed_* columns, so that a later pass can tell that file, unchanged, from
// anything put there since. Anything but a regular file notes nothing.
Result<void> note_placed_file(Database& db, int64_t id, const std::filesystem::path& where);

// An action still marked as in flight.
struct ActionInFlight {
    int64_t id = 0;
    // False when only the mark is left (a withdrawal cut short).
    bool recorded = false;
    bool reverted = false;
    std::optional<std::string> proposal_id;
    std::string src;
    std::string dst;
    std::vector<std::filesystem::path> created_dirs;
};
Result<std::vector<ActionInFlight>> load_actions_in_flight(Database& db);

// Undo moves an item back under a name it chose before the move: the mark
// (table undo_in_flight) is written before the move and dropped once the
// action is stamped undone and its proposal follows, so that a run killed in
// between leaves what settle_actions_in_flight needs to tell by the files
// whether the item went back.
Result<void> record_undo_in_flight(Database& db, int64_t action_id, const std::filesystem::path& restore_to);
Result<void> confirm_undo(Database& db, int64_t action_id);

// An undo still marked as in flight, with the action it undoes.
struct UndoInFlight {
    ActionInFlight action;
    std::filesystem::path restore_to;
};
Result<std::vector<UndoInFlight>> load_undos_in_flight(Database& db);

// Reads the current row of a statement that selected ACTION_COLUMNS. Reasons
// that are missing or do not parse read as none.
Result<Action> read_action_row(const Statement& row);

// The session's actions in the order they were recorded; an unknown session
// has none.
Result<std::vector<Action>> load_session_actions(Database& db, std::string_view session_id);

// The session of the newest action that is neither undone nor a move to the
// trash; none when there is no such action. The caller holds the lock.
Result<std::optional<std::string>> last_undoable_session(Database& db);

// Whether a later change that still stands took the item, or a folder
// holding it, from `placed` (where the action `id` put it): undo cannot put
// it back from there until that change is undone.
Result<bool> moved_on_since(Database& db, int64_t id, const std::filesystem::path& placed);

// Whether some session has this label.
Result<bool> has_session_labelled(Database& db, std::string_view label);

// The folders as stored in created_dirs: a compact JSON array of path texts.
std::string created_dirs_json(const std::vector<std::filesystem::path>& folders);
// created_dirs read back; a text that is not a JSON list of texts is no folders.
std::vector<std::filesystem::path> parse_created_dirs(std::string_view text);

}  // namespace vantoli
