/*
 * Checks how sessions and their actions are written to the store and read back, and which parts of
 * them go out as JSON. Actions are recorded under a session and then loaded by its id, taking
 * their reasons and confidence from the proposal they name. The tests therefore store proposals
 * first, and damage or leave out some of them to see what the loaded action falls back to. Raw SQL
 * is used to look at the columns themselves and to set states that the recording calls are not
 * asked for here.
 */
#include "engine/sessions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "base/time.h"
#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::StoreTest;

// Wraps recording and loading so that a failure is reported with its full error while the test
// goes on with a plain value.
class History : public StoreTest {
protected:
    // Gives the new row's id, or -1 after a failure, so later checks against that id fail too
    // instead of reading an empty result.
    int64_t record(const ActionToRecord& action) {
        auto id = record_action(db(), action);
        EXPECT_TRUE(id) << id.error().full();
        return id ? *id : -1;
    }

    // A failed load gives an empty list as well as a recorded failure, so callers assert the size
    // before they index.
    std::vector<Action> actions_of(const std::string& session) {
        auto actions = load_session_actions(db(), session);
        EXPECT_TRUE(actions) << actions.error().full();
        return actions ? *actions : std::vector<Action>{};
    }
};

// Two sessions with the same kind and label must still get ids of their own. An id is 36
// characters in lower case, the length of a UUID written with hyphens.
TEST_F(History, SessionsAreDistinctRowsStampedNow) {
    const int64_t before = unix_now();
    auto first = create_session(db(), SESSION_AUTO, "Organized automatically");
    auto second = create_session(db(), SESSION_AUTO, "Organized automatically");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(*first, to_lower(*first));
    EXPECT_EQ(column("SELECT kind || '|' || label FROM sessions WHERE id = ?1", *first),
              std::vector<std::string>{"auto|Organized automatically"});
    // The start time is held between two clock readings, one from before the sessions were made
    // and one from now, since the exact second cannot be known.
    EXPECT_GE(count("SELECT started_at FROM sessions WHERE id = ?1", *second), before);
    EXPECT_LE(count("SELECT started_at FROM sessions WHERE id = ?1", *second), unix_now());
}

