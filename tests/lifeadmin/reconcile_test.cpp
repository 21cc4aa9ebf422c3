#include "lifeadmin/reconcile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/database.h"
#include "engine/engine_state.h"
#include "lifeadmin/fingerprint.h"
#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

class Reconcile : public testing::StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        forget_reconcile_memory();
        // The files a test writes are looked at as a later run would: long
        // enough after their last change for their stamps to be trusted.
        engine_state(state())->clock = [] { return unix_now() + 10; };
    }

    // A file row as the organizing pass leaves it, for a file that is there:
    // a reading of a file gone makes no record.
    void stored(const std::string& name, const std::string& text, std::int64_t modified = 1) {
        const fs::path path = home() / "Documents" / name;
        if (!fs::exists(path) || testing::read_file(path) != text) testing::write_file(path, text);
        sql("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
            "VALUES (?1, ?2, 'pdf', 'document', 'Invoice', ?3, ?4, ?5, 1) "
            "ON CONFLICT(path) DO UPDATE SET text = excluded.text, size = excluded.size, modified = excluded.modified",
            path.string(), name, static_cast<std::int64_t>(text.size()), modified, text);
    }
    void run() {
        auto done = reconcile_deadlines(state());
        ASSERT_TRUE(done) << done.error().full();
    }
    // "file name|kind|date|dismissed|paid by" of every row, by id.
    std::vector<std::string> rows() {
        auto db = state().lock_db();
        auto q = db->query("SELECT path, kind, date, dismissed, COALESCE(paid_by, '-') FROM deadlines ORDER BY id");
        std::vector<std::string> out;
        while (q && *q->step()) {
            const std::string paid = q->text(4);
            out.push_back(fs::path(q->text(0)).filename().string() + "|" + q->text(1) + "|" + q->text(2) + "|" +
                          q->text(3) + "|" + (paid == "-" ? paid : fs::path(paid).filename().string()));
        }
        return out;
    }
};

constexpr const char* MARCH_BILL =
    "NORTHGRID POWER\nElectricity bill\nInvoice No. 55210098\nConsumer No. 1234567\nBill Date: 01/03/2026\n"
    "Due date: 20/03/2026\nAmount due Rs. 1,200.00";

TEST_F(Reconcile, AReceiptWithTheBillsNumberSettlesOnlyThatBill) {
    stored("march.pdf", MARCH_BILL);
    stored("policy.pdf", "Invoice No. 55210098\nHealth insurance renewal date 2026-09-01");
    stored("receipt.pdf", "Payment successful\nInvoice No. 5521 0098\nDue date: 20/03/2026");
    run();
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"march.pdf|due|2026-03-20|1|receipt.pdf", "policy.pdf|renewal|2026-09-01|0|-"}))
        << "the receipt's own due date is no bill, and a renewal is never settled";

    // Settled bills are no longer candidates: a second run changes nothing.
    std::int64_t paid_at = 0;
    {
        auto db = state().lock_db();
        auto q = db->query("SELECT paid_at FROM deadlines WHERE kind = 'due'");
        ASSERT_TRUE(q && *q->step());
        paid_at = q->int64(0);
    }
    sql("UPDATE deadlines SET paid_at = paid_at - 100");
    run();
    auto db = state().lock_db();
    auto q = db->query("SELECT paid_at FROM deadlines WHERE kind = 'due'");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->int64(0), paid_at - 100);
}

