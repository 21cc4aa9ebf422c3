/*
 * Checks what user feedback leaves behind in the store: a log row per answer, a learning example
 * per source and key, and hits on preferences already learned. The tests write through the library
 * functions while holding the store's lock, then compare the tables using plain SQL. A proposal
 * has to be inserted before feedback names it, because the example's source and name come from the
 * proposal.
 */
#include "learn/feedback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/proposals.h"
#include "learn/learn_fixture.h"

namespace vantoli {
namespace {
using ::testing::ElementsAre;

class Feedback : public testing::LearnCommands {
protected:
    // A failed ASSERT_TRUE returns from this helper alone: the test is marked as failed, but its
    // body runs on.
    void propose(const std::string& id, const std::string& src, const std::string& name) {
        Proposal proposal;
        proposal.id = id;
        proposal.src = src;
        proposal.name = name;
        proposal.dest_dir = "/h/Invoices";
        proposal.pref_key = "invoice|acme";
        auto db = m_state->lock_db();
        auto inserted = insert_proposal(*db, proposal);
        ASSERT_TRUE(inserted) << inserted.error().full();
    }
    void record(const std::optional<std::string>& id, std::string_view kind, std::string_view dest) {
        auto db = m_state->lock_db();
        auto done = record_feedback(*db, id, kind, "invoice|acme", dest);
        ASSERT_TRUE(done) << done.error().full();
    }
};

TEST_F(Feedback, ApprovalsAndCorrectionsFileTheSourceAsAnExampleOnceDismissalsOnlyCount) {
    propose("p1", "/h/Downloads/a.pdf", "a.pdf");
    propose("p2", "/h/Downloads/a.pdf", "a (renamed).pdf");
    propose("p3", "/h/Downloads/b.pdf", "b.pdf");

    record("p1", FEEDBACK_APPROVE, "/h/Invoices");
    // The same source filed again under the key moves its one example.
    record("p2", FEEDBACK_CORRECT, "/h/Clients/Acme");
    for (std::string_view kind : {FEEDBACK_REJECT, FEEDBACK_CORRECT_AWAY, FEEDBACK_UNDO_ONE, FEEDBACK_UNDO})
        record("p3", kind, "/h/Invoices");
    // Without a proposal there is no file to take as an example.
    record(std::nullopt, FEEDBACK_APPROVE, "/h/Invoices");

    // One row is left of p1 and p2: the later answer replaced both destination and name. The four
    // dismissals of p3 added none.
    EXPECT_THAT(column("SELECT src || ' ' || dest || ' ' || name FROM learning_examples"),
                ElementsAre("/h/Downloads/a.pdf /h/Clients/Acme a (renamed).pdf"));
    // In SQL, joining NULL with || gives NULL, so COALESCE keeps the answer without a proposal
    // readable as "approve -".
    EXPECT_THAT(
        column("SELECT kind || ' ' || COALESCE(proposal_id, '-') FROM feedback ORDER BY id"),
        ElementsAre("approve p1", "correct p2", "reject p3", "correct_away p3", "undo_one p3", "undo p3", "approve -"));
}

TEST_F(Feedback, BumpingAPreferenceAddsAHitOnlyWhereOneWasLearned) {
    sql("INSERT INTO preferences (key, dest, hits, updated_at) VALUES ('invoice|acme', '/h/Invoices', 2, 1)");
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(bump_preference(*db, "invoice|acme", "/h/Invoices"));
        // No preference has this destination: the call succeeds without adding a row, and hits go
        // from 2 to 3.
        ASSERT_TRUE(bump_preference(*db, "invoice|acme", "/h/Elsewhere"));
    }
    EXPECT_THAT(column("SELECT dest || ' ' || hits FROM preferences"), ElementsAre("/h/Invoices 3"));
}

}  // namespace
}  // namespace vantoli
