// A pass over the watched folders that meets a few files changed since the
// ledger decides only those and answers as a pass through every file
// would: the same report and the same proposals. What could reach another
// file's decision (a copy of it, a text naming a watched path, a file gone)
// makes it go through every file; and what it leaves is kept, so the pass
// after it is answered at once. Files a pass leaves for later (pictures
// waiting for a recognition run) are decided again alone, pass after pass.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "demo/sample_writers.h"
#include "engine/engine_state.h"
#include "engine/ledger.h"
#include "engine/pass_fixture.h"
#include "entities/companies.h"
#include "extract/ocr.h"
#include "support/business_invoice.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_settled_file;

class FollowedPasses : public PassTest {
protected:
    PassStats pass_ok() {
        auto stats = pass(AutoApply::Never);
        EXPECT_TRUE(stats) << stats.error().full();
        return stats.value_or(PassStats{});
    }

    // Every proposal as a pass leaves it in `store`, in one text.
    std::string proposals() { return proposals_of(db()); }
    static std::string proposals_of(Database& store) {
        std::string all;
        auto rows = store.query(
            "SELECT src, kind, dest_dir, IFNULL(new_name, ''), category, status, reasons, confidence FROM proposals "
            "ORDER BY src, kind, status");
        EXPECT_TRUE(rows);
        while (rows && rows->step().value_or(false)) {
            for (int column = 0; column < 7; ++column) all += rows->text(column) + "|";
            all += std::to_string(rows->int64(7)) + "\n";
        }
        return all;
    }

    // A home of every kind of file a pass meets, by generated names.
    void fill_home() {
        const char* vendors[] = {"Kestrel Freight", "Morrow Dental", "Quillon Power"};
        for (int i = 0; i < 9; ++i)
            write_settled_file(
                downloads() / fmt::format("Invoice {:04} {}.txt", 3100 + i, vendors[i % 3]),
                fmt::format("INVOICE\n{}\nInvoice number {:04}\nAmount due: {}.{:02} EUR\n{}\n", vendors[i % 3],
                            3100 + i, 40 + i * 7, i * 11 % 100, std::string(size_t(i + 1), '=')));
        for (int i = 0; i < 6; ++i)
            write_settled_file(downloads() / fmt::format("minutes week {}.txt", 20 + i),
                               fmt::format("Minutes of week {}\nAttendees: the committee\nNext steps: {}\n", 20 + i,
                                           std::string(size_t(i + 20), '+')));
        write_settled_file(downloads() / "setup-tool-2.1.deb", "!<arch>\ndebian-binary");
        // The planner looks beside an archive for the folder it was unpacked into.
        write_settled_file(downloads() / "site backup.zip", std::string("PK\x03\x04", 4) + "no real archive");
        write_settled_file(downloads() / "twin a.bin", "twin bytes, twice");
        write_settled_file(downloads() / "twin b.bin", "twin bytes, twice", std::chrono::hours(40));
        write_settled_file(downloads() / ".hidden-state", "kept out of every pass");
        write_settled_file(home() / "Desktop" / "draft letter.md", "# A letter\n\nDear neighbour,\n");
        // Where the notes go: a move into a folder made for it changes the
        // folders every plan chose from.
        fs::create_directories(home() / "Documents" / "Docs");
        // The user's business: it issued two invoices and was billed on two.
        ASSERT_TRUE(upsert_company(db(), "Wrenfield Atelier", (home() / "Work" / "Wrenfield Atelier").native()));
        business_invoice("Sale 11", "Wrenfield Atelier", "Harrow Bakery");
        business_invoice("Sale 12", "Wrenfield Atelier", "Osler Print");
        business_invoice("Purchase 7", "Tamsin Paper Co", "Wrenfield Atelier");
        business_invoice("Purchase 8", "Harrow Bakery", "Wrenfield Atelier");
    }

    void business_invoice(std::string_view name, std::string_view issuer, std::string_view billed) {
        write_settled_file(downloads() / fmt::format("{}.txt", name),
                           testing::business_invoice_text(issuer, name, billed, 120));
    }
};