// An account number stands on every bill of the account: last month's
// receipt must not settle this month's bill through it.
TEST_F(Reconcile, AnOldReceiptWithTheConsumerNumberLeavesTheNextBillUnpaid) {
    stored("march.pdf",
           "NORTHGRID POWER\nElectricity bill\nConsumer No. 1234567\nBill Date: 01/03/2026\nDue date: 20/03/2026\n"
           "Amount due Rs. 1,200.00");
    stored("february receipt.pdf", "Receipt\nDate: 10/02/2026\nConsumer No. 1234567\nPayment received with thanks");
    run();
    EXPECT_EQ(rows(), std::vector<std::string>{"march.pdf|due|2026-03-20|0|-"});

    // A receipt dated after the bill was issued settles it by the same number.
    stored("march receipt.pdf", "Receipt\nDate: 12/03/2026\nConsumer No. 1234567\nPayment received with thanks");
    run();
    EXPECT_EQ(rows(), std::vector<std::string>{"march.pdf|due|2026-03-20|1|march receipt.pdf"});
}

TEST_F(Reconcile, PartyAndDayOrTheFileNameSettle) {
    stored("Electricity bill 202603.pdf", "Due date: 20/03/2026\nAmount due Rs. 1,200.00");
    stored("Electricity bill 202603 paid.pdf", "PAID\nThank you");
    stored("Airtel 9876543210.pdf", "Bill date 05/04/2026\nPostpaid bill\nPay by 25/04/2026");
    stored("Airtel 9876543210 receipt.pdf", "Receipt date 02/03/2026\nPayment successful");
    stored("shop bill.pdf", "Zenith Traders Pvt Ltd\nInvoice\nDue date: 2026-05-02");
    stored("shop receipt.pdf", "Zenith Traders Pvt Ltd\nStatus: Paid\nDue date: 2026-05-02");
    stored("shop other.pdf", "Zenith Traders Pvt Ltd\nInvoice\nDue date: 2026-06-02");
    run();
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "Electricity bill 202603.pdf|due|2026-03-20|1|Electricity bill 202603 paid.pdf",
                          "Airtel 9876543210.pdf|due|2026-04-25|0|-",
                          "shop bill.pdf|due|2026-05-02|1|shop receipt.pdf",
                          "shop other.pdf|due|2026-06-02|0|-",
                      }));
}

TEST_F(Reconcile, KeptReadingsGiveTheAnswersOfAFreshReading) {
    stored("march.pdf", MARCH_BILL);
    stored("warranty.pdf", "Warranty valid till 10-10-2027");
    run();
    // A proof that arrives later settles the bill kept from the first run.
    stored("receipt.pdf", "Payment successful\nInvoice No. 55210098");
    run();
    const auto kept = rows();
    EXPECT_EQ(kept, (std::vector<std::string>{"march.pdf|due|2026-03-20|1|receipt.pdf",
                                              "warranty.pdf|warranty|2027-10-10|0|-"}));

    // A text whose file row did not change is not read again; one whose row
    // changed is.
    sql("UPDATE files SET text = 'Warranty valid till 11-11-2028' WHERE name = 'warranty.pdf'");
    run();
    EXPECT_EQ(rows(), kept);
    stored("warranty.pdf", "Warranty valid till 11-11-2028", 2);
    run();
    EXPECT_EQ(rows().back(), "warranty.pdf|warranty|2028-11-11|0|-");

    // Reading everything again from scratch adds nothing.
    const auto before = rows();
    forget_reconcile_memory();
    run();
    EXPECT_EQ(rows(), before);
}

