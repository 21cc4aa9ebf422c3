// A pass over the watched folders that meets a few files changed since the
// kept pass decides only those and answers as a pass through every file
// would: the same report and the same proposals. What could reach another
// file's decision (a copy of it, a text naming a watched path, a file gone)
// makes it go through every file; and what it leaves is kept, so the pass
// after it is answered at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/engine_state.h"
#include "engine/pass_fixture.h"
#include "engine/settled_pass.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_settled_file;

class FollowedPasses : public PassTest {
protected:
    // Long enough that nothing written before it counts as being written now.
    static void wait_for_quiet() { std::this_thread::sleep_for(std::chrono::milliseconds(3100)); }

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
    }
};

TEST_F(FollowedPasses, AFewChangedFilesAreDecidedAloneAndTheReportIsThatOfEveryFile) {
    fill_home();
    (void)pass_ok();
    wait_for_quiet();
    const PassStats settled = pass_ok();
    const uint64_t answers = engine().settled_answers;
    EXPECT_EQ(pass_ok(), settled);
    ASSERT_EQ(engine().settled_answers, answers + 1);

    struct Case {
        const char* what;
        std::function<void()> change;
        bool follows;  // decided alone, the others standing
    };
    int n = 0;
    const Case cases[] = {
        {"a note added",
         [&] { write_settled_file(downloads() / fmt::format("ideas {}.txt", ++n), "Ideas for the garden\n"); }, true},
        {"an invoice added",
         [&] {
             write_settled_file(downloads() / "Invoice 4100 Morrow Dental.txt",
                                "INVOICE\nMorrow Dental\nInvoice number 4100\nAmount due: 88.00 EUR\nPaid by card\n");
         },
         true},
        {"a note written again with more",
         [&] { write_settled_file(downloads() / "minutes week 21.txt", "Minutes of week 21, amended at length\n"); },
         true},
        {"a file dated again, its bytes the same",
         [&] { testing::set_age(downloads() / "minutes week 22.txt", std::chrono::hours(30)); }, true},
        {"a hidden file added", [&] { write_settled_file(downloads() / ".another-state", "hidden"); }, true},
        {"a file added on the desktop",
         [&] { write_settled_file(home() / "Desktop" / "packing list.txt", "socks\nmap\n"); }, true},
        {"a copy of a file the pass met",
         [&] {
             write_settled_file(downloads() / "minutes copy.txt",
                                testing::read_file(downloads() / "minutes week 23.txt"));
         },
         false},
        {"a text naming a watched path",
         [&] {
             write_settled_file(downloads() / "where things are.txt",
                                "The draft is at " + (home() / "Desktop" / "draft letter.md").native() + "\n");
         },
         false},
        {"a file gone", [&] { fs::remove(downloads() / "minutes week 24.txt"); }, false},
        {"a file renamed",
         [&] { fs::rename(downloads() / "minutes week 25.txt", downloads() / "minutes, week 25.txt"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // Met at once: the file changed a moment ago is decided now and again
        // by the next pass, whose status then tells every later change.
        uint64_t followed = engine().followed_changes;
        const PassStats after_change = pass_ok();
        EXPECT_EQ(engine().followed_changes - followed, c.follows ? 1u : 0u);
        wait_for_quiet();
        followed = engine().followed_changes;
        EXPECT_EQ(pass_ok(), after_change);
        if (c.follows) {
            EXPECT_EQ(engine().followed_changes - followed, 1u);
            const std::string left = proposals();
            // The pass after it meets nothing new and is answered at once.
            const uint64_t answers_before = engine().settled_answers;
            EXPECT_EQ(pass_ok(), after_change);
            EXPECT_EQ(engine().settled_answers - answers_before, 1u);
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
