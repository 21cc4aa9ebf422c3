// The pass reads, thinks and writes: it gives the same outcome on one thread
// and on many, and leaves the store to commands while it reads documents.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "engine/pass_fixture.h"
#include "engine/scan_commands.h"
#include "extract/extract_fixtures.h"
#include "extract/ocr.h"
#include "extract/worker.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_settled_file;

[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

class PassStages : public PassTest {
protected:
    // A Downloads with a little of everything a pass meets: documents with
    // text, copies, versions, an installer, a picture, a messy folder sorted
    // inside, a project, hidden and empty files.
    void make_mixed_home() {
        const auto hours = [](int n) { return std::chrono::hours(n); };
        write_settled_file(downloads() / "Invoice ACME 2024-03.txt",
                           "INVOICE\nAcme Corporation\nInvoice number 2024-117\nTotal due: 1,240.00 EUR\n", hours(90));
        write_settled_file(downloads() / "Invoice ACME 2024-03 (1).txt",
                           "INVOICE\nAcme Corporation\nInvoice number 2024-117\nTotal due: 1,240.00 EUR\n", hours(40));
        write_settled_file(downloads() / "payslip-march.txt",
                           "Payslip\nEmployee: J. Doe\nGross pay 3,100\nNet pay 2,250\n", hours(80));
        write_settled_file(downloads() / "Budget v2.xlsx", "PK not really a workbook", hours(200));
        write_settled_file(downloads() / "Budget final.xlsx", "PK not really a workbook either", hours(100));
        write_settled_file(downloads() / "tool-setup.deb", std::string(2048, 'd'), hours(1));
        write_settled_file(downloads() / "Screenshot 2024-05-01 at 10.00.00.png", "\x89PNG\r\n\x1a\nnot an image",
                           hours(70));
        write_settled_file(downloads() / "notes.md", "# Trip\nFlights booked, hotel pending.\n", hours(75));
        write_settled_file(downloads() / ".hidden", "x", hours(75));
        write_settled_file(downloads() / "empty.txt", "", hours(75));
        write_settled_file(downloads() / "New folder (2)/inner/receipt.txt",
                           "RECEIPT\nThank you for your purchase\nTotal 12.50\n", hours(60));
        write_settled_file(downloads() / "New folder (2)/photo.jpg", "\xff\xd8\xff\xe0 jpeg-ish", hours(60));
        write_settled_file(downloads() / "webapp/package.json", "{\"name\": \"webapp\"}", hours(60));
        write_settled_file(downloads() / "webapp/index.js", "console.log(1)", hours(60));
    }

    // Everything a pass stored, without ids and times that differ between runs.
    std::vector<std::string> stored_outcome() {
        std::vector<std::string> rows;
        const auto add = [&](const std::string& sql) {
            for (std::string& row : column(sql)) rows.push_back(std::move(row));
        };
        add("SELECT 'file ' || path || ' ' || kind || ' ' || category || ' ' || COALESCE(vendor, '-') || ' ' || size "
            "|| ' ' || COALESCE(hash, '-') || ' ' || COALESCE(text, '-') FROM files ORDER BY path");
        add("SELECT 'proposal ' || kind || ' ' || src || ' ' || dest_dir || ' ' || COALESCE(new_name, '-') || ' ' || "
            "category || ' ' || file_kind || ' ' || reasons || ' ' || confidence || ' ' || status || ' ' || pref_key "
            "|| ' ' || COALESCE(duplicate_of, '-') FROM proposals ORDER BY src, kind");
        add("SELECT 'waiting ' || path || ' ' || kind || ' ' || reason || ' ' || COALESCE(other, '-') FROM waiting "
            "ORDER BY path");
        add("SELECT 'fts ' || COUNT(*) FROM files_fts");
        return rows;
    }

    void forget_everything_stored() {
        for (const char* table : {"proposals", "waiting", "files", "arrivals"})
            exec(fmt::format("DELETE FROM {}", table));
    }
};

TEST_F(PassStages, OneThreadAndOneThreadPerCoreGiveTheSameOutcome) {
    make_mixed_home();
    settings().sort_messy_folders = true;

    const auto serial =
        organize_pass(db(), folders(), engine(), settings(), home(), std::nullopt, AutoApply::Never, PassThreads::One);
    ASSERT_TRUE(serial) << serial.error().full();
    const std::vector<std::string> serial_rows = stored_outcome();
    ASSERT_GT(serial->proposals, 3u);
    EXPECT_GT(serial_rows.size(), 10u);

    forget_everything_stored();
    const auto parallel = organize_pass(db(), folders(), engine(), settings(), home(), std::nullopt, AutoApply::Never,
                                        PassThreads::PerCore);
    ASSERT_TRUE(parallel) << parallel.error().full();
    EXPECT_EQ(*parallel, *serial);
    EXPECT_EQ(stored_outcome(), serial_rows);

    // And a second pass over what is now stored agrees too.
    const auto again_serial =
        organize_pass(db(), folders(), engine(), settings(), home(), std::nullopt, AutoApply::Never, PassThreads::One);
    const std::vector<std::string> again_rows = stored_outcome();
    const auto again_parallel =
        organize_pass(db(), folders(), engine(), settings(), home(), std::nullopt, AutoApply::Never);
    ASSERT_TRUE(again_serial && again_parallel);
    EXPECT_EQ(*again_parallel, *again_serial);
    EXPECT_EQ(stored_outcome(), again_rows);
}

// A pass on the application's state lets go of the store between its steps,
// and while it reads and compares copies: it stores what a pass holding the
// store throughout does.
TEST_F(PassStages, APassThatLetsGoOfTheStoreStoresTheSameOutcome) {
    make_mixed_home();
    settings().sort_messy_folders = true;
    const auto held = pass(AutoApply::Never);
    ASSERT_TRUE(held) << held.error().full();
    ASSERT_GE(held->duplicates, 1u);
    const std::vector<std::string> held_rows = stored_outcome();

    forget_everything_stored();
    auto connection = open_database(data_dir() / "vantoli.db");
    ASSERT_TRUE(connection) << connection.error().full();
    AppState state(std::move(*connection), settings());
    const auto let_go = organize_pass(state, settings(), home(), std::nullopt, AutoApply::Never);
    ASSERT_TRUE(let_go) << let_go.error().full();
    EXPECT_EQ(*let_go, *held);
    EXPECT_EQ(stored_outcome(), held_rows);
}

// Of two folders for the category, the one holding more of its stored files
// is chosen, as counted once for the whole pass.
TEST_F(PassStages, TheCategoryFolderHoldingMoreStoredFilesIsChosen) {
    const fs::path shallow = home() / "Documents/Reports";
    const fs::path deep = home() / "Documents/Work/Reports";
    fs::create_directories(shallow);
    fs::create_directories(deep);
    const fs::path report =
        write_settled_file(downloads() / "Quarterly report.txt",
                           "Quarterly report\nRevenue grew in the third quarter.\n", std::chrono::hours(80));
    const auto store = [&](const fs::path& folder, int count) {
        for (int i = 0; i < count; ++i) {
            // Every other one a level deeper, in a year folder.
            const fs::path path = (i % 2 ? folder / "2023" : folder) / fmt::format("q{}.pdf", i);
            exec(
                fmt::format("INSERT INTO files (path, name, ext, kind, category, size, modified, seen_at) "
                            "VALUES ('{}', 'q.pdf', 'pdf', 'Pdf', 'Report', 1, 1, 1)",
                            path.native()));
        }
    };
    struct Case {
        int in_shallow;
        int in_deep;
        fs::path dest;
        std::string reason;
    };
    const Case cases[] = {{0, 2, deep, "Where your other 2 reports are (“Reports”)"},
                          {3, 2, shallow, "Where your other 3 reports are (“Reports”)"},
                          {0, 1, deep, "Next to your other report (“Reports”)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        forget_everything_stored();
        store(shallow, c.in_shallow);
        store(deep, c.in_deep);
        const auto stats = organize_pass(db(), folders(), engine(), settings(), home(), std::nullopt, AutoApply::Never,
                                         PassThreads::One);
        ASSERT_TRUE(stats) << stats.error().full();
        const auto proposal = proposal_for(report);
        ASSERT_TRUE(proposal);
        EXPECT_EQ(proposal->dest_dir, c.dest.native());
        EXPECT_THAT(proposal->reasons, ::testing::Contains(c.reason));
    }
}

// Whether a text worker started by this process is running.
bool text_worker_running() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, parent;
        if (!(stat >> pid >> name >> state >> parent)) continue;
        if (name == "(vantoli-extract)" && parent == std::to_string(::getpid())) return true;
    }
    return false;
}

