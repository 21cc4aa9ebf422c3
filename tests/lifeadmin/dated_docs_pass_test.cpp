#include "lifeadmin/dated_docs_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/settings_rows.h"
#include "lifeadmin/fingerprint.h"
#include "support/app_state_home.h"
#include "support/wait_for.h"
#include "watcher/follow_ups.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

constexpr const char* BILL = "Electricity bill\nDue date: 15/03/2026\nAmount due Rs. 1,499.00\n";

class DatedDocsPass : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
    }
    DatedPassResult run(DatedPassLimits limits = {}) { return run_dated_docs_pass(*m_state, m_budget, limits); }

    std::vector<std::string> recorded() {
        auto db = m_state->lock_db();
        auto q = db->query("SELECT path FROM dated_docs ORDER BY path");
        std::vector<std::string> out;
        while (q && *q->step()) out.push_back(fs::relative(q->text(0), home()).string());
        return out;
    }
    std::vector<std::string> dates() {
        auto db = m_state->lock_db();
        auto q = db->query("SELECT path, kind, date, what, COALESCE(amount, '-') FROM deadlines ORDER BY id");
        std::vector<std::string> out;
        while (q && *q->step())
            out.push_back(fs::relative(q->text(0), home()).string() + "|" + q->text(1) + "|" + q->text(2) + "|" +
                          q->text(3) + "|" + q->text(4));
        return out;
    }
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
    fs::last_write_time(bill, fs::last_write_time(bill) + std::chrono::hours(1));
    EXPECT_EQ(run().read, 1u);
    EXPECT_EQ(dates().size(), 1u);
}

TEST_F(DatedDocsPass, WhatTheWalkLeavesOut) {
    change_held([](Settings& s) { s.never_touch.push_back("private*"); });
    fs::path deep = home() / "Documents";
    for (int i = 1; i <= 8; ++i) deep /= "d" + std::to_string(i);
    const fs::path outside = home() / "elsewhere";
    write_file(outside / "linked.txt", BILL);
    fs::create_directories(home() / "Desktop");
    fs::create_directory_symlink(outside, home() / "Desktop" / "link");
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
    write_file(home() / "Documents" / "repo" / ".git" / "HEAD", "ref");
    std::vector<std::string> expected;
    for (const auto& [file, read] : files) {
        write_file(file, "no dates here");
        if (read) expected.push_back(fs::relative(file, home()).string());
    }
    // Sizes around the largest document read.
    for (const auto& [name, size] :
         {std::pair{"largest.txt", DATED_DOC_MAX_BYTES}, {"too large.txt", DATED_DOC_MAX_BYTES + 1}}) {
        write_file(home() / "Desktop" / name, "");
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
                                                         s.read_existing_dates = true;
                                                         s.privacy_mode = true;
                                                     }}) {
        change_held(change);
        EXPECT_EQ(run().read, 0u);
        EXPECT_TRUE(recorded().empty());
        EXPECT_EQ(left_row(), std::nullopt);
    }
}

TEST_F(DatedDocsPass, ASpentReadingBudgetLeavesTheRestForLater) {
    write_file(home() / "Documents" / "a.txt", BILL);
    write_file(home() / "Documents" / "b.txt", BILL);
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
    EXPECT_EQ(dates(),
              (std::vector<std::string>{"Documents/kept/policy.pdf|renewal|" + local_day(unix_now()) + "|Policy|-",
                                        "Documents/scan.txt|renewal|2026-09-01|Health insurance|-"}));
}

TEST_F(DatedDocsPass, AScanWaitsForTheRecognitionBudget) {
    const fs::path source =
        fs::path(VANTOLI_TESTDATA) / "documents/ocr-scanned-pdfs-images-/table-multi-row-column-cells.png";
    fs::create_directories(home() / "Documents");
    fs::copy_file(source, home() / "Documents" / "scan.png");
    m_budget.set(0);
    EXPECT_EQ(run().left, 1u);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(left_row(), "1");
    // The next organizing pass refills the budget.
    m_budget.refill();
    EXPECT_EQ(run().read, 1u);
    EXPECT_EQ(recorded(), std::vector<std::string>{"Documents/scan.png"});
}

// The running flag is cleared however the pass ends, so a failure cannot
// switch the pass off until the program restarts.
TEST_F(DatedDocsPass, TheRunningFlagIsClearedAfterAFailingRun) {
    ASSERT_TRUE(m_state->lock_db()->exec("DROP TABLE dated_docs; DROP TABLE deadlines"));
    write_file(home() / "Documents" / "power.txt", BILL);
    std::atomic<bool>& running = follow_up_running(FollowUp::DatedDocs);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(start_follow_up(FollowUp::DatedDocs, m_state)) << "round " << round;
        EXPECT_TRUE(testing::wait_for([&] { return !running.load(); }));
    }
    join_follow_ups();
}

}  // namespace
}  // namespace vantoli
