// The commands on what was learned: preferences and approvals, confirming a
// destination, forgetting, habits, never-move keys, patterns and rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "learn/habits.h"
#include "learn/learn_fixture.h"
#include "learn/patterns.h"
#include "learn/preferences.h"
#include "learn/rule_sentence.h"
#include "learn/store.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Several SQL strings below spell this key out, so a change here has to be made there too.
constexpr const char* INVOICE_KEY = "invoice|acme";

// Adds real folders and hand-written feedback to the fixture. Tests write rows directly to reach a
// state quickly, then check it through the commands or by reading the tables. Each test gets a
// fixture of its own, so no rows carry over.
class Learned : public testing::LearnCommands {
protected:
    // Creates the folder as well as naming it, since confirmations and pattern offers depend on
    // the destination being there. The absolute path returned is also the exact string that
    // examples and confirmations are matched by.
    std::string folder(const std::string& relative) {
        const fs::path path = home() / relative;
        fs::create_directories(path);
        return path.string();
    }
    // Inserts `times` separate rows, each counting once. The values are pasted into the SQL, so
    // none may contain a single quote. All rows carry the same time; what tells earlier from later
    // is the row id, which checkpoints refer to.
    void feedback(const std::string& kind, const std::string& key, const std::string& dest, int times = 1) {
        for (int i = 0; i < times; ++i)
            sql("INSERT INTO feedback (proposal_id, kind, key, dest, at) VALUES (NULL, '" + kind + "', '" + key +
                "', '" + dest + "', 1)");
    }
    // Reads the counts straight from the store while holding the database lock, which is released
    // on return. A failed load fails the test and gives an empty map, so the error result is not
    // dereferenced.
    KeyDestCounts negative_counts() {
        auto db = m_state->lock_db();
        auto counts = load_negative_feedback_counts(*db);
        EXPECT_TRUE(counts) << counts.error().full();
        return counts ? *counts : KeyDestCounts{};
    }
};

// The row with 5 hits leads although it is the oldest; the two with 2 hits are then ordered by
// time, 20 before 10.
TEST_F(Learned, PreferencesComeMostHitsFirstAndNewerFirstWithOnlyTheExactPairConfirmed) {
    // With nothing learned, the answers are an empty array and an empty object, not null.
    EXPECT_EQ(ok("preferences"), OrderedJson::array());
    EXPECT_EQ(ok("approval_counts"), OrderedJson::object());
    sql("INSERT INTO preferences (id, key, dest, hits, updated_at) VALUES (1, 'invoice|acme', '/h/A', 2, 10),"
        " (2, 'invoice|acme', '/h/B', 2, 20), (3, 'receipt|', '/h/R', 5, 1);"
        "INSERT INTO confirmed_destinations (key, dest) VALUES ('invoice|acme', '/h/A')");
    // Both invoice rows share a key, but only the one for /h/A is marked confirmed.
    EXPECT_EQ(ok("preferences"), OrderedJson::parse(R"([
        {"id":3,"key":"receipt|","dest":"/h/R","hits":5,"updatedAt":1,"confirmed":false},
        {"id":2,"key":"invoice|acme","dest":"/h/B","hits":2,"updatedAt":20,"confirmed":false},
        {"id":1,"key":"invoice|acme","dest":"/h/A","hits":2,"updatedAt":10,"confirmed":true}])"));

    // Approvals count per key whatever the destination; other kinds do not count.
    feedback("approve", INVOICE_KEY, "/h/A");
    feedback("approve", INVOICE_KEY, "/h/B");
    feedback("approve", INVOICE_KEY, "/h/C");
    feedback("approve", "receipt|", "/h/R");
    // None of these kinds is an approval, so "photo|" is left out of the answer altogether and not
    // listed with 0. The three invoice approvals, each for another folder, add up to 3.
    for (const char* kind : {"correct", "correct_away", "reject", "undo_one", "undo"}) feedback(kind, "photo|", "/h/P");
    // The members come in no particular order.
    EXPECT_EQ(nlohmann::json::parse(ok("approval_counts").dump()),
              nlohmann::json::parse(R"({"invoice|acme":3,"receipt|":1})"));
}