// A run over the files written since the last run reads only their texts,
// settles and stores what a whole run would, and reads every text when there
// was no run before it or the own-business names changed.
TEST_F(Reconcile, ARunOverTheWrittenFilesReadsOnlyThemAndAgreesWithAWholeRun) {
    const auto written_run = [&] {
        std::vector<std::string> read;
        auto done = reconcile_written_files(
            state(), document_fingerprint, [&](const std::string& path) { read.push_back(fs::path(path).filename()); });
        EXPECT_TRUE(done) << done.error().full();
        return read;
    };
    stored("march.pdf", MARCH_BILL);
    stored("warranty.pdf", "Warranty valid till 10-10-2027");
    EXPECT_EQ(written_run(), (std::vector<std::string>{"march.pdf", "warranty.pdf"})) << "no run before it";
    EXPECT_EQ(written_run(), std::vector<std::string>{});

    stored("receipt.pdf", "Payment successful\nInvoice No. 55210098");
    stored("april.pdf", "Water bill\nInvoice No. 77310042\nDue date: 20/04/2026\nAmount due Rs. 300.00");
    EXPECT_EQ(written_run(), (std::vector<std::string>{"receipt.pdf", "april.pdf"}));
    const std::vector<std::string> settled = {"march.pdf|due|2026-03-20|1|receipt.pdf",
                                              "warranty.pdf|warranty|2027-10-10|0|-", "april.pdf|due|2026-04-20|0|-"};
    EXPECT_EQ(rows(), settled);

    // A file moved or renamed is written too: its dates follow it.
    sql("UPDATE files SET path = ?1, name = 'april water.pdf' WHERE name = 'april.pdf'",
        (home() / "Documents" / "april water.pdf").string());
    fs::rename(home() / "Documents" / "april.pdf", home() / "Documents" / "april water.pdf");
    EXPECT_EQ(written_run(), std::vector<std::string>{"april water.pdf"});
    EXPECT_EQ(rows().back(), "april water.pdf|due|2026-04-20|0|-");

    sql("INSERT INTO settings (key, value) VALUES ('own_businesses', 'northgrid power')");
    EXPECT_EQ(written_run(), (std::vector<std::string>{"march.pdf", "april water.pdf"}))
        << "other own-business names read again the texts with a due date, which they label";

    // A whole run after other names reads again only what they label.
    std::vector<std::string> read;
    sql("UPDATE settings SET value = 'northgrid power,acme' WHERE key = 'own_businesses'");
    ASSERT_TRUE(reconcile_deadlines(state(), document_fingerprint,
                                    [&](const std::string& path) { read.push_back(fs::path(path).filename()); }));
    EXPECT_EQ(read, (std::vector<std::string>{"march.pdf", "april water.pdf"}));

    const auto before = rows();
    forget_reconcile_memory();
    run();
    EXPECT_EQ(rows(), before) << "a whole run from scratch adds nothing";
}

