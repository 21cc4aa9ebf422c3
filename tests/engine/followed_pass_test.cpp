// A pass over the watched folders that meets a few files changed since the
// kept pass decides only those and answers as a pass through every file
// would: the same report and the same proposals. What could reach another
// file's decision (a copy of it, a text naming a watched path, a file gone)
// makes it go through every file; and what it leaves is kept, so the pass
// after it is answered at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "engine/engine_state.h"
#include "engine/pass_fixture.h"
#include "engine/settled_pass.h"
#include "entities/companies.h"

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

    // Every proposal as a pass leaves it, in one text.
    std::string proposals() {
        std::string all;
        auto rows = db().query(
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
        write_settled_file(
            downloads() / fmt::format("{}.txt", name),
            fmt::format("{} Ltd\nTax Invoice {}\nBill To: {}\n1 Quay Street\nTotal 120.00\n", issuer, name, billed));
    }
};

TEST_F(FollowedPasses, AFewChangedFilesAreDecidedAloneAndTheReportIsThatOfEveryFile) {
    fill_home();
    (void)pass_ok();
    let_settle();
    const PassStats settled = pass_ok();
    const uint64_t answers = engine().settled_answers;
    EXPECT_EQ(pass_ok(), settled);
    ASSERT_EQ(engine().settled_answers, answers + 1);

    struct Case {
        const char* what;
        std::function<void()> change;
        // How the pass at the change goes: it decides the change alone, the
        // others standing, and what it leaves is kept, so the pass after it is
        // answered at once (2); it decides the change alone, but what it
        // recorded reaches other decisions, so the pass after it goes through
        // every file (1); or it goes through every file itself (0).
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
        // The business's invoices by party are a list like the others: one
        // to a party it never billed changes no other decision, one to a
        // party it billed before changes the plan of the earlier invoice.
        {"an invoice of the business to a new party",
         [&] { business_invoice("Sale 13", "Wrenfield Atelier", "Pellam Surveys"); }, 2},
        {"an invoice of the business to a party it billed before",
         [&] { business_invoice("Sale 14", "Wrenfield Atelier", "Osler Print"); }, 1},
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
        // The change is made once what the kept pass read has settled, and
        // the passes meet it as settled too (a file changed a moment before a
        // pass is decided again by the next: SettledPasses tells that).
        let_settle();
        c.change();
        uint64_t followed = engine().followed_changes;
        const PassStats after_change = pass_ok();
        EXPECT_EQ(engine().followed_changes - followed, c.followed > 0 ? 1u : 0u);
        followed = engine().followed_changes;
        const uint64_t answers_before = engine().settled_answers;
        const std::string at_change = proposals();
        EXPECT_EQ(pass_ok(), after_change);
        EXPECT_EQ(engine().followed_changes - followed, 0u);
        if (c.followed == 1) {
            EXPECT_NE(proposals(), at_change) << "another decision changed with what the change recorded";
        }
        if (c.followed == 2) {
            // The pass after it meets nothing new and is answered at once.
            EXPECT_EQ(engine().settled_answers - answers_before, 1u);
            const std::string left = proposals();
            // A pass through every file answers the same and leaves the same.
            engine().settled.lock()->reset();
            EXPECT_EQ(pass_ok(), after_change);
            EXPECT_EQ(proposals(), left);
        }
        // The next change follows from a pass kept over the home as it is.
        engine().settled.lock()->reset();
        (void)pass_ok();
        (void)pass_ok();
    }
}

}  // namespace
}  // namespace vantoli