// By number of files, the file and the missing folder lead with 5 each, then W, X, Y and Z follow
// with 4. Three and Fifth have 3, enough files but too low a rank, and Two has only 2.
TEST_F(Learned, ConfirmingNeedsAnExistingFolderWithThreeDifferentFilesAmongTheKeysLeadingFour) {
    const std::string two = folder("Documents/Two");
    const std::string three = folder("Documents/Three");
    const std::string fifth = folder("Documents/Fifth");
    // A path that exists but is no folder, to set that case apart from a missing path.
    testing::write_file(home() / "Documents/file.pdf", "x");
    file_examples(INVOICE_KEY, two, 2);
    file_examples(INVOICE_KEY, three, 3);
    for (const char* other : {"Documents/W", "Documents/X", "Documents/Y", "Documents/Z"})
        file_examples(INVOICE_KEY, folder(other), 4);
    file_examples(INVOICE_KEY, fifth, 3, "g");
    // With 5 examples each, these two have files and rank enough, so only the check for a folder
    // can refuse them.
    file_examples(INVOICE_KEY, (home() / "Documents/file.pdf").string(), 5);
    file_examples(INVOICE_KEY, (home() / "Documents/Missing").string(), 5);

    struct Case {
        const char* name;
        std::string dest;
        std::string_view error;
    };
    // The last two cases name a folder that exists, but examples are matched by the exact string.
    // "documents/w" and "Documents/W/" therefore have no examples of their own, although
    // "Documents/W" has 4.
    const std::vector<Case> refused{
        {"two files", two, CONFIRM_TOO_FEW_FILES},
        {"ranked below the leading four", three, CONFIRM_TOO_FEW_FILES},
        {"a file, however many examples", (home() / "Documents/file.pdf").string(), CONFIRM_NOT_A_FOLDER},
        {"a folder that does not exist", (home() / "Documents/Missing").string(), CONFIRM_NOT_A_FOLDER},
        {"another letter case", folder("documents/w"), CONFIRM_TOO_FEW_FILES},
        {"a trailing separator", (home() / "Documents/W").string() + "/", CONFIRM_TOO_FEW_FILES},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto answer = call("confirm_destination", {{"key", INVOICE_KEY}, {"dest", c.dest}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, c.error);
    }
    // A refusal must leave no trace in any of the three tables that a confirmation writes.
    EXPECT_THAT(column("SELECT dest FROM confirmed_destinations"), IsEmpty());
    EXPECT_THAT(column("SELECT key FROM preferences"), IsEmpty());
    EXPECT_THAT(column("SELECT key FROM learning_checkpoints"), IsEmpty());

    // Once the missing folder and the file are gone from the ranking, the
    // folder with three files leads enough to be confirmed.
    sql("DELETE FROM learning_examples WHERE dest LIKE '%file.pdf' OR dest LIKE '%Missing'"
        " OR dest LIKE '%/W' OR dest LIKE '%/X'");
    // Y and Z now lead with 4 files each, and Fifth and Three tie at 3, so Three is among the
    // first four whichever way the tie falls.
    EXPECT_EQ(ok("confirm_destination", {{"key", INVOICE_KEY}, {"dest", three}}), nullptr);
    EXPECT_THAT(column("SELECT dest FROM confirmed_destinations"), ElementsAre(three));
}

// The three folders start from different hits: A has no preference row, B has 7 and C has 1. Each
// has the three files that a confirmation requires.
TEST_F(Learned, ConfirmingLiftsHitsToThreeAndMovesTheCheckpointSoEarlierDismissalsStopCounting) {
    const std::string a = folder("Documents/Invoices A");
    const std::string b = folder("Documents/Invoices B");
    const std::string c = folder("Documents/Invoices C");
    file_examples(INVOICE_KEY, a, 3);
    file_examples(INVOICE_KEY, b, 3, "b");
    file_examples(INVOICE_KEY, c, 3, "c");
    sql("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('invoice|acme', '" + b +
        "', 7, 1), "
        "('invoice|acme', '" +
        c + "', 1, 1)");

    // An empty feedback table puts the checkpoint at 0.
    ok("confirm_destination", {{"key", INVOICE_KEY}, {"dest", a}});
    // `column` gives values as text, hence the quoted number.
    EXPECT_THAT(column("SELECT feedback_id FROM learning_checkpoints"), ElementsAre("0"));

    // Dismissals of a confirmed pair count only after its checkpoint.
    feedback("reject", INVOICE_KEY, a, 2);
    feedback("undo_one", INVOICE_KEY, a);
    feedback("correct", INVOICE_KEY, a);  // neither an approval nor a dismissal
    // Two rejects and one undo_one make 3; the correct row adds nothing to the count.
    EXPECT_EQ(negative_counts().at({INVOICE_KEY, a}), 3);
    // Confirming the same pair again is allowed and moves its checkpoint up to the newest feedback
    // row.
    ok("confirm_destination", {{"key", INVOICE_KEY}, {"dest", a}});
    // A pair without counted dismissals is absent from the map, not present with 0.
    EXPECT_FALSE(negative_counts().contains({INVOICE_KEY, a}));
    // The checkpoint is the highest feedback id of whatever kind: two rejects, one undo_one and
    // one correct make 4.
    EXPECT_THAT(column("SELECT feedback_id FROM learning_checkpoints"), ElementsAre("4"));
    feedback("correct_away", INVOICE_KEY, a);
    // The correct_away row has id 5, past the checkpoint at 4, so it alone counts.
    EXPECT_EQ(negative_counts().at({INVOICE_KEY, a}), 1);

    // Another destination replaces the confirmation; hits never go down.
    ok("confirm_destination", {{"key", INVOICE_KEY}, {"dest", b}});
    ok("confirm_destination", {{"key", INVOICE_KEY}, {"dest", c}});
    // A key has one confirmed destination at a time, so confirming B and then C leaves only C.
    EXPECT_THAT(column("SELECT dest FROM confirmed_destinations"), ElementsAre(c));
    // A was created with 3, B kept its 7 and C rose from 1 to 3. A and B keep their hits although
    // they are no longer confirmed.
    EXPECT_THAT(column("SELECT dest || ' ' || hits FROM preferences ORDER BY dest"),
                ElementsAre(a + " 3", b + " 7", c + " 3"));
    const auto listed = ok("preferences");
    for (const auto& preference : listed) EXPECT_EQ(preference["confirmed"], preference["dest"] == c);
}

// In SQLite, RAISE(ABORT) undoes only the statement that failed and leaves the transaction open.
// The confirmation and the preference are gone only if the command itself rolls back.
TEST_F(Learned, ConfirmingIsOneTransaction) {
    const std::string a = folder("Documents/A");
    file_examples(INVOICE_KEY, a, 3);
    // The checkpoint write fails, so the confirmation and the hits go too.
    sql("CREATE TRIGGER no_checkpoints BEFORE INSERT ON learning_checkpoints BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    const auto answer = call("confirm_destination", {{"key", INVOICE_KEY}, {"dest", a}});
    EXPECT_FALSE(answer.ok);
    // The trigger's own message has to reach the caller in the error text.
    EXPECT_THAT(answer.error, ::testing::HasSubstr("refused"));
    EXPECT_THAT(column("SELECT dest FROM confirmed_destinations"), IsEmpty());
    EXPECT_THAT(column("SELECT dest FROM preferences"), IsEmpty());
    // The connection is usable again afterwards.
    sql("DROP TRIGGER no_checkpoints");
    ok("confirm_destination", {{"key", INVOICE_KEY}, {"dest", a}});
}

TEST_F(Learned, DeletingAPreferenceTakesItsOwnConfirmationOnlyAndResetKeepsRulesAndFolderChoices) {
    sql("INSERT INTO preferences (id, key, dest, hits, updated_at) VALUES (1, 'k|', '/A', 1, 1), (2, 'k|', '/B', 3, 1);"
        "INSERT INTO confirmed_destinations (key, dest) VALUES ('k|', '/B')");
    // This row shares its key with the confirmed one but has another destination, so the
    // confirmation of /B must survive.
    ok("delete_preference", {{"id", 1}});
    // Deleting an id that does not exist succeeds and changes nothing.
    ok("delete_preference", {{"id", 99}});
    EXPECT_THAT(column("SELECT dest FROM confirmed_destinations"), ElementsAre("/B"));
    ok("delete_preference", {{"id", 2}});
    EXPECT_THAT(column("SELECT dest FROM confirmed_destinations"), IsEmpty());
    // The id has to be a JSON number; the same digits as a string are refused.
    EXPECT_FALSE(call("delete_preference", {{"id", "2"}}).ok);

    // Puts one row into every table checked below, so that a count of 0 shows a deletion and a
    // count of 1 shows a row that was kept.
    sql("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('k|', '/A', 1, 1);"
        "INSERT INTO feedback (kind, key, dest, at) VALUES ('approve', 'k|', '/A', 1);"
        "INSERT INTO learning_examples VALUES ('k|', '/A', '/s', 's');"
        "INSERT INTO learning_checkpoints VALUES ('k|', '/A', 1);"
        "INSERT INTO confirmed_destinations VALUES ('k|', '/A');"
        "INSERT INTO habits VALUES ('k|', 1); INSERT INTO never VALUES ('n|', 1);"
        "INSERT INTO pattern_dismissed VALUES ('k|', '/A');"
        "INSERT INTO rules (text, keyword, dest, created_at) VALUES ('t', 'kw', '/R', 1);"
        "INSERT INTO folder_choices VALUES ('/F', 'keep', 1);"
        "INSERT INTO company_dismissed VALUES ('acme')");
    EXPECT_EQ(ok("reset_learning"), nullptr);
    for (const char* table : {"learning_examples", "learning_checkpoints", "confirmed_destinations", "preferences",
                              "feedback", "habits", "never", "pattern_dismissed"}) {
        SCOPED_TRACE(table);
        EXPECT_THAT(column(std::string("SELECT COUNT(*) FROM ") + table), ElementsAre("0"));
    }
    // Dismissed companies outlast a reset too, along with the rules and folder choices.
    for (const char* table : {"rules", "folder_choices", "company_dismissed"}) {
        SCOPED_TRACE(table);
        EXPECT_THAT(column(std::string("SELECT COUNT(*) FROM ") + table), ElementsAre("1"));
    }
    // Asked through the commands as well, so an answer still held outside the tables would show
    // up.
    EXPECT_EQ(ok("preferences"), OrderedJson::array());
    EXPECT_EQ(ok("approval_counts"), OrderedJson::object());
    EXPECT_EQ(ok("habits"), OrderedJson::array());
}

TEST_F(Learned, ForgetIgnoredAnswersWhatTheEngineReleased) {
    LearningEngine engine = recording_engine();
    // Differs from the recording engine's 0, so the answer can only come from this function. The
    // other engine parts keep recording.
    engine.release_held_proposals = [](Database&) -> Result<uint64_t> { return 2; };
    // The engine is moved into the new dispatcher, so it must be complete before this call.
    start(std::move(engine));
    EXPECT_EQ(ok("forget_ignored"), 2);
    LearningEngine failing = recording_engine();
    failing.release_held_proposals = [](Database&) -> Result<uint64_t> { return fail("locked"); };
    start(std::move(failing));
    // The engine's error text comes back unchanged, with nothing put around it.
    EXPECT_EQ(call("forget_ignored").error, "locked");
}

TEST_F(Learned, HabitsKeepTheirFirstTimeAndNeverMoveDropsTheHabitForGood) {
    // Approvals are summed over destinations, so the invoice key has 2. The reject leaves the
    // receipt key with 0, which is still listed once it is a habit.
    sql("INSERT INTO feedback (kind, key, dest, at) VALUES ('approve', 'invoice|acme', '/A', 1), "
        "('approve', 'invoice|acme', '/B', 1), ('reject', 'receipt|', '/R', 1)");
    ok("set_habits", {{"keys", {"receipt|", INVOICE_KEY, "receipt|"}}, {"on", true}});
    // Times set by hand make the order certain; both habits were stored by one call and could
    // share a time.
    sql("UPDATE habits SET created_at = 1 WHERE key = 'receipt|'; UPDATE habits SET created_at = 2 WHERE key <> "
        "'receipt|'");
    // Turning on an existing habit must not renew its time. Otherwise the receipt key would get
    // the present time, far above 2, and fall behind the invoice key.
    ok("set_habits", {{"keys", {"receipt|"}}, {"on", true}});
    EXPECT_EQ(ok("habits"), OrderedJson::parse(R"([{"key":"receipt|","approvals":0},
                                                   {"key":"invoice|acme","approvals":2}])"));
    // Turning off a key that is no habit and passing an empty list both succeed without changing
    // anything.
    ok("set_habits", {{"keys", {"photo|"}}, {"on", false}});
    ok("set_habits", {{"keys", OrderedJson::array()}, {"on", true}});
    EXPECT_EQ(ok("habits").size(), 2u);

    // Never-move: stored once, first time kept, the habit gone and not back.
    ok("set_never", {{"keys", {INVOICE_KEY, INVOICE_KEY}}, {"on", true}, {"dismiss", {"p1", "p2"}}});
    // An old time put in by hand, so that a later call that renewed it would be noticed.
    sql("UPDATE never SET created_at = 1");
    // The call succeeds, but a never-move key is not stored as a habit; the check of the habits
    // table below shows it.
    ok("set_habits", {{"keys", {INVOICE_KEY}}, {"on", true}});
    ok("set_never", {{"keys", {INVOICE_KEY, "photo|"}}, {"on", true}, {"dismiss", OrderedJson::array()}});
    // The invoice key keeps its time of 1. The photo key was stored at the present time, which the
    // test cannot know beforehand, so it is read back as the largest one.
    EXPECT_THAT(column("SELECT key || ' ' || created_at FROM never ORDER BY key"),
                ElementsAre("invoice|acme 1", std::string("photo| ") + column("SELECT MAX(created_at) FROM never")[0]));
    EXPECT_THAT(column("SELECT key FROM habits"), ElementsAre("receipt|"));
    EXPECT_EQ(ok("never_list"), OrderedJson::array({INVOICE_KEY, "photo|"}));

    // Off removes the key and still sets the given proposals aside.
    ok("set_never", {{"keys", {INVOICE_KEY, "absent|"}}, {"on", false}, {"dismiss", {"p3"}}});
    // The key "absent|" was never stored, and removing it is no error.
    EXPECT_EQ(ok("never_list"), OrderedJson::array({"photo|"}));
    // Lifting never-move does not bring back the habit that it dropped.
    EXPECT_THAT(column("SELECT key FROM habits"), ElementsAre("receipt|"));
    // The engine is called once for each set_never that went through, even with no proposals to
    // set aside, which is why the middle entry is empty.
    EXPECT_THAT(m_calls.ignored, ElementsAre(ElementsAre("p1", "p2"), IsEmpty(), ElementsAre("p3")));

    // Without "dismiss" the call is refused before anything changes.
    EXPECT_FALSE(call("set_never", {{"keys", {"photo|"}}, {"on", false}}).ok);
    // The refused call asked to remove this very key, so finding it still listed proves that
    // nothing was changed.
    EXPECT_EQ(ok("never_list"), OrderedJson::array({"photo|"}));
}

// One answer holds at most three offers, so "d|" is left out at first although its three files
// would be enough.
TEST_F(Learned, PatternsOfferDestinationsWithThreeFilesMostFilesFirstThenByKey) {
    const std::string a = folder("Documents/A");
    const std::string b = folder("Documents/B");
    const std::string c = folder("Documents/C");
    const std::string d = folder("Documents/D");
    EXPECT_EQ(ok("patterns"), OrderedJson::array());

    // (b, 5), (a, 5), (c, 4), (d, 3): the first three by files, then key.
    for (const auto& [key, dest, files] : std::vector<std::tuple<std::string, std::string, int>>{
             {"b|", b, 5}, {"a|", a, 5}, {"c|", c, 4}, {"d|", d, 3}}) {
        file_examples(key, dest, files);
        // One approval makes the key eligible; examples alone offer nothing.
        feedback("approve", key, dest);
    }
    // "approvals" carries the number of files, 5 or 4, and not the single approval recorded for
    // each key. "examples" stops at three names. The key "a|" comes before "b|" although it was
    // stored later.
    EXPECT_EQ(ok("patterns"), OrderedJson::parse(R"([
        {"key":"a|","dest":")" + a + R"(","approvals":5,"examples":["f1.pdf","f2.pdf","f3.pdf"]},
        {"key":"b|","dest":")" + b + R"(","approvals":5,"examples":["f1.pdf","f2.pdf","f3.pdf"]},
        {"key":"c|","dest":")" + c + R"(","approvals":4,"examples":["f1.pdf","f2.pdf","f3.pdf"]}])"));

    // Setting aside, a habit, a never-move key or any confirmation removes
    // a key's offers; a deleted folder removes its own.
    ok("dismiss_pattern", {{"key", "a|"}, {"dest", a}});
    ok("dismiss_pattern", {{"key", "a|"}, {"dest", a}});
    // Setting the same offer aside twice succeeds and stores one row.
    EXPECT_THAT(column("SELECT COUNT(*) FROM pattern_dismissed"), ElementsAre("1"));
    ok("set_habits", {{"keys", {"b|"}}, {"on", true}});
    sql("INSERT INTO never VALUES ('c|', 1)");
    // With the other three gone, "d|" would move up into the answer, so its folder has to be
    // deleted for the list to be empty.
    fs::remove(d);
    EXPECT_EQ(ok("patterns"), OrderedJson::array());
}

// Two limits work together here: the store gives a key's leading four destinations, and the
// command offers three of them.
TEST_F(Learned, APatternNeedsThreeFilesAndOnlyTheKeysLeadingFourDestinationsCount) {
    // The names sort in list order, which settles ties between destinations with equally many
    // files.
    const std::vector<std::string> dests{folder("Documents/P1"), folder("Documents/P2"), folder("Documents/P3"),
                                         folder("Documents/P4"), folder("Documents/P5")};
    // Key with five destinations of 3+ files: B and A tie at 4 (A first);
    // the fifth, with 3 files and the highest name, is never offered.
    sql("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('k|', '/any', 1, 1)");
    // P2 is stored before P1, so the expected order of P1 before P2 cannot come from the order of
    // insertion.
    file_examples("k|", dests[1], 4);
    file_examples("k|", dests[0], 4);
    file_examples("k|", dests[2], 3);
    file_examples("k|", dests[3], 3);
    file_examples("k|", dests[4], 3);
    // Two files are not enough; examples without preference or approval offer nothing.
    file_examples("two|", dests[0], 2);
    // The preference makes this key eligible, leaving its two files as the only reason it is not
    // offered.
    sql("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('two|', '/any', 1, 1)");
    // Nine files are more than any other key has here, yet without a preference or an approval the
    // key stays out.
    file_examples("quiet|", dests[0], 9);

    const auto offered = ok("patterns");
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0]["dest"], dests[0]);
    EXPECT_EQ(offered[1]["dest"], dests[1]);
    EXPECT_EQ(offered[2]["dest"], dests[2]);
    {
        // The inner scope gives the database lock back before the next command, which needs the
        // database too.
        auto db = m_state->lock_db();
        const auto examples = load_destination_examples(*db, "k|");
        ASSERT_TRUE(examples);
        // P5 has as many files as P3 and P4, but its name sorts last, so it is the one cut off.
        ASSERT_EQ(examples->size(), 4u);
        EXPECT_EQ(examples->back().dest, dests[3]);
    }
    // Deleting an offered folder lets the next destination take its place.
    fs::remove(dests[1]);
    const auto next = ok("patterns");
    // Without P2, the remaining P1, P3 and P4 fill the three places.
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[2]["dest"], dests[3]);
}

