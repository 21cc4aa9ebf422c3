/*
 * Checks the history of past sessions at two levels: load_sessions called directly on a store, and
 * the list_sessions and session_actions commands with the JSON they reply. The rows are inserted
 * with plain SQL instead of by running passes, so each test sets the times, the insertion order
 * and the undone state it depends on.
 */
#include "engine/history_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "store_fixture.h"

namespace vantoli {
namespace {
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SessionListing : public testing::StoreTest {
protected:
    void session(const std::string& id, int64_t started_at, std::string_view kind = "review") {
        ASSERT_TRUE(db().execute("INSERT INTO sessions (id, kind, label, started_at) VALUES (?1, ?2, ?3, ?4)", id, kind,
                                 "Label " + id, started_at));
    }
    // Only the session, size, kind and undone state vary. An undone action gets a reverted_at of
    // 9, any other a NULL; the paths are never touched on disk.
    void action(const std::string& session_id, int64_t size, bool reverted = false, std::string_view kind = "move") {
        ASSERT_TRUE(db().execute(
            "INSERT INTO actions (session_id, proposal_id, kind, src, dst, category, size, created_dirs, at, "
            "reverted_at) VALUES (?1, NULL, ?2, '/h/Downloads/a.pdf', '/h/Documents/a.pdf', 'Invoice', ?3, '[]', 5, "
            "?4)",
            session_id, kind, size, reverted ? std::optional<int64_t>(9) : std::nullopt));
    }
    // A failed load is reported here and then read as an empty list, so the caller's comparison
    // fails too instead of dereferencing an error.
    std::vector<std::string> listed_ids(int64_t limit) {
        auto sessions = load_sessions(db(), limit);
        EXPECT_TRUE(sessions) << sessions.error().full();
        std::vector<std::string> ids;
        for (const auto& s : sessions.value_or(std::vector<ListedSession>{})) ids.push_back(s.id);
        return ids;
    }
};

TEST_F(SessionListing, SessionsAreListedNewestFirstWithTheirCountsAndOnlyWhenTheyHoldActions) {
    session("old", 100);
    action("old", 10);
    session("same-second-first", 200);
    action("same-second-first", 1);
    // Two sessions start in the same second. The one inserted later has to come first, so the
    // order stays definite when the times are equal.
    session("same-second-later", 200);
    action("same-second-later", 2, true);
    action("same-second-later", 3, true);
    // This is the newest session of all, so it would head the list if sessions without actions
    // were not left out.
    session("empty", 300);
    session("trash", 50, "trash");
    action("trash", 7, false, "trash");

    EXPECT_THAT(listed_ids(DEFAULT_SESSION_LIMIT),
                ElementsAre("same-second-later", "same-second-first", "old", "trash"));
    // The limit counts sessions that are listed: "empty" does not use up one of the two places.
    EXPECT_THAT(listed_ids(2), ElementsAre("same-second-later", "same-second-first"));
    EXPECT_TRUE(listed_ids(0).empty());
    // A negative limit means no limit, as it does for LIMIT in SQLite, while 0 gives an empty
    // list.
    EXPECT_EQ(listed_ids(-1).size(), 4u);

    const auto all = load_sessions(db(), 1).value();
    ASSERT_EQ(all.size(), 1u);
    // Every action undone: still listed, and its size still counts.
    const ListedSession expected{.id = "same-second-later",
                                 .kind = "review",
                                 .label = "Label same-second-later",
                                 .started_at = 200,
                                 .action_count = 2,
                                 .reverted_count = 2,
                                 .bytes = 5};
    // The size is the sum over both actions, 2 + 3 = 5, although both are undone.
    EXPECT_EQ(all.front(), expected);
    // The front end reads these key names, so the JSON is compared as text, including the order of
    // the keys.
    EXPECT_EQ(dump_json(OrderedJson(all.front())),
              R"({"id":"same-second-later","kind":"review","label":"Label same-second-later","startedAt":200,)"
              R"("actionCount":2,"revertedCount":2,"bytes":5,"movedOnCount":0})");
}

// The commands, as the front end calls them.
class HistoryCommands : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_history_commands(table); }
};

TEST_F(HistoryCommands, ListWithoutALimitShowsAHundredSessions) {
    // The sessions s000 to s100 start at 1000 to 1100. A default limit of 100 leaves out just the
    // oldest, so the list runs from s100 down to s001.
    for (int i = 0; i < 101; ++i) {
        const std::string id = fmt::format("s{:03}", i);
        ASSERT_TRUE(db().execute("INSERT INTO sessions (id, kind, label, started_at) VALUES (?1, 'auto', 'L', ?2)", id,
                                 1000 + i));
        // Each session needs an action, or it would not be listed at all.
        ASSERT_TRUE(
            db().execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) "
                         "VALUES (?1, 'move', 'a', 'b', 'c', 1, '[]', 1)",
                         id));
    }
    // An explicit null has to behave like a limit that was left out.
    for (const std::string args : {"{}", R"({"limit":null})"}) {
        SCOPED_TRACE(args);
        const std::string reply = run("list_sessions", args);
        ASSERT_THAT(reply, StartsWith("ok "));
        // Drops the "ok " in front of the JSON.
        const auto listed = parse_json(reply.substr(3)).value();
        ASSERT_EQ(listed.size(), 100u);
        EXPECT_EQ(listed.front()["id"], "s100");
        EXPECT_EQ(listed.back()["id"], "s001");
    }
    EXPECT_EQ(run("list_sessions", R"({"limit":0})"), "ok []");
    // 5.0 is refused even though its value is whole, and with a different message from the one for
    // a string.
    EXPECT_EQ(run("list_sessions", R"({"limit":5.0})"), "error “limit” should be a whole number.");
    EXPECT_EQ(run("list_sessions", R"({"limit":"5"})"), "error “limit” should be a number.");
}

TEST_F(HistoryCommands, SessionActionsListsEveryKindInRecordedOrderAndNothingForAnUnknownSession) {
    // The first action leaves out reverted_at and note, the second sets both, so the reply shows
    // each field as null and with a value. In a fresh store the two rows get the ids 1 and 2 that
    // the reply is compared with.
    ASSERT_TRUE(db().exec(
        "INSERT INTO sessions (id, kind, label, started_at) VALUES ('s', 'trash', 'Cleared', 1);"
        "INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) "
        "VALUES ('s', 'trash', '/h/a', '/h/.local/share/Trash/files/a', 'Cache', 3, '[]', 7);"
        "INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, reverted_at, note) "
        "VALUES ('s', 'move', '/h/b', '/h/D/b', 'Invoice', 3, '[]', 8, 9, 'n');"));
    EXPECT_EQ(run("session_actions", R"({"id":"s"})"),
              "ok "
              R"([{"id":1,"sessionId":"s","proposalId":null,"kind":"trash","src":"/h/a",)"
              R"("dst":"/h/.local/share/Trash/files/a","category":"Cache","at":7,"revertedAt":null,"reasons":[],)"
              R"("confidence":null,"note":null},)"
              R"({"id":2,"sessionId":"s","proposalId":null,"kind":"move","src":"/h/b","dst":"/h/D/b",)"
              R"("category":"Invoice","at":8,"revertedAt":9,"reasons":[],"confidence":null,"note":"n"}])");
    // An unknown session is answered with an empty list, not an error; only a missing id is an
    // error.
    EXPECT_EQ(run("session_actions", R"({"id":"nobody"})"), "ok []");
    EXPECT_THAT(run("session_actions", "{}"), HasSubstr("missing required key id"));
}

}  // namespace
}  // namespace vantoli
