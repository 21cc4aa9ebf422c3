/*
 * Keeps the history of file changes in the database: a session groups actions, and each action row
 * records a source, a destination and the folders created for it. A move goes through
 * record_action_in_flight first, then confirm_action if it was made or withdraw_action if it was
 * not; an undo is bracketed in the same way by record_undo_in_flight and confirm_undo. Marks still
 * present after a killed run come back through the two load functions. The state lives in the
 * database, so the functions share nothing but the connection they are given.
 */
#include "engine/sessions.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "engine/proposals.h"
#include "understand/arrivals.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// `index` is the zero-based position in the select list, so the message points at an entry of
// ACTION_COLUMNS.
std::unexpected<Error> unreadable_column(int index, std::string_view wanted) {
    return fail(fmt::format("Column {} of an action row does not hold {}", index, wanted));
}

// SQLite lets a column hold a value of another type than the declared one, so the stored type is
// checked before the value is read as a number.
Result<int64_t> integer_column(const Statement& row, int index) {
    if (row.column_type(index) != ColumnType::Integer) return unreadable_column(index, "an integer");
    return row.int64(index);
}

// NULL is a valid answer here and gives an empty optional; a value of any other type than integer
// is still an error, not an absence.
Result<std::optional<int64_t>> optional_integer_column(const Statement& row, int index) {
    if (row.is_null(index)) return std::optional<int64_t>();
    return std::optional<int64_t>(VTL_TRY(integer_column(row, index)));
}

Result<std::optional<std::string>> optional_text_column(const Statement& row, int index) {
    if (row.is_null(index)) return std::optional<std::string>();
    return std::optional<std::string>(VTL_TRY(row.checked_text(index)));
}

}  // namespace

// One entry that is not a string discards the whole list: ["/a", 3] gives no folders rather than
// just /a, so a caller never works from part of a damaged record.
std::vector<std::filesystem::path> parse_created_dirs(std::string_view text) {
    std::vector<std::filesystem::path> folders;
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_array()) return folders;
    for (const auto& entry : *parsed) {
        if (!entry.is_string()) return {};
        folders.emplace_back(entry.get<std::string>());
    }
    return folders;
}

// Path names are raw bytes while JSON text has to be UTF-8, hence the conversion of each name
// before it enters the list.
std::string created_dirs_json(const std::vector<std::filesystem::path>& folders) {
    OrderedJson list = OrderedJson::array();
    for (const auto& folder : folders) list.push_back(to_valid_utf8(folder.native()));
    return dump_json(list);
}

// The id is made here rather than by the database, so it can be answered without reading the row
// back.
Result<std::string> create_session(Database& db, std::string_view kind, std::string_view label) {
    std::string id = new_uuid();
    VTL_TRY(db.execute("INSERT INTO sessions (id, kind, label, started_at) VALUES (?1, ?2, ?3, ?4)", id, kind, label,
                       unix_now()));
    return id;
}

Result<int64_t> record_action(Database& db, const ActionToRecord& action) {
    VTL_TRY(
        db.execute("INSERT INTO actions (session_id, proposal_id, kind, src, dst, category, size, created_dirs, at, "
                   "note)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                   action.session_id, action.proposal_id, action.kind, action.src, action.dst, action.category,
                   action.size, created_dirs_json(action.created_dirs), unix_now(), action.note));
    // This is the rowid of the connection's latest insert, so no other insert may come between the
    // statement above and this call.
    return db.last_insert_rowid();
}

// Uses a savepoint rather than BEGIN, so it also works inside a transaction that is already open;
// in that case the writes become permanent with the outer commit.
Result<void> all_or_nothing(Database& db, const std::function<Result<void>()>& writes) {
    VTL_TRY(db.exec("SAVEPOINT all_or_nothing"));
    // The lambda is called on the spot so that a failing VTL_TRY ends up in `written` instead of
    // leaving the function, which would skip the rollback. A RELEASE that fails is rolled back
    // too.
    auto written = [&]() -> Result<void> {
        VTL_TRY(writes());
        VTL_TRY(db.exec("RELEASE all_or_nothing"));
        return {};
    }();
    // No transaction is left open for the statements that follow.
    if (!written) (void)db.exec("ROLLBACK TO all_or_nothing; RELEASE all_or_nothing");
    // The result of the rollback is dropped, so the caller gets the error that caused it.
    return written;
}

Result<int64_t> record_action_in_flight(Database& db, const ActionToRecord& action) {
    // Neither the row nor its mark without the other.
    int64_t id = 0;
    VTL_TRY(all_or_nothing(db, [&]() -> Result<void> {
        id = VTL_TRY(record_action(db, action));
        VTL_TRY(db.execute("INSERT INTO actions_in_flight (action_id) VALUES (?1)", id));
        return {};
    }));
    return id;
}