// A generated home of own-business invoices, bills and other dated
// documents: whatever the own-business names, the rows written by another
// connection and a restart between runs, a run over the written files
// leaves the dates a whole run from scratch stores.
TEST_F(Reconcile, RunsOverTheWrittenFilesAgreeWithAWholeRunFromScratch) {
    const std::vector<std::string> clients = {"Zenith Traders", "Harbour Foods", "Kestrel Print"};
    const std::vector<std::string> owners = {"Acme Studio", "Lumen Works"};
    // The `i`th document: a sale by an owner, a bill to one, or a warranty.
    const auto document = [&](int i, int version) {
        const std::string& owner = owners[i % owners.size()];
        const std::string& client = clients[i % clients.size()];
        const std::string due = fmt::format("Due date {:02}/{:02}/2026", 1 + (i + version) % 27, 1 + i % 12);
        switch (i % 4) {
            case 0:
                return fmt::format("{}\nTax Invoice\nBill To:\n{}\n12 Park Road\n{}", owner, client, due);
            case 1:
                return fmt::format("{} Pvt Ltd\nInvoice\nBill To:\n{}\n{}", client, owner, due);
            case 2:
                return fmt::format("Warranty valid till {:02}-10-{}", 1 + i % 27, 2027 + version);
            default:
                return fmt::format("Shopping list {}: bread, milk", i);
        }
    };
    const auto name = [](int i) { return fmt::format("doc {:02}.pdf", i); };
    std::vector<std::string> read;
    const auto written_run = [&] {
        read.clear();
        auto done = reconcile_written_files(
            state(), document_fingerprint, [&](const std::string& path) { read.push_back(fs::path(path).filename()); });
        ASSERT_TRUE(done) << done.error().full();
    };
    // "file name|kind|date|what" of every row, sorted.
    const auto dates = [&] {
        std::vector<std::string> out;
        auto db = state().lock_db();
        auto q = db->query("SELECT path, kind, date, what, dismissed FROM deadlines");
        while (q && *q->step())
            out.push_back(fs::path(q->text(0)).filename().string() + "|" + q->text(1) + "|" + q->text(2) + "|" +
                          q->text(3) + "|" + q->text(4));
        std::ranges::sort(out);
        return out;
    };
    // Every text read again, nothing kept (the dates of a document's earlier
    // text stay in either run).
    const auto from_scratch = [&] {
        forget_reconcile_memory();
        run();
        return dates();
    };

    constexpr int DOCUMENTS = 24;
    for (int i = 0; i < DOCUMENTS; ++i) stored(name(i), document(i, 0));
    written_run();
    ASSERT_EQ(read.size(), static_cast<size_t>(DOCUMENTS)) << "no run before it";

    struct Step {
        std::string what;
        std::string own_names;       // as the detection stores them
        std::vector<int> rewritten;  // by another connection
        bool restart = false;
    };
    const std::vector<Step> steps = {
        {"the first own business found", "acmestudio", {}, false},
        {"a second one, and documents changed", "acmestudio,lumenworks", {1, 2, 5}, false},
        {"the names unchanged after a restart", "acmestudio,lumenworks", {3, 4}, true},
        {"one of them given up", "lumenworks", {}, false},
        {"none left, documents changed", "", {0, 6}, false},
    };
    int version = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ++version;
        sql("INSERT INTO settings (key, value) VALUES ('own_businesses', ?1) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            step.own_names);
        if (!step.rewritten.empty()) {
            auto other = open_database(state().lock_db()->path());
            ASSERT_TRUE(other) << other.error().full();
            for (const int i : step.rewritten) {
                const std::string text = document(i, version);
                const fs::path path = home() / "Documents" / name(i);
                testing::write_file(path, text);
                ASSERT_TRUE(other->execute("UPDATE files SET text = ?2, size = ?3, modified = ?4 WHERE path = ?1",
                                           path.string(), text, static_cast<std::int64_t>(text.size()),
                                           static_cast<std::int64_t>(version + 1)));
            }
        }
        if (step.restart) forget_reconcile_memory();
        const bool names_changed = !step.restart && (version == 1 || step.own_names != steps[version - 2].own_names);
        written_run();
        if (!step.restart) {
            // The texts a name labels (sales and bills, which carry a due date),
            // when the names changed, and the ones rewritten; nothing else.
            std::vector<std::string> expected;
            for (int i = 0; i < DOCUMENTS; ++i)
                if ((names_changed && i % 4 < 2) || std::ranges::count(step.rewritten, i) > 0)
                    expected.push_back(name(i));
            std::ranges::sort(read);
            EXPECT_EQ(read, expected);
        }
        const auto after_run = dates();
        EXPECT_EQ(after_run, from_scratch());
        // The sales of an own business are payments to receive.
        const auto labelled = std::ranges::count_if(
            after_run, [](const std::string& row) { return row.find("|Payment from ") != std::string::npos; });
        if (!step.own_names.empty()) EXPECT_GT(labelled, 0) << ::testing::PrintToString(after_run);
    }
}

