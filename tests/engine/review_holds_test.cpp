/*
 * Checks which reasons hold a proposal back for review, given the feedback, checkpoints,
 * preferences, confirmations and indexed text in the store. The tests write those rows directly
 * with SQL, then ask review_reasons about one proposal and compare the full list, order included.
 * The last test puts the same questions to PassHolds, which is told the expected sources first and
 * then answers many proposals, and requires the same answers.
 */
#include "engine/review_holds.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::StoreTest;
using testing::write_file;

// Compared word for word, number included. The tests that expect this text leave exactly two rows
// that count.
constexpr const char* DISMISSED_TWICE =
    "You dismissed, corrected or undid this destination 2 times. Review required even for an automatic rule.";
constexpr const char* UNCONFIRMED =
    "Your previous corrections need destination approval before similar files move automatically.";
constexpr const char* REFERENCED =
    "An indexed document references this file's current path. Moving it may break that reference; review required.";

class ReviewHolds : public StoreTest {
protected:
    // Every row gets the same time, so rows differ in order by their id alone, and that id is what
    // a checkpoint refers to.
    void feedback(const std::string& kind, const std::string& key, const std::string& dest) {
        ASSERT_TRUE(db().execute("INSERT INTO feedback (proposal_id, kind, key, dest, at) VALUES (NULL, ?1, ?2, ?3, 1)",
                                 kind, key, dest));
    }

    // A failed query returns "<error>" and not an empty list, so a check for no reasons cannot
    // pass because of it.
    std::vector<std::string> reasons(const Proposal& p, ReferenceCheck references = ReferenceCheck::Search) {
        auto found = review_reasons(db(), p, references);
        EXPECT_TRUE(found) << found.error().full();
        return found ? *found : std::vector<std::string>{"<error>"};
    }

    // A contract in Downloads and a stored letter whose text names its path.
    fs::path referenced_contract() {
        // The link is made by the stored text alone: the letter's row says "As agreed in" and then
        // the contract's full path. The row is inserted by hand, so no indexing has to run.
        const fs::path src = home() / "Downloads" / "contract.pdf";
        const fs::path letter = home() / "letter.txt";
        write_file(src, "x");
        write_file(letter, "x");
        auto stored = db().execute(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
            "VALUES (?1, 'letter.txt', 'txt', 'document', 'File', 1, 1, ?2, 1)",
            letter, "As agreed in " + src.native());
        EXPECT_TRUE(stored) << stored.error().full();
        return src;
    }

    // Sets just the fields these tests vary. The default source is named in no stored text, so it
    // draws no reference reason.
    Proposal proposal(const std::string& key, const std::string& dest, const fs::path& src = "/h/Downloads/a.pdf") {
        Proposal p;
        p.pref_key = key;
        p.dest_dir = dest;
        p.src = src.native();
        return p;
    }
};

TEST_F(ReviewHolds, NegativeFeedbackSinceTheCheckpointCountsFromTwo) {
    const Proposal p = proposal("invoice", "/h/Invoices");
    feedback("reject", "invoice", "/h/Invoices");
    feedback("approve", "invoice", "/h/Invoices");
    feedback("undo", "invoice", "/h/Invoices");  // a whole session undone says nothing about the destination
    feedback("reject", "invoice", "/h/Elsewhere");
    // Four rows, but one that counts: the approval and the undone session are not negative, and
    // the last rejection is for another folder.
    EXPECT_TRUE(reasons(p).empty());

    // A single undo does count, unlike "undo", and brings the total to two.
    feedback("undo_one", "invoice", "/h/Invoices");
    EXPECT_EQ(reasons(p), std::vector<std::string>{DISMISSED_TWICE});

    // A checkpoint after those rows makes them history.
    exec(
        "INSERT INTO learning_checkpoints (key, dest, feedback_id) VALUES ('invoice', '/h/Invoices', "
        "(SELECT MAX(id) FROM feedback))");
    EXPECT_TRUE(reasons(p).empty());
    // Counting starts again after the checkpoint: these two rows alone reach two, and a correction
    // away weighs as much as a rejection.
    feedback("correct_away", "invoice", "/h/Invoices");
    feedback("reject", "invoice", "/h/Invoices");
    EXPECT_EQ(reasons(p), std::vector<std::string>{DISMISSED_TWICE});
}

// In SQL nothing equals NULL, so an empty key bound as NULL would match neither row and the hold
// would be missed.
TEST_F(ReviewHolds, EmptyKeyIsBoundAsTextNotNull) {
    feedback("reject", "", "/h/X");
    feedback("reject", "", "/h/X");
    EXPECT_EQ(reasons(proposal("", "/h/X")), std::vector<std::string>{DISMISSED_TWICE});
}

