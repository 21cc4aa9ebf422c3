/*
 * Checks the pass that reads documents already lying in the user's folders and stores the dates it
 * finds in them. Each test puts files in a test home, calls the pass through run(), and compares
 * the counts it returns with what it wrote: the dated_docs rows, the deadlines rows and the
 * dated_docs_left setting. State, home and recognition budget last for a whole test, so a second
 * run() shows what the first one left behind. The last test starts the pass as a background
 * follow-up instead and watches its running flag.
 */
#include "lifeadmin/dated_docs_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/settings_rows.h"
#include "extract/extract_fixtures.h"
#include "extract/worker.h"
#include "lifeadmin/fingerprint.h"
#include "lifeadmin/reconcile.h"
#include "support/app_state_home.h"
#include "support/wait_for.h"
#include "understand/analysis.h"
#include "watcher/follow_ups.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

// The date is written day first and the amount in Rs. with decimals; the pass stores them as
// 2026-03-15 and ₹1,499.
constexpr const char* BILL = "Electricity bill\nDue date: 15/03/2026\nAmount due Rs. 1,499.00\n";

class DatedDocsPass : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
    }
    // Runs in one test share m_budget, so what a test sets on it holds for the run that follows.
    DatedPassResult run(DatedPassLimits limits = {}) { return run_dated_docs_pass(*m_state, m_budget, limits); }

    // Paths are relative to the home and in path order, so they compare with a sorted list
    // whatever order the walk took. Documents waiting for another try are listed too, since the
    // query does not look at read_tries.
    std::vector<std::string> recorded() {
        auto db = m_state->lock_db();
        auto q = db->query("SELECT path FROM dated_docs ORDER BY path");
        std::vector<std::string> out;
        while (q && *q->step()) out.push_back(fs::relative(q->text(0), home()).string());
        return out;
    }
    // Id order keeps older rows first even when their path has changed since; a missing amount
    // shows as "-".
    std::vector<std::string> dates() {
        auto db = m_state->lock_db();
        auto q = db->query("SELECT path, kind, date, what, COALESCE(amount, '-') FROM deadlines ORDER BY id");
        std::vector<std::string> out;
        while (q && *q->step())
            out.push_back(fs::relative(q->text(0), home()).string() + "|" + q->text(1) + "|" + q->text(2) + "|" +
                          q->text(3) + "|" + q->text(4));
        return out;
    }
    // No value means the setting was never written, which differs from "0", a pass that ran and
    // left nothing.
    std::optional<std::string> left_row() { return *get_setting(*m_state->lock_db(), "dated_docs_left"); }

    RecognitionBudget m_budget;
};

TEST_F(DatedDocsPass, ADocumentIsReadOnceUntilItChanges) {
    const fs::path bill = home() / "Documents" / "bills" / "power.txt";
    write_file(bill, BILL);
    auto first = run();
    EXPECT_EQ(first.read, 1u);
    EXPECT_EQ(first.found, 1u);
    EXPECT_EQ(dates(), std::vector<std::string>{"Documents/bills/power.txt|due|2026-03-15|Electricity bill|₹1,499"});
    EXPECT_EQ(left_row(), "0");

    EXPECT_EQ(run().read, 0u);
    // The content stays the same: a new modification time alone is enough to have the document
    // read again.
    fs::last_write_time(bill, fs::last_write_time(bill) + std::chrono::hours(1));
    EXPECT_EQ(run().read, 1u);
    // The second reading finds the same kind and day for the same path, so it lands on the
    // existing row instead of adding one.
    EXPECT_EQ(dates().size(), 1u);
}