// Four actions go into one session, each with a different link to a proposal: an intact one, none,
// one with unreadable reasons, and one that does not exist. All four must load, in the order they
// were recorded.
TEST_F(History, ActionsReadBackInRecordingOrderWithTheirProposal) {
    const std::string session = *create_session(db(), SESSION_REVIEW, "Approved");
    const std::string other = *create_session(db(), SESSION_REVIEW, "Other");
    const Proposal proposal = stored_proposal("/h/Downloads/a.pdf", "/h/Documents/Invoices/2025",
                                              [](Proposal& p) { p.reasons = {"Invoice from Acme"}; });
    const Proposal broken = stored_proposal("/h/Downloads/b.pdf", "/h/X");
    // Written by SQL because the reasons of a Proposal are a list of strings, which cannot hold
    // text that is not JSON.
    exec("UPDATE proposals SET reasons = 'not json' WHERE id = '" + broken.id + "'");

    const int64_t moved = record({.session_id = session,
                                  .proposal_id = proposal.id,
                                  .kind = std::string(ACTION_MOVE_RENAME),
                                  .src = proposal.src,
                                  .dst = "/h/Documents/Invoices/2025/Acme (2).pdf",
                                  .category = "Invoice",
                                  .size = 4,
                                  .created_dirs = {"/h/Documents/Invoices", "/h/Documents/Invoices/2025"},
                                  .note = "Renamed to “Acme (2).pdf” because “Acme.pdf” already existed there"});
    // Recorded between the others under another session, so a load that ignored the session would
    // return five actions and shift the rest.
    record({.session_id = other, .kind = "move", .src = "/o", .dst = "/p", .category = "File"});
    const int64_t trashed = record(
        {.session_id = session, .kind = std::string(ACTION_TRASH), .src = "/h/big.iso", .dst = "", .category = "File"});
    record({.session_id = session,
            .proposal_id = broken.id,
            .kind = "move",
            .src = broken.src,
            .dst = "/h/X/b.pdf",
            .category = "Invoice"});
    // The insert is accepted although no such proposal is stored, so an action can outlive the
    // proposal it came from.
    record({.session_id = session,
            .proposal_id = "deleted-proposal",
            .kind = "move",
            .src = "/h/c",
            .dst = "/h/d",
            .category = "File"});

    // The folders made for a move are kept as a JSON list with the outer one first. An action that
    // made none stores an empty list, not NULL.
    EXPECT_EQ(column("SELECT created_dirs FROM actions WHERE id = ?1", moved),
              std::vector<std::string>{R"(["/h/Documents/Invoices","/h/Documents/Invoices/2025"])"});
    EXPECT_EQ(column("SELECT created_dirs FROM actions WHERE id = ?1", trashed), std::vector<std::string>{"[]"});

    const auto actions = actions_of(session);
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].id, moved);
    EXPECT_EQ(actions[0].reasons, std::vector<std::string>{"Invoice from Acme"});
    EXPECT_EQ(actions[0].confidence, 80);
    EXPECT_EQ(actions[0].reverted_at, std::nullopt);
    EXPECT_LT(actions[0].id, actions[1].id);

    // The conversion writes missing values as null and keeps the empty destination as an empty
    // string. The size and the created folders are not sent.
    OrderedJson trash = actions[1];
    EXPECT_EQ(dump_json(trash), fmt::format(R"({{"id":{},"sessionId":"{}","proposalId":null,"kind":"trash",)"
                                            R"("src":"/h/big.iso","dst":"","category":"File","at":{},)"
                                            R"("revertedAt":null,"reasons":[],"confidence":null,"note":null}})",
                                            trashed, session, actions[1].at));
    // Unreadable reasons cost only the reasons: the confidence of 80 comes from the same proposal
    // and survives. With the proposal gone, both are lost.
    EXPECT_TRUE(actions[2].reasons.empty()) << "reasons that do not parse";
    EXPECT_EQ(actions[2].confidence, 80);
    EXPECT_TRUE(actions[3].reasons.empty()) << "a proposal that is gone";
    EXPECT_EQ(actions[3].confidence, std::nullopt);

    // Sets the undone mark directly, so that the loaded field can be compared with a known number.
    exec("UPDATE actions SET reverted_at = 1234 WHERE id = " + std::to_string(moved));
    OrderedJson undone = actions_of(session)[0];
    EXPECT_EQ(undone["revertedAt"], 1234);
    EXPECT_EQ(undone["note"], "Renamed to “Acme (2).pdf” because “Acme.pdf” already existed there");
    std::vector<std::string> keys;
    for (const auto& item : undone.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "proposalId", "kind", "src", "dst", "category", "at",
                                              "revertedAt", "reasons", "confidence", "note"}));

    // An unknown session is an empty list and not an error; the helper would have recorded a
    // failure otherwise.
    EXPECT_TRUE(actions_of("no-such-session").empty());
}

// The restored paths are filled in here but must not appear in the JSON, nor must the index. A
// count of zero is still sent, as cleanup shows.
TEST_F(History, UndoResultSendsOnlyCountsAndFailures) {
    UndoResult result{.restored = 2,
                      .failed = {{"a.pdf", "It was moved or deleted since — nothing to restore"}},
                      .restored_paths = {"/h/a.pdf", "/h/b.pdf"},
                      .restored_index = {},
                      .review = 1,
                      .cleanup = 0,
                      .untouched = 1};
    OrderedJson json = result;
    EXPECT_EQ(
        dump_json(json),
        R"({"restored":2,"failed":[{"name":"a.pdf","reason":"It was moved or deleted since — nothing to restore"}],)"
        R"("review":1,"cleanup":0,"untouched":1})");
}

}  // namespace
}  // namespace vantoli