TEST_F(ReviewHolds, LearnedDestinationNeedsConfirmation) {
    exec("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('invoice', '/h/Invoices', 3, 1)");
    EXPECT_EQ(reasons(proposal("invoice", "/h/Invoices")), std::vector<std::string>{UNCONFIRMED});
    // Confirms one pair of key and destination. It frees /h/Invoices, while the same key bound for
    // /h/Other is still held below.
    exec("INSERT INTO confirmed_destinations (key, dest) VALUES ('invoice', '/h/Invoices')");
    EXPECT_TRUE(reasons(proposal("invoice", "/h/Invoices")).empty());
    EXPECT_EQ(reasons(proposal("invoice", "/h/Other")), std::vector<std::string>{UNCONFIRMED});
    // No preference was learned for this key, so there is nothing to confirm.
    EXPECT_TRUE(reasons(proposal("receipt", "/h/Other")).empty());
}

TEST_F(ReviewHolds, AllThreeInOrderAndPrivacySkipsTheTextSearch) {
    const fs::path src = referenced_contract();
    exec("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('contract', '/h/Contracts', 1, 1)");
    feedback("reject", "contract", "/h/Contracts");
    feedback("reject", "contract", "/h/Contracts");

    const Proposal p = proposal("contract", "/h/Contracts", src);
    EXPECT_EQ(reasons(p), (std::vector<std::string>{DISMISSED_TWICE, UNCONFIRMED, REFERENCED}));
    // Skip drops the reference reason alone; the two that come from feedback and preferences stay.
    EXPECT_EQ(reasons(p, ReferenceCheck::Skip), (std::vector<std::string>{DISMISSED_TWICE, UNCONFIRMED}));
}

TEST_F(ReviewHolds, APassAnswersAsTheSingleQuestionDoes) {
    const fs::path src = referenced_contract();
    const fs::path letter = home() / "letter.txt";

    // Three rejections of /h/A, two of them after its checkpoint.
    for (int i = 0; i < 3; ++i) feedback("reject", "k", "/h/A");
    exec("INSERT INTO learning_checkpoints (key, dest, feedback_id) VALUES ('k', '/h/A', 1)");
    // A checkpoint of another destination counts nothing for /h/B.
    feedback("undo_one", "k", "/h/B");
    feedback("correct_away", "k", "/h/B");
    // The high id would hide both /h/B rows if checkpoints were matched by key without the
    // destination.
    exec("INSERT INTO learning_checkpoints (key, dest, feedback_id) VALUES ('k', '/h/Other', 1000)");
    // Kinds that are not negative, and one that is alone.
    feedback("approve", "k", "/h/C");
    feedback("undo", "k", "/h/C");
    feedback("reject", "k", "/h/C");
    // A checkpoint after every row.
    feedback("reject", "k", "/h/D");
    feedback("reject", "k", "/h/D");
    exec("INSERT INTO learning_checkpoints (key, dest, feedback_id) VALUES ('k', '/h/D', 1000)");
    // Stored as a blob, never equal to the key asked for.
    exec(
        "INSERT INTO feedback (kind, key, dest, at) VALUES ('reject', X'626c6f62', '/h/E', 1), "
        "('reject', X'626c6f62', '/h/E', 1)");
    // The empty key shares /h/E with the blob rows, so mixing up the keys would show as a wrong
    // count.
    feedback("reject", "", "/h/E");
    feedback("reject", "", "/h/E");
    // Learned keys: confirmed for one destination, not confirmed, confirmed without a preference.
    exec(
        "INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('k', '/h/A', 1, 1), "
        "('learned', '/h/X', 1, 1), ('learned', '/h/Y', 1, 1)");
    // The confirmation for 'k' is for /h/B while its preference is for /h/A, so /h/A stays held
    // and /h/B does not.
    exec("INSERT INTO confirmed_destinations (key, dest) VALUES ('k', '/h/B'), ('unlearned', '/h/Z')");

    // "K" and "/h/a" differ from stored values in case alone, to see that both ways of asking
    // compare alike. The last case asks about the letter itself, whose text names the contract and
    // not its own path.
    const Proposal cases[] = {
        proposal("k", "/h/A"),         proposal("k", "/h/B"),
        proposal("k", "/h/C"),         proposal("k", "/h/D"),
        proposal("blob", "/h/E"),      proposal("", "/h/E"),
        proposal("learned", "/h/X"),   proposal("learned", "/h/Z"),
        proposal("unlearned", "/h/Z"), proposal("K", "/h/A"),
        proposal("k", "/h/a"),         proposal("k", "/h/A", src),
        proposal("none", "/h/A", src), proposal("none", "/h/A", letter),
    };
    for (const auto references : {ReferenceCheck::Search, ReferenceCheck::Skip}) {
        // One pass answers all the cases in turn, so anything it keeps from one proposal to the
        // next would show up as a difference.
        PassHolds pass(db());
        // Just the contract is announced, although the cases also ask about the letter and the
        // default source; the answers must agree for those too.
        pass.expect({src.native()});
        for (const Proposal& p : cases) {
            SCOPED_TRACE(p.pref_key + " " + p.dest_dir + " " + p.src);
            auto got = pass.reasons(p, references);
            ASSERT_TRUE(got) << got.error().full();
            EXPECT_EQ(*got, reasons(p, references));
        }
    }
    // The table above is not all empty answers.
    EXPECT_EQ(reasons(proposal("k", "/h/A", src)),
              (std::vector<std::string>{DISMISSED_TWICE, UNCONFIRMED, REFERENCED}));
}

}  // namespace
}  // namespace vantoli