TEST_F(DatedDocsPass, WhatTheWalkLeavesOut) {
    // The pattern has to match whatever the case, and on folders as well as files: below it keeps
    // out both "Private stuff", with all beneath it, and "private notes.txt".
    change_held([](Settings& s) { s.never_touch.push_back("private*"); });
    fs::path deep = home() / "Documents";
    // Builds Documents/d1/.../d8, the deepest folder still read: deep.txt in d8 is expected,
    // deeper.txt in d9 is not.
    for (int i = 1; i <= 8; ++i) deep /= "d" + std::to_string(i);
    const fs::path outside = home() / "elsewhere";
    write_file(outside / "linked.txt", BILL);
    fs::create_directories(home() / "Desktop");
    // The linked folder holds a readable bill that is not in the expected list, so a walk that
    // followed the link would fail the test.
    fs::create_directory_symlink(outside, home() / "Desktop" / "link");
    // The flag says whether the file must be recorded. The OneDrive entry shows that a Documents
    // folder inside a synced folder is walked as well.
    const std::vector<std::pair<fs::path, bool>> files = {
        {home() / "Desktop" / "read.txt", true},
        {home() / "Desktop" / ".hidden.txt", false},
        {home() / "Desktop" / "archive.zip", false},
        {home() / "Documents" / "node_modules" / "a.txt", false},
        {home() / "Documents" / ".cache" / "a.txt", false},
        {home() / "Documents" / "repo" / "a.txt", false},
        {home() / "Documents" / "Private stuff" / "deeper" / "a.txt", false},
        {home() / "Documents" / "private notes.txt", false},
        {deep / "deep.txt", true},
        {deep / "d9" / "deeper.txt", false},
        {home() / "OneDrive - Work" / "Documents" / "work.txt", true},
        {home() / "Downloads" / "watched but not read here.txt", false},
    };
    // A .git folder is what marks repo as a repository, so that repo/a.txt beside it is left out.
    write_file(home() / "Documents" / "repo" / ".git" / "HEAD", "ref");
    std::vector<std::string> expected;
    for (const auto& [file, read] : files) {
        // A text without dates will do, because a document is recorded for having been read, not
        // for what was found in it.
        write_file(file, "no dates here");
        if (read) expected.push_back(fs::relative(file, home()).string());
    }
    // Sizes around the largest document read.
    for (const auto& [name, size] :
         {std::pair{"largest.txt", DATED_DOC_MAX_BYTES}, {"too large.txt", DATED_DOC_MAX_BYTES + 1}}) {
        write_file(home() / "Desktop" / name, "");
        // Growing an empty file gives the exact size without writing the content. The limit is
        // inclusive: a file of DATED_DOC_MAX_BYTES is read, one byte more is not.
        fs::resize_file(home() / "Desktop" / name, size);
    }
    expected.push_back("Desktop/largest.txt");
    std::ranges::sort(expected);
    run();
    EXPECT_EQ(recorded(), expected);
}

TEST_F(DatedDocsPass, NothingIsReadWhenReadingExistingDocumentsIsOff) {
    write_file(home() / "Documents" / "power.txt", BILL);
    for (const auto& change :
         std::vector<std::function<void(Settings&)>>{[](Settings& s) { s.read_existing_dates = false; },
                                                     [](Settings& s) {
                                                         // Turned back on, because the first change is still
                                                         // in force; otherwise privacy mode would not be what
                                                         // stops the pass here.
                                                         s.read_existing_dates = true;
                                                         s.privacy_mode = true;
                                                     }}) {
        change_held(change);
        EXPECT_EQ(run().read, 0u);
        EXPECT_TRUE(recorded().empty());
        // The pass must stop before it counts: a "0" here would claim that the documents had been
        // gone through.
        EXPECT_EQ(left_row(), std::nullopt);
    }
}

TEST_F(DatedDocsPass, ASpentReadingBudgetLeavesTheRestForLater) {
    write_file(home() / "Documents" / "a.txt", BILL);
    write_file(home() / "Documents" / "b.txt", BILL);
    // A negative budget is spent before the first document, so both files are left however fast
    // the machine is.
    const auto spent = run({.reading_budget = std::chrono::seconds(-1)});
    EXPECT_EQ(spent.left, 2u);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(left_row(), "2");
    run();
    EXPECT_EQ(recorded().size(), 2u);
    EXPECT_EQ(left_row(), "0");
}