// Removes the mark and leaves the action row as it is.
Result<void> confirm_action(Database& db, int64_t id) {
    VTL_TRY(db.execute("DELETE FROM actions_in_flight WHERE action_id = ?1", id));
    return {};
}

Result<void> withdraw_action(Database& db, int64_t id) {
    // Row first: a mark without its row is harmless, a row without its mark
    // would stand for a move that never happened.
    VTL_TRY(db.execute("DELETE FROM actions WHERE id = ?1", id));
    return confirm_action(db, id);
}

Result<std::vector<ActionInFlight>> load_actions_in_flight(Database& db) {
    // The left join starts from the marks, so a mark whose action row is gone still yields an
    // entry, with `recorded` false. The action's other columns are NULL then, so check `recorded`
    // before relying on them.
    auto rows = VTL_TRY(
        db.query("SELECT m.action_id, a.id IS NOT NULL, a.reverted_at IS NOT NULL, a.proposal_id, a.src, a.dst, "
                 "a.created_dirs "
                 "FROM actions_in_flight m LEFT JOIN actions a ON a.id = m.action_id ORDER BY m.action_id"));
    std::vector<ActionInFlight> found;
    while (VTL_TRY(rows.step()))
        found.push_back({.id = rows.int64(0),
                         .recorded = rows.int64(1) != 0,
                         .reverted = rows.int64(2) != 0,
                         .proposal_id = rows.optional_text(3),
                         .src = rows.text(4),
                         .dst = rows.text(5),
                         .created_dirs = parse_created_dirs(rows.text(6))});
    return found;
}

Result<void> record_undo_in_flight(Database& db, int64_t action_id, const std::filesystem::path& restore_to) {
    VTL_TRY(db.execute("INSERT INTO undo_in_flight (action_id, restore_to) VALUES (?1, ?2)", action_id,
                       restore_to.native()));
    return {};
}

Result<void> confirm_undo(Database& db, int64_t action_id) {
    VTL_TRY(db.execute("DELETE FROM undo_in_flight WHERE action_id = ?1", action_id));
    return {};
}

Result<std::vector<UndoInFlight>> load_undos_in_flight(Database& db) {
    // The first seven columns match those of load_actions_in_flight in order; restore_to comes
    // from the mark itself and is there even when the action row is gone.
    auto rows = VTL_TRY(
        db.query("SELECT m.action_id, a.id IS NOT NULL, a.reverted_at IS NOT NULL, a.proposal_id, a.src, a.dst, "
                 "a.created_dirs, m.restore_to "
                 "FROM undo_in_flight m LEFT JOIN actions a ON a.id = m.action_id ORDER BY m.action_id"));
    std::vector<UndoInFlight> found;
    while (VTL_TRY(rows.step()))
        found.push_back({.action = {.id = rows.int64(0),
                                    .recorded = rows.int64(1) != 0,
                                    .reverted = rows.int64(2) != 0,
                                    .proposal_id = rows.optional_text(3),
                                    .src = rows.text(4),
                                    .dst = rows.text(5),
                                    .created_dirs = parse_created_dirs(rows.text(6))},
                         .restore_to = rows.text(7)});
    return found;
}

// The column numbers follow the order of ACTION_COLUMNS, so a change to one needs the same change
// to the other. Reasons and confidence come from the joined proposal and are NULL for an action
// without one.
Result<Action> read_action_row(const Statement& row) {
    Action a;
    a.id = VTL_TRY(integer_column(row, 0));
    a.session_id = VTL_TRY(row.checked_text(1));
    a.proposal_id = VTL_TRY(optional_text_column(row, 2));
    a.kind = VTL_TRY(row.checked_text(3));
    a.src = VTL_TRY(row.checked_text(4));
    a.dst = VTL_TRY(row.checked_text(5));
    a.category = VTL_TRY(row.checked_text(6));
    a.at = VTL_TRY(integer_column(row, 7));
    a.reverted_at = VTL_TRY(optional_integer_column(row, 8));
    if (const auto reasons = VTL_TRY(optional_text_column(row, 9))) a.reasons = parse_reasons(*reasons);
    if (const auto confidence = VTL_TRY(optional_integer_column(row, 10))) {
        // Checked before the cast to eight bits, which would otherwise wrap: 256 would become 0
        // and -1 would become 255.
        if (*confidence < 0 || *confidence > std::numeric_limits<uint8_t>::max())
            return unreadable_column(10, "a confidence");
        a.confidence = static_cast<uint8_t>(*confidence);
    }
    a.note = VTL_TRY(optional_text_column(row, 11));
    return a;
}