TEST_F(PassStages, ACommandIsAnsweredWhileThePassWaitsForAReader) {
    write_settled_file(downloads() / "slow.pdf", "%PDF-1.4 a document whose reader hangs", std::chrono::hours(90));
    write_settled_file(downloads() / "notes.txt", "Some notes", std::chrono::hours(90));
    auto connection = open_database(data_dir() / "vantoli.db");
    ASSERT_TRUE(connection) << connection.error().full();
    AppState state(std::move(*connection), settings());

    ASSERT_EQ(setenv(WORKER_TEST_HOOK_VARIABLE, "spin:pdf-text", 1), 0);
    auto pass = std::async(std::launch::async,
                           [&] { return organize_pass(state, settings(), home(), std::nullopt, AutoApply::Never); });
    const bool reading = testing::wait_for(text_worker_running, std::chrono::seconds(60));
    ASSERT_TRUE(reading) << "the pass never started the text reader";

    // The reader spins until its deadline; the store is free meanwhile.
    const auto status = get_status(state, StatusSources{});
    EXPECT_TRUE(status) << status.error().full();
    EXPECT_EQ(pass.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the status waited for the whole pass";

    const auto stats = pass.get();
    unsetenv(WORKER_TEST_HOOK_VARIABLE);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->scanned, 2u);
}