TEST_F(FollowedPasses, AFewChangedFilesAreDecidedAloneAndTheReportIsThatOfEveryFile) {
    fill_home();
    (void)pass_ok();
    let_settle();
    const PassStats settled = pass_ok();
    const uint64_t answers = engine().nothing_dirty_passes;
    EXPECT_EQ(pass_ok(), settled);
    ASSERT_EQ(engine().nothing_dirty_passes, answers + 1);

    struct Case {
        const char* what;
        std::function<void()> change;
        // How the pass at the change goes: it decides the change alone, the
        // others standing, and what it leaves is kept, so the pass after it is
        // answered at once (2); it decides the change and the decisions that
        // read a list of stored files the change made answer otherwise, the
        // others standing, and the pass after it is answered at once (1); or
        // it goes through every file itself (0).
        int followed;
    };
    int n = 0;
    const Case cases[] = {
        {"a note added",
         [&] { write_settled_file(downloads() / fmt::format("ideas {}.txt", ++n), "Ideas for the garden\n"); }, 2},
        {"an invoice added",
         [&] {
             write_settled_file(downloads() / "Invoice 4100 Morrow Dental.txt",
                                "INVOICE\nMorrow Dental\nInvoice number 4100\nAmount due: 88.00 EUR\nPaid by card\n");
         },
         2},
        // The business's invoices by party: one to a party it never billed
        // changes no other decision; one to a party it billed before changes
        // the plan of the earlier invoice ("2 documents to …"), in the pass
        // that reads it, which goes through every file; one the watcher's
        // pass recorded is a list of stored files that answers otherwise,
        // and the earlier invoices' plans that read it are decided again.
        {"an invoice of the business to a new party",
         [&] { business_invoice("Sale 13", "Wrenfield Atelier", "Pellam Surveys"); }, 2},
        {"an invoice of the business to a party it billed before",
         [&] { business_invoice("Sale 14", "Wrenfield Atelier", "Osler Print"); }, 0},
        {"an invoice of the business to a party it billed before, the watcher's pass recorded",
         [&] {
             business_invoice("Sale 15", "Wrenfield Atelier", "Osler Print");
             ASSERT_TRUE(pass(AutoApply::Never, std::vector{downloads() / "Sale 15.txt"}));
         },
         1},
        {"a note written again with more",
         [&] { write_settled_file(downloads() / "minutes week 21.txt", "Minutes of week 21, amended at length\n"); },
         2},
        {"a file dated again, its bytes the same",
         [&] { testing::set_age(downloads() / "minutes week 22.txt", std::chrono::hours(30)); }, 2},
        {"a hidden file added", [&] { write_settled_file(downloads() / ".another-state", "hidden"); }, 2},
        {"a file added on the desktop",
         [&] { write_settled_file(home() / "Desktop" / "packing list.txt", "socks\nmap\n"); }, 2},
        {"a copy of a file the pass met",
         [&] {
             write_settled_file(downloads() / "minutes copy.txt",
                                testing::read_file(downloads() / "minutes week 23.txt"));
         },
         0},
        {"a text naming a watched path",
         [&] {
             write_settled_file(downloads() / "where things are.txt",
                                "The draft is at " + (home() / "Desktop" / "draft letter.md").native() + "\n");
         },
         0},
        {"a file gone", [&] { fs::remove(downloads() / "minutes week 24.txt"); }, 0},
        {"a file renamed",
         [&] { fs::rename(downloads() / "minutes week 25.txt", downloads() / "minutes, week 25.txt"); }, 0},
        // The watcher's pass over a file it saw arrive comes first: the pass
        // over the folders decides that file again, the others standing.
        {"a note the watcher's pass recorded",
         [&] {
             const fs::path note = write_settled_file(downloads() / "shopping.txt", "bread\nolives\ncapers\n");
             ASSERT_TRUE(pass(AutoApply::Never, std::vector{note}));
         },
         2},
        // Moved into the folder every note's plan counted the stored notes
        // of (its reason names how many): those are decided again.
        {"a note the watcher's pass moved away",
         [&] {
             const fs::path note = write_settled_file(downloads() / "recipe.txt", "Soup: leeks, potatoes, stock.\n");
             settings().auto_threshold = 0;
             ASSERT_TRUE(pass(AutoApply::Allowed, std::vector{note}));
             settings().auto_threshold = default_settings().auto_threshold;
             ASSERT_FALSE(fs::exists(note));
         },
         0},
        {"a copy the watcher's pass recorded",
         [&] {
             const fs::path copy = write_settled_file(downloads() / "minutes again.txt",
                                                      testing::read_file(downloads() / "minutes week 20.txt"));
             ASSERT_TRUE(pass(AutoApply::Never, std::vector{copy}));
         },
         0},
        {"a file the watcher's pass recorded while a command wrote",
         [&] {
             const fs::path note = write_settled_file(downloads() / "chores.txt", "sweep\n");
             ASSERT_TRUE(pass(AutoApply::Never, std::vector{note}));
             exec("INSERT INTO rules (text, keyword, dest, created_at) VALUES ('x', 'zzqx', 'Elsewhere', 0)");
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The change is made once what the ledger read has settled, and
        // the passes meet it as settled too (a file changed a moment before a
        // pass is decided again by the next: Ledgers tells that).
        let_settle();
        c.change();
        uint64_t followed = engine().few_dirty_passes;
        const PassStats after_change = pass_ok();
        EXPECT_EQ(engine().few_dirty_passes - followed, c.followed > 0 ? 1u : 0u);
        if (c.followed == 1) {
            // The earlier invoices to the party say so, as the new one does.
            const std::string now = proposals();
            size_t third = 0;
            for (size_t at = now.find("3 documents to Osler Print"); at != std::string::npos;
                 at = now.find("3 documents to Osler Print", at + 1))
                ++third;
            EXPECT_EQ(third, 3u) << now;
        }
        followed = engine().few_dirty_passes;
        const uint64_t answers_before = engine().nothing_dirty_passes;
        EXPECT_EQ(pass_ok(), after_change);
        EXPECT_EQ(engine().few_dirty_passes - followed, 0u);
        if (c.followed > 0) {
            // The pass after it meets nothing new and is answered at once.
            EXPECT_EQ(engine().nothing_dirty_passes - answers_before, 1u);
            const std::string left = proposals();
            // A pass through every file answers the same and leaves the same.
            engine().ledger.lock()->reset();
            EXPECT_EQ(pass_ok(), after_change);
            EXPECT_EQ(proposals(), left);
        }
        // The next change follows from a pass kept over the home as it is.
        engine().ledger.lock()->reset();
        (void)pass_ok();
        (void)pass_ok();
    }
}

// Files a pass leaves for later, decided again alone by the passes after it.
// Each pass is compared with a fresh program's pass through every file over
// a copy of the store: what each leaves for later and what it decides again
// alone must add up to the same. One thread each, so that the recognition
// runs go to the same pictures.
class LeftForLater : public FollowedPasses {
protected:
    static std::string text_picture(std::string_view text) {
        const Bytes png = text_image_png(text);
        return {png.begin(), png.end()};
    }
    // A picture no recognition reads, of its own bytes.
    static std::string unreadable_picture(int n) { return fmt::format("\x89PNG\r\n\x1a\nno pixels {}", n); }

    // Pictures still waiting for a recognition.
    static int64_t unread(Database& store) {
        auto row = store.query("SELECT COUNT(*) FROM files WHERE kind = 'image' AND text IS NULL");
        return row && row->step().value_or(false) ? row->int64(0) : -1;
    }

    void set_runs(uint64_t runs) {
        m_runs = runs;
        engine().analysis.recognition.set_per_pass(runs);
    }

    // The running program's pass beside a fresh program's, compared; how many
    // files it decided first (none when it was answered at once).
    uint64_t pass_beside_fresh() {
        EXPECT_TRUE(db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        const fs::path copy = home() / fmt::format("fresh-{}.db", ++m_copies);
        fs::copy_file(database_file(), copy);
        auto store = open_database(copy);
        EXPECT_TRUE(store) << store.error().full();
        if (!store) return 0;
        FolderCache fresh_folders;
        EngineState fresh_engine;
        fresh_engine.analysis.recognition.set_per_pass(m_runs);
        auto fresh = organize_pass(*store, fresh_folders, fresh_engine, settings(), home(), std::nullopt,
                                   AutoApply::Never, PassThreads::One);
        EXPECT_TRUE(fresh) << fresh.error().full();

        testing::ProgressLog progress;
        auto stats = organize_pass(db(), folders(), engine(), settings(), home(), std::nullopt, AutoApply::Never,
                                   PassThreads::One, progress.sink());
        EXPECT_TRUE(stats) << stats.error().full();
        if (!stats || !fresh) return 0;
        EXPECT_EQ(*stats, *fresh);
        EXPECT_EQ(proposals(), proposals_of(*store));
        // "read 0/N" as the first files are decided; none when answered at once.
        const std::vector<std::string> read = progress.of(PROGRESS_READ);
        return read.empty() ? 0 : std::stoull(read.front().substr(read.front().find('/') + 1));
    }

private:
    uint64_t m_runs = OCR_BUDGET_PER_PASS;
    int m_copies = 0;
};

// More pictures wait for a recognition than a pass may run: the pass leaves
// the rest for later, and each pass after it decides those alone, the other
// files standing, until every picture is read; one that meets a copy of a
// file it met goes through every file after all, with a whole pass's runs.
// The pass after the last picture is read is answered at once.
TEST_F(LeftForLater, PicturesAreDecidedAloneUntilEveryOneIsRead) {
    if (!ocr_available()) GTEST_SKIP() << "no recognition language installed";
    constexpr int64_t RUNS = 2;
    const char* vendors[] = {"Kestrel Freight", "Morrow Dental", "Quillon Power"};
    for (int i = 0; i < 6; ++i) {
        write_settled_file(downloads() / fmt::format("Invoice {:04} {}.txt", 3100 + i, vendors[i % 3]),
                           fmt::format("INVOICE\n{}\nInvoice number {:04}\nAmount due: {}.00 EUR\n", vendors[i % 3],
                                       3100 + i, 40 + i * 7));
        write_settled_file(
            downloads() / fmt::format("minutes week {}.txt", 20 + i),
            fmt::format("Minutes of week {}\nNext steps: {}\n", 20 + i, std::string(size_t(i + 2), '+')));
    }
    const std::pair<std::string, std::string> pictures[] = {
        {"scan 0412.png", text_picture("INVOICE\nKESTREL FREIGHT\nAMOUNT DUE 42.00 EUR")},
        {"IMG_5821.png", unreadable_picture(5821)},
        {"IMG_5822.png", unreadable_picture(5822)},
        {"whiteboard.png", text_picture("MINUTES OF WEEK 31\nNEXT STEPS")},
        {"IMG_5823.png", unreadable_picture(5823)},
        {"receipt photo.png", text_picture("LANTERN COFFEE\nRECEIPT\nTOTAL PAID 3.80")},
        {"IMG_5824.png", unreadable_picture(5824)},
        {"Screenshot 2025-03-02.png", text_picture("ERROR 500\nTRY AGAIN LATER")},
        {"IMG_5825.png", unreadable_picture(5825)},
    };
    for (const auto& [name, bytes] : pictures) write_settled_file(downloads() / name, bytes);
    let_settle();

    set_runs(RUNS);
    constexpr int COPY_AT = 4;
    const int64_t passes_needed = (std::ssize(pictures) + RUNS - 1) / RUNS;
    int64_t waiting = std::ssize(pictures);
    for (int pass_number = 1; waiting > 0; ++pass_number) {
        SCOPED_TRACE(fmt::format("pass {}, {} pictures unread", pass_number, waiting));
        ASSERT_LE(pass_number, passes_needed) << "the pictures are not all read after as many passes as they need";
        if (pass_number == COPY_AT) {
            write_settled_file(downloads() / "minutes copy.txt",
                               testing::read_file(downloads() / "minutes week 22.txt"));
            let_settle();
        }
        const uint64_t followed = engine().few_dirty_passes;
        const uint64_t decided = pass_beside_fresh();
        if (pass_number > 1) {
            // The pictures left for later, and the copy when there is one,
            // are decided first.
            EXPECT_EQ(decided, uint64_t(waiting + (pass_number == COPY_AT ? 1 : 0)));
            EXPECT_EQ(engine().few_dirty_passes, followed + (pass_number == COPY_AT ? 0 : 1));
        }
        const int64_t now_unread = unread(db());
        EXPECT_EQ(now_unread, std::max<int64_t>(waiting - RUNS, 0));
        if (now_unread < 0) break;
        waiting = now_unread;
    }
    // Every picture read: nothing is left to decide again.
    const uint64_t answers = engine().nothing_dirty_passes;
    (void)pass_beside_fresh();
    EXPECT_EQ(engine().nothing_dirty_passes, answers + 1);
}

// Far more pictures left for later than a pass follows changes, two of them
// copies of each other: they are decided again on their own, together, pass
// after pass, while no run is left for them, and read once runs are.
TEST_F(LeftForLater, ManyPicturesAndCopiesOfEachOtherAreDecidedAgainTogether) {
    if (!ocr_available()) GTEST_SKIP() << "no recognition language installed";
    for (int i = 0; i < 12; ++i)
        write_settled_file(downloads() / fmt::format("note {}.txt", i), fmt::format("Note {}: call the plumber\n", i));
    const int pictures = int(DIRTY_AT_MOST) + 8;
    for (int i = 0; i < pictures - 1; ++i)
        write_settled_file(downloads() / fmt::format("IMG_{}.png", 7000 + i), unreadable_picture(7000 + i));
    write_settled_file(downloads() / "IMG_7000 (1).png", unreadable_picture(7000));
    let_settle();

    set_runs(0);
    (void)pass_beside_fresh();
    EXPECT_EQ(unread(db()), pictures);
    for (int again = 0; again < 2; ++again) {
        const uint64_t followed = engine().few_dirty_passes;
        EXPECT_EQ(pass_beside_fresh(), uint64_t(pictures));
        EXPECT_EQ(engine().few_dirty_passes, followed + 1);
        EXPECT_EQ(unread(db()), pictures);
    }
    set_runs(OCR_BUDGET_PER_PASS);
    for (int64_t waiting = pictures; waiting > 0;) {
        const uint64_t followed = engine().few_dirty_passes;
        EXPECT_EQ(pass_beside_fresh(), uint64_t(waiting));
        EXPECT_EQ(engine().few_dirty_passes, followed + 1);
        const int64_t now_unread = unread(db());
        ASSERT_EQ(now_unread, std::max<int64_t>(waiting - int64_t(OCR_BUDGET_PER_PASS), 0));
        waiting = now_unread;
    }
    const uint64_t answers = engine().nothing_dirty_passes;
    (void)pass_beside_fresh();
    EXPECT_EQ(engine().nothing_dirty_passes, answers + 1);
}

// A file still being written (its last write ahead of the clock: it settles
// only once that is put right) is left for later: the passes after it decide
// it alone while it settles, and the one after it settled organizes it.
TEST_F(LeftForLater, AFileSettlingIsDecidedAloneUntilItSettles) {
    for (int i = 0; i < 8; ++i)
        write_settled_file(
            downloads() / fmt::format("minutes week {}.txt", 30 + i),
            fmt::format("Minutes of week {}\nNext steps: {}\n", 30 + i, std::string(size_t(i + 2), '+')));
    const fs::path settling = write_settled_file(downloads() / "Invoice 3300 Morrow Dental.txt",
                                                 "INVOICE\nMorrow Dental\nInvoice number 3300\nAmount due: 88.00 EUR\n",
                                                 -std::chrono::hours(24));
    let_settle();
    const auto offered = [&] { return proposals().find(settling.filename().native()) != std::string::npos; };

    (void)pass_beside_fresh();
    EXPECT_FALSE(offered());
    for (int again = 0; again < 2; ++again) {
        const uint64_t followed = engine().few_dirty_passes;
        EXPECT_EQ(pass_beside_fresh(), 1u);
        EXPECT_EQ(engine().few_dirty_passes, followed + 1);
        EXPECT_FALSE(offered());
    }
    testing::set_age(settling, std::chrono::hours(30));
    let_settle();
    const uint64_t followed = engine().few_dirty_passes;
    EXPECT_EQ(pass_beside_fresh(), 1u);
    EXPECT_EQ(engine().few_dirty_passes, followed + 1);
    EXPECT_TRUE(offered());
    const uint64_t answers = engine().nothing_dirty_passes;
    (void)pass_beside_fresh();
    EXPECT_EQ(engine().nothing_dirty_passes, answers + 1);
}

// A pending proposal whose file is gone goes at the next pass, however it
// went, while nothing else changed. The pass after an unchanged one leaves
// the look for such proposals to its walk: each pass is compared with a
// fresh program's, which looks for every one.
class VanishedSources : public LeftForLater {
protected:
    int64_t pending_for(const fs::path& source) {
        return count("SELECT COUNT(*) FROM proposals WHERE src = ?1 AND status = 'pending'", source.native());
    }
};

TEST_F(VanishedSources, APendingProposalsFileGoneGoesAtTheNextPassHoweverItWent) {
    for (int i = 0; i < 8; ++i)
        write_settled_file(
            downloads() / fmt::format("minutes week {}.txt", 40 + i),
            fmt::format("Minutes of week {}\nNext steps: {}\n", 40 + i, std::string(size_t(i + 2), '+')));
    const fs::path aside = write_settled_file(home() / "Elsewhere" / "kept aside.txt", "Kept aside\n");
    const fs::path link = downloads() / "link to kept aside.txt";
    const fs::path inside = write_settled_file(downloads() / "Larch Survey" / "budget.txt", "Budget of the survey\n");
    const auto minutes = [&](int week) { return downloads() / fmt::format("minutes week {}.txt", week); };

    struct Case {
        const char* what;
        fs::path source;
        // Made before the passes that leave the home unchanged.
        std::function<void()> before;
        std::function<void()> change;
        // Whether a proposal for the source still waits after the pass.
        bool waits;
    };
    const Case cases[] = {
        {"removed", minutes(40), nullptr, [&] { fs::remove(minutes(40)); }, false},
        {"renamed in its folder", minutes(41), nullptr,
         [&] { fs::rename(minutes(41), downloads() / "minutes of week 41.txt"); }, false},
        {"moved out of the watched folders", minutes(42), nullptr,
         [&] { fs::rename(minutes(42), home() / "Elsewhere" / "minutes week 42.txt"); }, false},
        {"replaced by a link to nothing", minutes(43), nullptr,
         [&] {
             fs::remove(minutes(43));
             fs::create_symlink(home() / "nowhere.txt", minutes(43));
         },
         false},
        {"replaced by another file of the same name", minutes(44), nullptr,
         [&] { write_settled_file(minutes(44), "Minutes of week 44, written again\n"); }, true},
        {"a link whose file goes", link,
         [&] {
             fs::create_symlink(aside, link);
             (void)stored_proposal(link, documents());
         },
         [&] { fs::remove(aside); }, false},
        {"in a folder the walk takes whole", inside, [&] { ASSERT_TRUE(pass(AutoApply::Never, std::vector{inside})); },
         [&] { fs::remove(inside); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        let_settle();
        (void)pass_beside_fresh();
        const uint64_t answers = engine().nothing_dirty_passes;
        (void)pass_beside_fresh();
        ASSERT_EQ(engine().nothing_dirty_passes, answers + 1) << "the home is not unchanged before the change";
        ASSERT_EQ(pending_for(c.source), 1);
        c.change();
        let_settle();
        (void)pass_beside_fresh();
        EXPECT_EQ(pending_for(c.source), c.waits ? 1 : 0);
    }
}

}  // namespace
}  // namespace vantoli