// One row that cannot be read fails the whole load, so a caller never takes a partial list for the
// full session.
Result<std::vector<Action>> load_session_actions(Database& db, std::string_view session_id) {
    auto rows = VTL_TRY(
        db.query(fmt::format("SELECT {} FROM {} WHERE a.session_id = ?1 ORDER BY a.id", ACTION_COLUMNS, ACTION_SOURCE),
                 session_id));
    std::vector<Action> actions;
    while (VTL_TRY(rows.step())) actions.push_back(VTL_TRY(read_action_row(rows)));
    return actions;
}

Result<void> mark_action_reverted(Database& db, int64_t id) {
    VTL_TRY(db.execute("UPDATE actions SET reverted_at = ?2 WHERE id = ?1", id, unix_now()));
    return {};
}

namespace {

// Stores the identity of the regular file at `where` in the action's four
// columns named `columns` ("back", "placed"): nothing when none is there.
Result<void> note_file_in(Database& db, int64_t id, const std::filesystem::path& where, std::string_view columns) {
    // With no regular file there, the function succeeds without an update, and whatever the four
    // columns held stays.
    const auto found = regular_file_identity(where);
    if (!found) return {};
    const FileIdentity& file = *found;
    // Column names cannot be bound as parameters, so the prefix is formatted into the statement
    // and must be a fixed word from this code. SQLite integers are signed 64-bit: the device and
    // inode keep their bits through the cast, and the size is capped at the largest value that
    // fits.
    VTL_TRY(db.execute(fmt::format("UPDATE actions SET {0}_dev = ?2, {0}_inode = ?3, {0}_size = ?4, {0}_mtime_ns = ?5 "
                                   "WHERE id = ?1",
                                   columns),
                       id, static_cast<int64_t>(file.device), static_cast<int64_t>(file.inode),
                       static_cast<int64_t>(std::min<uint64_t>(file.size, INT64_MAX)), file.modified_ns));
    return {};
}

}  // namespace

Result<void> note_put_back_file(Database& db, int64_t id, const std::filesystem::path& where) {
    return note_file_in(db, id, where, "back");
}

Result<void> note_placed_file(Database& db, int64_t id, const std::filesystem::path& where) {
    return note_file_in(db, id, where, "placed");
}

// All four columns must hold integers, since a partly filled identity could not be compared. The
// casts reverse those made when storing: an inode stored as -1 reads back as the largest 64-bit
// value.
std::optional<PutBackFile> read_put_back_file(const Statement& row, int first) {
    for (int column = first; column < first + 4; ++column)
        if (row.column_type(column) != ColumnType::Integer) return std::nullopt;
    return PutBackFile{.device = static_cast<uint64_t>(row.int64(first)),
                       .inode = static_cast<uint64_t>(row.int64(first + 1)),
                       .size = static_cast<uint64_t>(row.int64(first + 2)),
                       .modified_ns = row.int64(first + 3)};
}

Result<bool> moved_on_since(Database& db, int64_t id, const fs::path& placed) {
    // Climbs from the item to the folders above it, because moving a folder takes its contents
    // along. For /a/b/c it asks about /a/b/c, /a/b and /a, then stops at the root, which has no
    // relative part. The id test ignores the action itself and earlier ones.
    for (fs::path place = placed; place.has_relative_path(); place = place.parent_path()) {
        auto row = VTL_TRY(
            db.query("SELECT 1 FROM actions WHERE src = ?1 AND id > ?2 AND reverted_at IS NULL LIMIT 1", place, id));
        if (VTL_TRY(row.step())) return true;
    }
    return false;
}

Result<bool> has_session_labelled(Database& db, std::string_view label) {
    auto row = VTL_TRY(db.query("SELECT 1 FROM sessions WHERE label = ?1 LIMIT 1", label));
    return VTL_TRY(row.step());
}

Result<std::optional<std::string>> last_undoable_session(Database& db) {
    // Newest means the highest id, not the latest time. If action 5 is a move, 6 went to the trash
    // and 7 is undone, the session of action 5 is answered.
    auto row = VTL_TRY(db.query(
        "SELECT session_id FROM actions WHERE reverted_at IS NULL AND kind != 'trash' ORDER BY id DESC LIMIT 1"));
    if (!VTL_TRY(row.step())) return std::optional<std::string>();
    return std::optional<std::string>(row.text(0));
}

}  // namespace vantoli
