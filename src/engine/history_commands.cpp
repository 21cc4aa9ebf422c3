/*
 * Reads the stored sessions and their actions for the history view. The listing takes its counts
 * from one grouped query, then looks closer at sessions that were partly undone, since only those
 * need a count of items moved on. Both commands read their arguments first and hold the database
 * lock until the JSON is built.
 */
#include "engine/history_commands.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "engine/sessions.h"

namespace vantoli {

// A session with 5 actions and 2 undone adds 3. The clamp to zero comes before the cast, because a
// negative difference would turn into a huge unsigned number.
uint64_t standing_actions(const std::vector<ListedSession>& sessions) {
    uint64_t standing = 0;
    for (const ListedSession& session : sessions)
        standing += static_cast<uint64_t>(std::max<int64_t>(0, session.action_count - session.reverted_count));
    return standing;
}

void to_json(OrderedJson& json, const ListedSession& session) {
    json = OrderedJson::object();
    json["id"] = session.id;
    json["kind"] = session.kind;
    json["label"] = session.label;
    json["startedAt"] = session.started_at;
    json["actionCount"] = session.action_count;
    json["revertedCount"] = session.reverted_count;
    json["bytes"] = session.bytes;
    json["movedOnCount"] = session.moved_on_count;
}

namespace {

// How many of the session's standing actions a later change took on from
// where they put their items.
Result<int64_t> count_moved_on(Database& db, const std::string& session_id) {
    auto rows = VTL_TRY(db.query(
        "SELECT id, dst FROM actions WHERE session_id = ?1 AND reverted_at IS NULL AND kind != 'trash'", session_id));
    // The rows are gathered first, so that moved_on_since, which is given the same database, runs
    // after this query has been read to its end.
    std::vector<std::pair<int64_t, std::string>> standing;
    while (VTL_TRY(rows.step())) standing.emplace_back(rows.int64(0), rows.text(1));
    int64_t moved_on = 0;
    for (const auto& [id, dst] : standing)
        if (VTL_TRY(moved_on_since(db, id, std::filesystem::path(dst)))) ++moved_on;
    return moved_on;
}

}  // namespace

// The inner join leaves out sessions without actions. Each "IS NOT NULL" yields 1 or 0, so its sum
// counts the undone actions, and COALESCE turns a sum over nothing but null sizes into 0. The
// rowid settles the order of sessions that started in the same second or share a stamp.
Result<std::vector<ListedSession>> load_sessions(Database& db, int64_t limit) {
    auto rows = VTL_TRY(
        db.query("SELECT s.id, s.kind, s.label, s.started_at,\n"
                 "                COUNT(a.id), COALESCE(SUM(a.reverted_at IS NOT NULL), 0), COALESCE(SUM(a.size), 0)\n"
                 "         FROM sessions s JOIN actions a ON a.session_id = s.id\n"
                 "         GROUP BY s.id ORDER BY s.started_at DESC, s.rowid DESC LIMIT ?1",
                 limit));
    std::vector<ListedSession> sessions;
    // moved_on_count keeps its default of 0 here. Afterwards a session with 2 of 5 actions undone
    // gets the extra query, while one with 0 or 5 of 5 does not.
    while (VTL_TRY(rows.step())) {
        sessions.push_back({
            .id = VTL_TRY(rows.checked_text(0)),
            .kind = VTL_TRY(rows.checked_text(1)),
            .label = VTL_TRY(rows.checked_text(2)),
            .started_at = rows.int64(3),
            .action_count = rows.int64(4),
            .reverted_count = rows.int64(5),
            .bytes = rows.int64(6),
        });
    }
    // Only a session partly undone says why the rest stayed.
    for (ListedSession& session : sessions)
        if (session.reverted_count > 0 && session.reverted_count < session.action_count)
            session.moved_on_count = VTL_TRY(count_moved_on(db, session.id));
    return sessions;
}

void register_history_commands(CommandTable& table) {
    table.add("list_sessions", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  // Read before the lock is taken, so a limit of the wrong type fails without
                  // waiting for the database.
                  const int64_t limit = VTL_TRY(args.optional_integer("limit")).value_or(DEFAULT_SESSION_LIMIT);
                  AppState& state = VTL_TRY(context.state());
                  auto db = state.lock_db();
                  return OrderedJson(VTL_TRY(load_sessions(*db, limit)));
              });

    table.add("session_actions", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  // Unlike the limit above, the id has no default to fall back on.
                  const std::string id = VTL_TRY(args.text("id"));
                  AppState& state = VTL_TRY(context.state());
                  auto db = state.lock_db();
                  return OrderedJson(VTL_TRY(load_session_actions(*db, id)));
              });
}

}  // namespace vantoli