TEST_F(PassStages, AFileMovedWhileThePassReadIsLeftForTheNextPass) {
    const fs::path moved = write_settled_file(downloads() / "Invoice ACME.txt", "INVOICE\nAcme\nTotal 10 EUR\n");
    write_settled_file(downloads() / "notes.txt", "Some notes");
    const auto first = pass(AutoApply::Never);
    ASSERT_TRUE(first) << first.error().full();

    // A user's move lands after the pass read the store, as the pass lists
    // its candidates (the pass's own connection fires the trigger).
    exec("CREATE TEMP TABLE IF NOT EXISTS pass_candidates (i INTEGER PRIMARY KEY, path TEXT NOT NULL)");
    exec(
        fmt::format("CREATE TEMP TRIGGER meanwhile AFTER INSERT ON pass_candidates WHEN NEW.path = '{}' BEGIN "
                    "INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) VALUES "
                    "('s', 'move', NEW.path, '/elsewhere/x.txt', 'Invoice', 1, '[]', 1); END",
                    moved.native()));
    const auto second = pass(AutoApply::Never);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(second->scanned, first->scanned);
    EXPECT_EQ(second->untouched, first->untouched + 1);
    EXPECT_EQ(second->proposals + 1, first->proposals);
}

}  // namespace
}  // namespace vantoli