TEST_F(DatedDocsPass, TheIndexedTextIsUsedAndMissingDocumentsAreFoundAgain) {
    const fs::path scan = home() / "Documents" / "scan.txt";
    // The bytes on disk hold no date, so the 2026-09-01 expected below can come only from the text
    // in the files row, whose size of 5 matches these five bytes.
    write_file(scan, "12345");
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(
            db->execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                        "VALUES (?1, 'scan.txt', 'txt', 'document', 'Insurance', 5, 1, ?2, 1)",
                        scan.string(), "Health insurance renewal date 2026-09-01"));
    }
    // A tracked document the user moved out of Downloads.
    const fs::path moved = home() / "Documents" / "kept" / "policy.pdf";
    write_file(moved, "policy contents");
    // The row below points to Downloads/policy.pdf, which is never created, but carries the
    // fingerprint and size of the file in Documents/kept. That match is what lets the pass link
    // the row to its new place.
    const auto print = document_fingerprint(moved);
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(db->execute(
            "INSERT INTO deadlines (path, kind, date, what, created, fingerprint, size) "
            "VALUES (?1, 'renewal', ?2, 'Policy', 1, ?3, ?4)",
            (home() / "Downloads" / "policy.pdf").string(), local_day(unix_now()), print->digest, print->size));
    }
    const auto result = run();
    EXPECT_EQ(result.missing, 1u);
    EXPECT_EQ(result.relinked, 1u);
    // The relinked row comes first because it keeps its id: its path is changed in place, while
    // the scan's row is inserted by this run.
    EXPECT_EQ(dates(),
              (std::vector<std::string>{"Documents/kept/policy.pdf|renewal|" + local_day(unix_now()) + "|Policy|-",
                                        "Documents/scan.txt|renewal|2026-09-01|Health insurance|-"}));
}

// A paid copy's own due date is no open bill: the pass, reading the document
// itself or taking the indexed text, stores its other dates as bill payment
// matching does, and matching the indexed text afterwards adds nothing.
TEST_F(DatedDocsPass, APaidCopysOwnDueDateIsNoBillForEitherWriter) {
    constexpr const char* PAID =
        "Electricity bill\nDue date: 15/03/2026\nAmount due Rs. 1,499.00\nPAID\n"
        "Warranty valid until 18 January 2027\n";
    // Two bills, not copies of one document: a copy's dates are not stored twice.
    write_file(home() / "Documents" / "read.txt", std::string(PAID) + "Meter 1\n");
    const fs::path indexed = home() / "Documents" / "indexed.txt";
    write_file(indexed, PAID);
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(
            db->execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                        "VALUES (?1, 'indexed.txt', 'txt', 'document', 'Invoice', ?2, 1, ?3, 1)",
                        indexed.string(), fs::file_size(indexed), PAID));
    }
    // One warranty date from each document; had the due dates been stored as well, this would be
    // 4.
    EXPECT_EQ(run().found, 2u);
    const std::vector<std::string> expected = {"Documents/indexed.txt|warranty|2027-01-18|Electricity bill|-",
                                               "Documents/read.txt|warranty|2027-01-18|Electricity bill|-"};
    // Ids follow the order in which the pass took the two documents, which this test does not fix,
    // so the rows are sorted before comparing.
    auto sorted = [](std::vector<std::string> rows) {
        std::ranges::sort(rows);
        return rows;
    };
    EXPECT_EQ(sorted(dates()), expected);

    forget_reconcile_memory();
    ASSERT_TRUE(reconcile_deadlines(*m_state));
    // Matching goes over the same indexed text a second time; a stored due date or a doubled
    // warranty would show as an extra row.
    EXPECT_EQ(sorted(dates()), expected);
}

TEST_F(DatedDocsPass, AScanWaitsForTheRecognitionBudget) {
    const fs::path source =
        fs::path(VANTOLI_TESTDATA) / "documents/ocr-scanned-pdfs-images-/table-multi-row-column-cells.png";
    // copy_file does not create missing folders.
    fs::create_directories(home() / "Documents");
    fs::copy_file(source, home() / "Documents" / "scan.png");
    // The picture has no text of its own, so with no recognition allowed it can only wait: it is
    // counted as left and gets no row.
    m_budget.set(0);
    EXPECT_EQ(run().left, 1u);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(left_row(), "1");
    // The next organizing pass refills the budget.
    m_budget.refill();
    EXPECT_EQ(run().read, 1u);
    EXPECT_EQ(recorded(), std::vector<std::string>{"Documents/scan.png"});
}

