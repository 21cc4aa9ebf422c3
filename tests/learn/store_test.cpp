/*
 * Fills the learning tables with plain SQL and checks what the load functions make of them: order,
 * grouping, filtering and failure. Rows are written by the fixture's helpers, not by the store's
 * own writers, so a test can choose ids, times and even wrongly typed values. Results are mostly
 * compared as whole containers, which catches a missing, extra or misplaced row at once. One test
 * needs no rows and checks the JSON text of the records instead.
 */
#include "learn/store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {

// Found by the test macros through the record's namespace.
inline void PrintTo(const Preference& p, std::ostream* out) {
    *out << "{" << p.id << " " << p.key << " -> " << p.dest << " hits " << p.hits << " at " << p.updated_at
         << (p.confirmed ? " confirmed" : "") << "}";
}

namespace {

class StoreTest : public testing::DatabaseHome {
protected:
    // Binds args to ?1, ?2 and so on. The assertion needs a void function and leaves only this
    // helper: after a failed statement the failure is recorded, but the calling test runs on.
    template <class... Args>
    void run(std::string_view sql, const Args&... args) {
        auto done = db().execute(sql, args...);
        ASSERT_TRUE(done) << sql << ": " << done.error().full();
    }
    // Neither the id nor the confirmed flag is set here. Ids are given by the database in insert
    // order, and the flag comes from a matching row in confirmed_destinations.
    void preference(std::string_view key, std::string_view dest, int64_t hits, int64_t updated_at) {
        run("INSERT INTO preferences (key, dest, hits, updated_at) VALUES (?1, ?2, ?3, ?4)", key, dest, hits,
            updated_at);
    }
    // The time is 1 for all rows, so nothing but the id tells older feedback from newer. That id
    // is returned for use as a checkpoint.
    int64_t feedback(std::string_view kind, std::string_view key, std::string_view dest) {
        run("INSERT INTO feedback (proposal_id, kind, key, dest, at) VALUES (NULL, ?1, ?2, ?3, 1)", kind, key, dest);
        return db().last_insert_rowid();
    }
};

// A table without rows is a successful read with an empty container, not an error.
TEST_F(StoreTest, EmptyTablesGiveEmptyAnswers) {
    // Opening seeds learning examples only; none of the read tables has rows.
    EXPECT_EQ(load_preferences(db()).value(), std::vector<Preference>{});
    EXPECT_TRUE(load_rules(db()).value().empty());
    EXPECT_TRUE(load_habits(db()).value().empty());
    EXPECT_TRUE(load_never_keys(db()).value().empty());
    EXPECT_TRUE(load_approval_counts(db()).value().empty());
    EXPECT_TRUE(load_negative_feedback_counts(db()).value().empty());
}

TEST_F(StoreTest, PreferencesComeByHitsThenNewestAndConfirmedOnlyForTheExactPair) {
    // The ids in the expected list follow from the order of these four inserts, 1 to 4, so moving
    // a line means changing the ids.
    preference("invoice|acme", "/h/Old", 2, 100);
    preference("invoice|acme", "/h/New", 2, 200);
    preference("invoice|", "/h/Invoices", 7, 50);  // a key without a vendor ends with the bar
    preference("receipt|shop", "/h/Receipts", 1, 300);
    // This pair shares its key with two preferences but its destination with neither. If the key
    // alone were matched, ids 1 and 2 would come back as confirmed.
    run("INSERT INTO confirmed_destinations (key, dest) VALUES ('invoice|acme', '/h/Elsewhere')");
    run("INSERT INTO confirmed_destinations (key, dest) VALUES ('invoice|', '/h/Invoices')");

    auto loaded = load_preferences(db());
    ASSERT_TRUE(loaded) << loaded.error().full();
    // Seven hits come first, then the two rows with 2 hits, where time 200 goes before 100, and
    // last the row with 1 hit, although it is the newest of all.
    const std::vector<Preference> expected = {
        {3, "invoice|", "/h/Invoices", 7, 50, true},
        {2, "invoice|acme", "/h/New", 2, 200, false},
        {1, "invoice|acme", "/h/Old", 2, 100, false},
        {4, "receipt|shop", "/h/Receipts", 1, 300, false},
    };
    EXPECT_EQ(*loaded, expected);
}

// The comparison is on the dumped text, so a reordered or renamed member fails even when the
// values are right. Names differ from the columns: updated_at is written as updatedAt.
TEST_F(StoreTest, RecordsTravelAsJsonInTheirMemberOrder) {
    EXPECT_EQ(dump_json(OrderedJson(Preference{7, "invoice|", "/h/Invoices", 3, 1700000000, true})),
              R"({"id":7,"key":"invoice|","dest":"/h/Invoices","hits":3,"updatedAt":1700000000,"confirmed":true})");
    EXPECT_EQ(dump_json(OrderedJson(Rule{2, "Anything Acme goes to Clients/Acme", "acme", "/h/Clients/Acme", 99})),
              R"({"id":2,"text":"Anything Acme goes to Clients/Acme","keyword":"acme","dest":"/h/Clients/Acme",)"
              R"("createdAt":99})");
}

// Ids and times run against each other: rule 5 is inserted first and has the earlier time, yet
// rule 2 must lead. The keys are chosen so that insert order and alphabetical order both give a
// wrong list; the never keys at times 2, 3 and 1 must come as m, z, a.
TEST_F(StoreTest, RulesByIdAndKeysByCreationTime) {
    run("INSERT INTO rules (id, text, keyword, dest, created_at) VALUES (5, 'b', 'beta', '/h/B', 1)");
    run("INSERT INTO rules (id, text, keyword, dest, created_at) VALUES (2, 'a', 'acme', '/h/A', 9)");
    run("INSERT INTO habits (key, created_at) VALUES ('late|', 30), ('early|', 10), ('middle|x', 20)");
    run("INSERT INTO never (key, created_at) VALUES ('z|', 2), ('a|', 3), ('m|', 1)");

    const std::vector<Rule> rules = {{2, "a", "acme", "/h/A", 9}, {5, "b", "beta", "/h/B", 1}};
    EXPECT_EQ(load_rules(db()).value(), rules);
    EXPECT_EQ(load_habits(db()).value(), (std::vector<std::string>{"early|", "middle|x", "late|"}));
    EXPECT_EQ(load_never_keys(db()).value(), (std::vector<std::string>{"m|", "z|", "a|"}));
}

TEST_F(StoreTest, ApprovalsCountOnlyApproveRows) {
    feedback("approve", "invoice|", "/h/A");
    feedback("approve", "invoice|", "/h/A");
    feedback("approve", "invoice|", "/h/B");
    feedback("correct", "invoice|", "/h/C");
    feedback("reject", "invoice|", "/h/A");

    // Counts are kept per pair of key and destination. /h/C has no approve row and so has no entry
    // at all, not one with zero.
    const KeyDestCounts expected = {{{"invoice|", "/h/A"}, 2}, {{"invoice|", "/h/B"}, 1}};
    EXPECT_EQ(load_approval_counts(db()).value(), expected);
}

TEST_F(StoreTest, NegativeFeedbackCountsOnlyAboveThePairsCheckpoint) {
    const int64_t before = feedback("reject", "k|", "/h/A");
    feedback("undo_one", "k|", "/h/A");
    const int64_t checkpoint = feedback("correct_away", "k|", "/h/A");
    const int64_t after = feedback("reject", "k|", "/h/A");
    // Another destination of the same key has no checkpoint: everything counts.
    feedback("reject", "k|", "/h/B");
    feedback("correct_away", "k|", "/h/B");
    // Neither a correction towards a folder nor a whole-session undo is negative.
    feedback("correct", "k|", "/h/C");
    feedback("undo", "k|", "/h/C");
    feedback("approve", "k|", "/h/C");

    // The pair with /h/A has two reject rows, one undo_one and one correct_away, which makes 4.
    // The three /h/C rows are of other kinds, so that pair is missing from the result.
    KeyDestCounts expected = {{{"k|", "/h/A"}, 4}, {{"k|", "/h/B"}, 2}};
    EXPECT_EQ(load_negative_feedback_counts(db()).value(), expected);

    // Confirming the pair later: rows up to and including the checkpoint id
    // stop counting, the one above it still counts.
    run("INSERT INTO learning_checkpoints (key, dest, feedback_id) VALUES ('k|', '/h/A', ?1)", checkpoint);
    // Of the four /h/A rows the first three have ids up to the checkpoint, which leaves the last
    // reject. The count for /h/B stays at 2 because the checkpoint belongs to another pair.
    expected[{"k|", "/h/A"}] = 1;
    EXPECT_EQ(load_negative_feedback_counts(db()).value(), expected);
    // The counts above rest on ids growing with each insert; these two checks show that they did.
    EXPECT_GT(after, checkpoint);
    EXPECT_LT(before, checkpoint);

    // No WHERE is needed, as the table holds a single checkpoint. It now covers the newest /h/A
    // row, so the pair disappears from the map rather than staying with a count of 0.
    run("UPDATE learning_checkpoints SET feedback_id = ?1", after);
    expected.erase({"k|", "/h/A"});
    EXPECT_EQ(load_negative_feedback_counts(db()).value(), expected);
}

TEST_F(StoreTest, AnUnreadableRowFailsTheWholeRead) {
    struct Case {
        const char* name;
        const char* insert;
        // The load functions return different result types, so each lambda reduces its own to a
        // plain yes or no that one table can hold.
        std::function<bool(Database&)> read_fails;
    };
    // SQLite keeps a blob as a blob and the text 'many' as text, whatever the column is declared
    // as, so the wrong type is still there when the row is read.
    const Case cases[] = {
        {"hits stored as text", "INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('k|', '/d', 'many', 1)",
         [](Database& db) { return !load_preferences(db).has_value(); }},
        {"rule keyword a blob", "INSERT INTO rules (text, keyword, dest, created_at) VALUES ('t', X'00', '/d', 1)",
         [](Database& db) { return !load_rules(db).has_value(); }},
        {"habit key NULL", "INSERT INTO habits (key, created_at) VALUES (NULL, 1)",
         [](Database& db) { return !load_habits(db).has_value(); }},
        {"never key a blob", "INSERT INTO never (key, created_at) VALUES (X'41', 1)",
         [](Database& db) { return !load_never_keys(db).has_value(); }},
        {"approval dest a blob", "INSERT INTO feedback (kind, key, dest, at) VALUES ('approve', 'k|', X'2F', 1)",
         [](Database& db) { return !load_approval_counts(db).has_value(); }},
        {"negative key a blob", "INSERT INTO feedback (kind, key, dest, at) VALUES ('reject', X'6B', '/d', 1)",
         [](Database& db) { return !load_negative_feedback_counts(db).has_value(); }},
    };
    // A good row first: the reader must not answer it alone.
    preference("a|", "/a", 9, 1);
    run("INSERT INTO rules (text, keyword, dest, created_at) VALUES ('ok', 'ok', '/ok', 0)");
    run("INSERT INTO habits (key, created_at) VALUES ('a|', 0)");
    run("INSERT INTO never (key, created_at) VALUES ('a|', 0)");
    feedback("approve", "a|", "/a");
    feedback("reject", "a|", "/a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bad rows stay in the database for the later cases. They do not disturb one another
        // because each goes to another table or, in feedback, has another kind.
        run(c.insert);
        EXPECT_TRUE(c.read_fails(db()));
    }
}

}  // namespace
}  // namespace vantoli