// Whether another thread gets the database lock within 10 seconds. A thread
// still waiting is kept in `waiting` until the holder lets go.
bool lock_free_for_others(AppState& state, std::vector<std::future<void>>& waiting) {
    waiting.push_back(std::async(std::launch::async, [&state] { auto db = state.lock_db(); }));
    return waiting.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

class FingerprintFill : public Reconcile {
protected:
    void SetUp() override {
        Reconcile::SetUp();
        m_bill = home() / "Documents" / "march.pdf";
        testing::write_file(m_bill, "bill");
        testing::write_file(home() / "Documents" / "april.pdf", "april bill");
        testing::write_file(home() / "Documents" / "may.pdf", "may bill");
        sql("INSERT INTO deadlines (path, kind, date, what, created, fingerprint, size, dismissed) VALUES "
            "(?1, 'due', '2026-03-20', 'Bill', 1, NULL, NULL, 0), "
            "('/gone.pdf', 'due', '2026-03-21', 'Bill', 1, NULL, NULL, 0), "
            "(?2, 'due', '2026-04-20', 'Bill', 1, 'kept', 9, 0), "
            "(?3, 'due', '2026-05-20', 'Bill', 1, NULL, NULL, 1)",
            m_bill.string(), (home() / "Documents" / "april.pdf").string(),
            (home() / "Documents" / "may.pdf").string());
    }
    void fill(const FingerprintReader& read = document_fingerprint) {
        auto done = fill_deadline_fingerprints(state(), read);
        ASSERT_TRUE(done) << done.error().full();
    }
    // "file name|fingerprint|size" of every row, by id; "-" for nothing.
    std::vector<std::string> prints() {
        auto db = state().lock_db();
        auto q = db->query("SELECT path, COALESCE(fingerprint, '-'), COALESCE(size, '-') FROM deadlines ORDER BY id");
        std::vector<std::string> out;
        while (q && *q->step())
            out.push_back(fs::path(q->text(0)).filename().string() + "|" + q->text(1) + "|" + q->text(2));
        return out;
    }

    fs::path m_bill;
};

TEST_F(FingerprintFill, FillsOpenRowsWhoseFileIsThere) {
    fill();
    const std::string digest = document_fingerprint(m_bill)->digest;
    const std::vector<std::string> filled = {"march.pdf|" + digest + "|4", "gone.pdf|-|-", "april.pdf|kept|9",
                                             "may.pdf|-|-"};
    EXPECT_EQ(prints(), filled);
    // A second fill finds only the unreadable row and leaves it.
    fill();
    EXPECT_EQ(prints(), filled);
}

TEST_F(FingerprintFill, FilesAreReadWithTheLockFree) {
    std::vector<std::future<void>> waiting;
    std::vector<std::string> read;
    fill([&](const fs::path& path) {
        read.push_back(path.filename().string());
        EXPECT_TRUE(lock_free_for_others(state(), waiting)) << "database lock held while reading " << path;
        return document_fingerprint(path);
    });
    EXPECT_EQ(read, (std::vector<std::string>{"march.pdf", "gone.pdf"}));
    EXPECT_EQ(prints().front(), "march.pdf|" + document_fingerprint(m_bill)->digest + "|4");
}

TEST_F(FingerprintFill, AtMost200RowsARun) {
    sql("DELETE FROM deadlines");
    for (int i = 0; i <= FINGERPRINT_FILL_LIMIT; ++i) {
        const fs::path path = home() / "Documents" / fmt::format("bill {}.pdf", i);
        testing::write_file(path, fmt::format("bill {}", i));
        sql("INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, 'due', '2026-03-20', 'Bill', 1)",
            path.string());
    }
    const auto filled = [&] {
        auto db = state().lock_db();
        auto q = db->query("SELECT COUNT(*) FROM deadlines WHERE fingerprint IS NOT NULL AND size IS NOT NULL");
        return q && *q->step() ? q->int64(0) : -1;
    };
    fill();
    EXPECT_EQ(filled(), FINGERPRINT_FILL_LIMIT);
    fill();
    EXPECT_EQ(filled(), FINGERPRINT_FILL_LIMIT + 1);
}

// A row that changes while its file is read keeps what it has now.
TEST_F(FingerprintFill, RowsChangedDuringTheReadAreLeft) {
    struct Case {
        std::string_view name, change;
        std::string first_row;  // empty: no row left
    };
    const Case cases[] = {
        {"re-pointed", "UPDATE deadlines SET path = '/elsewhere.pdf' WHERE path LIKE '%march.pdf'",
         "elsewhere.pdf|-|-"},
        {"fingerprinted", "UPDATE deadlines SET fingerprint = 'other', size = 1 WHERE path LIKE '%march.pdf'",
         "march.pdf|other|1"},
        {"deleted", "DELETE FROM deadlines WHERE path LIKE '%march.pdf'", "gone.pdf|-|-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("UPDATE deadlines SET path = ?1, fingerprint = NULL, size = NULL WHERE id = 1", m_bill.string());
        sql("INSERT OR IGNORE INTO deadlines (id, path, kind, date, what, created) "
            "VALUES (1, ?1, 'due', '2026-03-20', 'Bill', 1)",
            m_bill.string());
        std::vector<std::future<void>> waiting;
        fill([&](const fs::path& path) {
            if (path == m_bill && lock_free_for_others(state(), waiting)) sql(c.change);
            return document_fingerprint(path);
        });
        EXPECT_EQ(prints().front(), c.first_row);
    }
}

// Documents on disk with their file rows, reconciled through a reader that
// notes every fingerprint it is asked for.
class ReconcileReading : public Reconcile {
protected:
    fs::path document(const std::string& name, const std::string& text) {
        const fs::path path = home() / "Documents" / name;
        testing::write_file(path, text);
        stored(name, text);
        return path;
    }
    // The file names read, in order; `during` runs for each with the lock
    // free, or the read is counted as done under the lock.
    std::vector<std::string> run_reading(const std::function<void(const fs::path&)>& during = {}) {
        std::vector<std::string> read;
        std::vector<std::future<void>> waiting;
        auto done = reconcile_deadlines(state(), [&](const fs::path& path) {
            read.push_back(path.filename().string());
            if (!lock_free_for_others(state(), waiting))
                ADD_FAILURE() << "database lock held while reading " << path;
            else if (during)
                during(path);
            return document_fingerprint(path);
        });
        EXPECT_TRUE(done) << done.error().full();
        return read;
    }
};

constexpr const char* APRIL_BILL = "Water bill\nInvoice No. 77310042\nDue date: 20/04/2026\nAmount due Rs. 300.00";

// A copy beside its original is read once; later runs reuse its fingerprint
// until the file changes, and still re-point the row once the original is gone.
TEST_F(ReconcileReading, ACopyOfATrackedBillIsReadOnceWhileItStaysTheSame) {
    document("march.pdf", MARCH_BILL);
    const fs::path copy = document("march (1).pdf", MARCH_BILL);
    EXPECT_EQ(run_reading(), (std::vector<std::string>{"march.pdf", "march (1).pdf"}));
    const std::vector<std::string> one_row = {"march.pdf|due|2026-03-20|0|-"};
    EXPECT_EQ(rows(), one_row);

    EXPECT_EQ(run_reading(), std::vector<std::string>{}) << "an unchanged copy is not read again";
    EXPECT_EQ(rows(), one_row);

    testing::write_file(copy, std::string(MARCH_BILL) + " ");
    EXPECT_EQ(run_reading(), std::vector<std::string>{"march (1).pdf"}) << "a changed file is read again";
    EXPECT_EQ(rows(), (std::vector<std::string>{"march.pdf|due|2026-03-20|0|-", "march (1).pdf|due|2026-03-20|0|-"}))
        << "other contents are no copy";

    // Back to the original's contents, then the original goes: the copy
    // takes its row over, reminders and all.
    sql("DELETE FROM deadlines WHERE path = ?1", copy.string());
    testing::write_file(copy, MARCH_BILL);
    EXPECT_EQ(run_reading(), std::vector<std::string>{"march (1).pdf"});
    sql("UPDATE deadlines SET reminded = '30,'");
    fs::remove(home() / "Documents" / "march.pdf");
    EXPECT_EQ(run_reading(), std::vector<std::string>{});
    EXPECT_EQ(rows(), std::vector<std::string>{"march (1).pdf|due|2026-03-20|0|-"});
    auto db = state().lock_db();
    auto q = db->query("SELECT reminded FROM deadlines");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->text(0), "30,");
}

// A file looked at just after it changed may change again behind the same
// stamp: its fingerprint is read again at every run until it is older.
TEST_F(ReconcileReading, AFileChangedJustBeforeItsLookIsReadAgain) {
    document("march.pdf", MARCH_BILL);
    document("march (1).pdf", MARCH_BILL);
    const std::vector<std::string> both = {"march.pdf", "march (1).pdf"};
    engine_state(state())->clock = [] { return unix_now(); };
    EXPECT_EQ(run_reading(), both);
    EXPECT_EQ(run_reading(), std::vector<std::string>{"march (1).pdf"}) << "a fresh stamp keeps nothing";
    engine_state(state())->clock = [] { return unix_now() + 10; };
    EXPECT_EQ(run_reading(), std::vector<std::string>{"march (1).pdf"});
    EXPECT_EQ(run_reading(), std::vector<std::string>{}) << "a settled stamp keeps its fingerprint";
}

// What other hands change while documents are read is looked at again under
// the lock, so the rows are those of a run that started after the change.
TEST_F(ReconcileReading, RowsChangedWhileDocumentsAreReadAreLookedAtAgain) {
    struct Case {
        std::string_view name, change;
        bool rewrite_march;
        std::vector<std::string> read, rows;
    };
    const std::string repoint = "UPDATE deadlines SET path = '/gone/elsewhere.pdf' WHERE date = '2026-03-20'";
    const std::vector<Case> cases = {
        {"nothing changed",
         "SELECT 1",
         false,
         {"april.pdf"},
         {"march.pdf|due|2026-03-20|0|-", "april.pdf|due|2026-04-20|0|-"}},
        {"april's row stored meanwhile",
         "INSERT INTO deadlines (path, kind, date, what, created) "
         "SELECT path, 'due', '2026-04-20', 'Water bill', 1 FROM files WHERE name = 'april.pdf'",
         false,
         {"april.pdf"},
         {"march.pdf|due|2026-03-20|0|-", "april.pdf|due|2026-04-20|0|-"}},
        // March now wants a fingerprint too: the one kept from the first run
        // finds the row and brings it back.
        {"march's row re-pointed at a gone file meanwhile",
         repoint,
         false,
         {"april.pdf"},
         {"march.pdf|due|2026-03-20|0|-", "april.pdf|due|2026-04-20|0|-"}},
        // March's file changed as well: it is read in a second round, and
        // its other contents make it a document of its own.
        {"march re-pointed and rewritten meanwhile",
         repoint,
         true,
         {"april.pdf", "march.pdf"},
         {"elsewhere.pdf|due|2026-03-20|0|-", "march.pdf|due|2026-03-20|0|-", "april.pdf|due|2026-04-20|0|-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_reconcile_memory();
        sql("DELETE FROM deadlines");
        sql("DELETE FROM files");
        const fs::path march = document("march.pdf", MARCH_BILL);
        run_reading();
        document("april.pdf", APRIL_BILL);
        EXPECT_EQ(run_reading([&](const fs::path& path) {
                      if (path.filename() != "april.pdf") return;
                      sql(c.change);
                      if (c.rewrite_march) testing::write_file(march, std::string(MARCH_BILL) + " ");
                  }),
                  c.read);
        EXPECT_EQ(rows(), c.rows);
    }
}

// Changed texts are read for dates with the lock free; a row that changes
// meanwhile is read again, so the rows are those of a fresh locked reading.
TEST_F(Reconcile, TextsAreReadForDatesWithTheLockFree) {
    struct Case {
        std::string_view name, change;  // the change runs while march.pdf is read
        std::vector<std::string> read, rows;
    };
    const std::vector<Case> cases = {
        {"nothing changed",
         "SELECT 1",
         {"march.pdf", "receipt.pdf", "warranty.pdf"},
         {"march.pdf|due|2026-03-20|1|receipt.pdf", "warranty.pdf|warranty|2027-10-10|0|-"}},
        {"warranty rewritten meanwhile",
         "UPDATE files SET text = 'Warranty valid till 11-11-2028', modified = 2 WHERE name = 'warranty.pdf'",
         {"march.pdf", "receipt.pdf", "warranty.pdf", "warranty.pdf"},
         {"march.pdf|due|2026-03-20|1|receipt.pdf", "warranty.pdf|warranty|2028-11-11|0|-"}},
        {"receipt gone meanwhile",
         "DELETE FROM files WHERE name = 'receipt.pdf'",
         {"march.pdf", "receipt.pdf", "warranty.pdf"},
         {"march.pdf|due|2026-03-20|0|-", "warranty.pdf|warranty|2027-10-10|0|-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_reconcile_memory();
        sql("DELETE FROM deadlines");
        sql("DELETE FROM files");
        stored("march.pdf", MARCH_BILL);
        stored("latin1.pdf", "Caf\xe9 bill due 20/03/2026");  // not UTF-8: no dates, no failure
        stored("receipt.pdf", "Payment successful\nInvoice No. 55210098");
        stored("warranty.pdf", "Warranty valid till 10-10-2027");

        std::vector<std::string> read;
        std::vector<std::future<void>> waiting;
        const auto run_noting = [&](std::string_view change) {
            auto done = reconcile_deadlines(state(), document_fingerprint, [&](const std::string& path) {
                read.push_back(fs::path(path).filename().string());
                if (!lock_free_for_others(state(), waiting))
                    ADD_FAILURE() << "database lock held while reading " << path;
                else if (read.back() == "march.pdf")
                    sql(std::string(change));
            });
            EXPECT_TRUE(done) << done.error().full();
        };
        run_noting(c.change);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(rows(), c.rows);

        read.clear();
        run_noting("SELECT 1");
        EXPECT_EQ(read, std::vector<std::string>{}) << "kept readings are not read again";
        forget_reconcile_memory();
        run();
        EXPECT_EQ(rows(), c.rows) << "a fresh reading gives the same rows";
    }
}

TEST(PaymentProof, StampsStatusesAndMarkers) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"Invoice 42\nPAID\n", true},
        {"PAID but Partially paid", false},
        {"AMOUNT PAID 500", false},
        {"TOTAL PAID 500", false},
        {"PAID BY UPI", false},
        {"PAID: 500", false},
        {"PAID ₹500", false},
        {"paid", false},
        {"Balance due: Rs. 0.00", true},
        {"Balance due: Rs. 10.00", false},
        {"Payment received with thanks", true},
        {"Your bill has been paid.", true},
        {"Paid on 12 March", true},
        {"Amount not yet paid", false},
    };
    for (const auto& [text, proof] : cases) EXPECT_EQ(is_payment_proof(text), proof) << text;
}

TEST(PaymentNameKey, CopyMarkersAndDigits) {
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
        {"Electricity bill 202603 (1).pdf", "electricity bill 202603"},
        {"electricity bill 202603_paid.pdf", "electricity bill 202603"},
        {"Electricity bill 202603 paid copy 2.pdf", "electricity bill 202603"},
        {"Bill paid.pdf", std::nullopt},
        {"Bill.pdf", std::nullopt},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(payment_name_key(name), key) << name;
    EXPECT_TRUE(is_document_reference("Invoice No. 42"));
    EXPECT_TRUE(is_document_reference("Order No. A-42"));
    EXPECT_FALSE(is_document_reference("Consumer No. 1234567"));
    EXPECT_FALSE(is_document_reference("Account No. 1234"));
}

}  // namespace
}  // namespace vantoli