// A document whose reader's worker crashed is not recorded as read: it waits,
// counted as left, and is read again once its wait is over; after READ_TRIES
// failed tries it is recorded with what could be had without that worker.
TEST_F(DatedDocsPass, ADocumentWhoseReaderFailedIsReadAgainLater) {
    const fs::path memo = home() / "Documents" / "memo.pdf";
    const fs::path report = home() / "Documents" / "report.pdf";
    for (const fs::path& document : {memo, report}) {
        fs::create_directories(document.parent_path());
        fs::copy_file(testing::testdata_document("pdf-with-a-text-layer/fake-memo.pdf"), document);
    }
    // quote() turns SQL NULL into the text NULL and a number into its digits, so three cases stay
    // apart: no row at all, a row that is settled, and a row with failed tries.
    const auto tries = [&](const fs::path& document) {
        auto q =
            m_state->lock_db()->query("SELECT quote(read_tries) FROM dated_docs WHERE path = ?1", document.native());
        return q && *q->step() ? q->text(0) : std::string("no row");
    };
    // A retry time of 0 lies in the past for every row, which ends the wait without sleeping.
    const auto wait_over = [&] { ASSERT_TRUE(m_state->lock_db()->exec("UPDATE dated_docs SET read_retry_at = 0")); };

    {
        // The hook lasts until the end of this block, so the runs after it have a working worker
        // again.
        testing::ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash");
        const DatedPassResult first = run();
        EXPECT_EQ(first.read, 0u);
        EXPECT_EQ(first.left, 2u);
        EXPECT_EQ(left_row(), "2");
        EXPECT_EQ(tries(memo), "1");
        // Before the wait is over neither is read (a reading would fail again).
        EXPECT_EQ(run().left, 2u);
        EXPECT_EQ(tries(memo), "1");
    }

    // The worker is well again: both are read and recorded as read.
    wait_over();
    const DatedPassResult again = run();
    EXPECT_EQ(again.read, 2u);
    EXPECT_EQ(again.left, 0u);
    // A successful reading clears the count, so a later failure starts again from 1.
    EXPECT_EQ(tries(memo), "NULL");
    EXPECT_EQ(run().read, 0u);

    // One that fails every time is recorded at its last try, and read no more.
    testing::ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash@report");
    fs::last_write_time(report, fs::last_write_time(report) + std::chrono::hours(1));
    // The loop covers every failure but the last. If READ_TRIES were 3, it would see the counts 1
    // and 2, and the run after it would be the third try, which records the report and counts it
    // as read.
    for (int64_t failed = 1; failed < READ_TRIES; ++failed) {
        EXPECT_EQ(run().left, 1u);
        EXPECT_EQ(tries(report), std::to_string(failed));
        wait_over();
    }
    EXPECT_EQ(run().read, 1u);
    EXPECT_EQ(tries(report), "NULL");
    EXPECT_EQ(run().read, 0u);
    EXPECT_EQ(left_row(), "0");
}

// The running flag is cleared however the pass ends, so a failure cannot
// switch the pass off until the program restarts.
TEST_F(DatedDocsPass, TheRunningFlagIsClearedAfterAFailingRun) {
    // Without its tables the pass cannot do its work, so each start below ends in a failure.
    ASSERT_TRUE(m_state->lock_db()->exec("DROP TABLE dated_docs; DROP TABLE deadlines"));
    write_file(home() / "Documents" / "power.txt", BILL);
    std::atomic<bool>& running = follow_up_running(FollowUp::DatedDocs);
    // The second round is the proof: starting succeeds again only if the failed first run has
    // cleared the flag.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(start_follow_up(FollowUp::DatedDocs, m_state)) << "round " << round;
        EXPECT_TRUE(testing::wait_for([&] { return !running.load(); }));
    }
    // The follow-up works on m_state, so it is joined before the fixture is torn down.
    join_follow_ups();
}

}  // namespace
}  // namespace vantoli