TEST_F(Learned, RulesAreAddedFromASentenceListedAndDeleted) {
    // Only this folder is created. The second rule names ~/Taxes, which does not exist, and is
    // accepted all the same.
    folder("Clients/Acme");
    // The spaces around the sentence are trimmed from the stored text, and a relative folder is
    // taken from home.
    const auto rule = ok("add_rule", {{"text", "  Anything related to Acme goes inside my Clients/Acme folder  "}});
    EXPECT_EQ(rule["text"], "Anything related to Acme goes inside my Clients/Acme folder");
    EXPECT_EQ(rule["keyword"], "Acme");
    EXPECT_EQ(rule["dest"], (home() / "Clients/Acme").string());
    const auto second = ok("add_rule", {{"text", "Put “tax files” into ~/Taxes"}});
    // A leading ~ stands for the home folder and is stored written out.
    EXPECT_EQ(second["dest"], (home() / "Taxes").string());
    // Rules are listed in the order they were added, and add_rule answers with the same object
    // that the list shows later.
    EXPECT_EQ(ok("rules"), OrderedJson::array({rule, second}));

    // A refusal is answered as it is and stores nothing, with the model
    // switched on or off.
    for (bool use_ai : {false, true}) {
        // The settings lock lasts only for this statement, so it is free again when the calls
        // below run.
        m_state->lock_settings()->use_ai = use_ai;
        EXPECT_EQ(call("add_rule", {{"text", "Please sort my files"}}).error, RULE_SENTENCE_NOT_UNDERSTOOD);
        EXPECT_EQ(call("add_rule", {{"text", "x goes into Misc"}}).error, RULE_KEYWORD_TOO_SHORT);
    }
    // Rules apply by themselves later, so none may send files out of home.
    EXPECT_EQ(call("add_rule", {{"text", "Invoices go into /etc/cron.d"}}).error, RULE_DEST_OUTSIDE_HOME);
    // A step up through .. gets an error of its own, apart from the one for a folder outside home.
    EXPECT_EQ(call("add_rule", {{"text", "Invoices go into ~/../other"}}).error, RULE_DEST_PARENT_STEP);
    EXPECT_EQ(ok("rules"), OrderedJson::array({rule, second}));
    ok("delete_rule", {{"id", rule["id"]}});
    // As with preferences, deleting an unknown id succeeds and leaves the other rules alone.
    ok("delete_rule", {{"id", 12345}});
    EXPECT_EQ(ok("rules"), OrderedJson::array({second}));
}

}  // namespace
}  // namespace vantoli