namespace vantoli {
namespace {

TEST_F(PassStages, RecognitionThatFoundNothingIsNotRunAgainUntilTheFileChanges) {
    if (!ocr_available()) GTEST_SKIP() << "no recognition language installed";
    const fs::path picture = write_settled_file(downloads() / "IMG_0001.png", "\x89PNG\r\n\x1a\nnot really pixels");
    write_settled_file(downloads() / "IMG_0002.png", "\x89PNG\r\n\x1a\nno pixels either");

    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_EQ(engine().analysis.recognition.left(), OCR_BUDGET_PER_PASS - 2);
    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_EQ(engine().analysis.recognition.left(), OCR_BUDGET_PER_PASS) << "unchanged pictures were recognised again";

    write_settled_file(picture, "\x89PNG\r\n\x1a\nnot really pixels, rewritten");
    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_EQ(engine().analysis.recognition.left(), OCR_BUDGET_PER_PASS - 1);
}

// A reading whose worker crashed is not kept as the file's text: the row
// keeps no text (not even that of the file's earlier contents) and a later
// pass, once the wait is over, reads the file again.
TEST_F(PassStages, AFileWhoseReaderFailedIsReadAgainByALaterPass) {
    using testing::ScopedEnv;
    const fs::path memo = downloads() / "memo.pdf";
    const auto stored = [&](const char* column_name) {
        const auto values = column(fmt::format("SELECT {} FROM files WHERE path = ?1", column_name), memo.string());
        return values.empty() ? std::string("no row") : values.front();
    };
    write_settled_file(memo,
                       testing::read_file(testing::testdata_document("pdf-with-a-text-layer/testPDF_bookmarks.pdf")),
                       std::chrono::hours(90));
    ASSERT_TRUE(pass(AutoApply::Never));
    ASSERT_THAT(stored("text"), ::testing::HasSubstr("page about France"));

    write_settled_file(memo, testing::read_file(testing::testdata_document("pdf-with-a-text-layer/fake-memo.pdf")),
                       std::chrono::hours(80));
    {
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash:pdf-text");
        ASSERT_TRUE(pass(AutoApply::Never));
        EXPECT_EQ(stored("text"), "NULL");
        EXPECT_EQ(stored("read_tries"), "1");
        EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'France'"), 0);
        EXPECT_EQ(
            count("SELECT COUNT(*) FROM files WHERE read_retry_at > seen_at + ?1", READ_RETRY_WAITS[0].count() / 2), 1);

        // Before the wait is over the file is not read (a reading would fail again).
        ASSERT_TRUE(pass(AutoApply::Never));
        EXPECT_EQ(stored("read_tries"), "1");
    }

    exec("UPDATE files SET read_retry_at = 0");  // the wait is over
    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_THAT(stored("text"), ::testing::HasSubstr("bottles of water"));
    EXPECT_EQ(stored("read_tries"), "NULL");
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'bottles'"), 1);
}

// A reader that fails every time is tried READ_TRIES times; the last try
// keeps what it can get without the failing worker, here the recognition of
// the pages, and the file is then read no more.
TEST_F(PassStages, TheLastTryAtAFailingReaderKeepsWhatCanBeHadWithoutIt) {
    testing::ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash:pdf-text");
    const fs::path memo = downloads() / "memo.pdf";
    write_settled_file(memo, testing::read_file(testing::testdata_document("pdf-with-a-text-layer/fake-memo.pdf")),
                       std::chrono::hours(90));
    for (int64_t tries = 1; tries < READ_TRIES; ++tries) {
        ASSERT_TRUE(pass(AutoApply::Never));
        EXPECT_EQ(column("SELECT read_tries FROM files WHERE path = ?1", memo.string()),
                  std::vector<std::string>{std::to_string(tries)});
        EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE read_retry_at > seen_at + ?1",
                        READ_RETRY_WAITS[tries - 1].count() / 2),
                  1);
        exec("UPDATE files SET read_retry_at = 0");
    }
    ASSERT_TRUE(pass(AutoApply::Never));
    EXPECT_EQ(column("SELECT read_tries FROM files WHERE path = ?1", memo.string()), std::vector<std::string>{"NULL"});
    const auto text = column("SELECT text FROM files WHERE path = ?1", memo.string());
    ASSERT_EQ(text.size(), 1u);
    if (ocr_available())
        EXPECT_THAT(text.front(), ::testing::HasSubstr("bottles of water"));
    else
        EXPECT_EQ(text.front(), "");
}

}  // namespace
}  // namespace vantoli
