/*
 * These tests fill the database with moves, rules, feedback and notes of files, load the set of
 * files the user is taken to have placed with load_user_placed_files, and ask contains about
 * single paths. The first test works from paths alone and writes no files. The other two write
 * real files, note them through note_put_back_file or note_written_file, then rename or alter them
 * to see which still count. Order matters there: a file is noted before it is changed, because the
 * note is what its later state is compared with.
 */
#include "engine/user_placed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/written_files.h"
#include "engine/sessions.h"
#include "engine/store_fixture.h"
#include "understand/arrivals.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

class UserPlaced : public testing::StoreTest {};

// Two things make a path count here: it is the end of a move the user decided on, or it lies
// directly in a folder the user chose. A move in an 'auto' session gives its destination no
// standing, but undoing that move gives standing to the source.
TEST_F(UserPlaced, WhatTheUserMovedApprovedPutBackOrChoseAFolderForCountsAndAutomaticMovesDoNot) {
    const fs::path h = home();
    exec(
        "INSERT INTO sessions (id, kind, label, started_at) VALUES ('a', 'auto', 'Organized automatically', 1),"
        " ('r', 'review', 'Approved 1 file', 1)");
    const std::string insert_action =
        "INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, reverted_at) "
        "VALUES (?1, 'move', ?2, ?3, 'Statement', 1, '[]', 1, ?4)";
    // With undone set, reverted_at is 2, later than the move's time of 1; otherwise it is NULL and
    // the move still stands. A failed ASSERT_TRUE in here returns from the lambda only, so the
    // test is marked failed but runs on.
    auto action = [&](const char* session, const fs::path& src, const fs::path& dst, bool undone) {
        ASSERT_TRUE(db().execute(insert_action, session, src, dst, undone ? std::optional<int64_t>(2) : std::nullopt));
    };
    action("r", h / "Downloads/approved.pdf", h / "Documents/Filed/approved.pdf", false);
    action("a", h / "Downloads/auto.pdf", h / "Documents/Auto/auto.pdf", false);
    action("a", h / "Downloads/put-back.pdf", h / "Documents/Auto/put-back.pdf", true);
    action("r", h / "Downloads/approved-then-undone.pdf", h / "Documents/Filed/approved-then-undone.pdf", true);
    // This folder is stored with a trailing slash and the confirmed destination below without one;
    // files in both must be matched.
    ASSERT_TRUE(db().execute("INSERT INTO rules (text, keyword, dest, created_at) VALUES ('x', 'payslip', ?1, 1)",
                             (h / "Documents/Payslips/").native()));
    ASSERT_TRUE(db().execute("INSERT INTO confirmed_destinations (key, dest) VALUES ('statement|', ?1)",
                             h / "Documents/Bank statements"));
    // The two rows differ in kind so that the cases can tell them apart: the folder of a 'correct'
    // row counts, that of an 'approve' row does not.
    ASSERT_TRUE(
        db().execute("INSERT INTO feedback (proposal_id, kind, key, dest, at) VALUES ('p', 'correct', "
                     "'invoice|', ?1, 1), ('q', 'approve', 'receipt|', ?2, 1)",
                     h / "Documents/Chosen", h / "Documents/Approved"));

    const auto placed = load_user_placed_files(db());
    ASSERT_TRUE(placed) << placed.error().full();
    struct Case {
        const char* file;
        bool placed;
    };
    // An undo swaps which end counts. For approved-then-undone.pdf the path in Downloads is
    // expected and the one in Documents/Filed is not, though the session was a review. A chosen
    // folder covers its direct children only: Payslips/may.pdf counts, Payslips/2024/may.pdf does
    // not.
    const Case cases[] = {
        {"Documents/Filed/approved.pdf", true},
        {"Documents/Auto/auto.pdf", false},
        {"Downloads/put-back.pdf", true},
        {"Downloads/approved-then-undone.pdf", true},
        {"Documents/Filed/approved-then-undone.pdf", false},
        {"Documents/Payslips/may.pdf", true},
        {"Documents/Payslips/2024/may.pdf", false},
        {"Documents/Bank statements/jan.pdf", true},
        {"Documents/Chosen/inv.pdf", true},
        {"Documents/Approved/receipt.pdf", false},
        {"Downloads/new.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(placed->contains(h / c.file), c.placed);
    }
}

// The gathering's check follows the file an undo put back, as the pass does.
TEST_F(UserPlaced, AFileAnUndoPutBackCountsUnderAnyNameUntilItChanges) {
    const fs::path back = downloads() / "statement.pdf";
    testing::write_file(back, "statement");
    // This file has the same content and size as the one put back, so a match on those alone would
    // wrongly accept it.
    testing::write_file(downloads() / "other.pdf", "statement");
    exec("INSERT INTO sessions (id, kind, label, started_at) VALUES ('a', 'auto', 'Organized automatically', 1)");
    ASSERT_TRUE(
        db().execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, "
                     "reverted_at) VALUES ('a', 'move', ?1, '/elsewhere', 'Statement', 9, '[]', 1, 2)",
                     back));
    // The row id must be read straight after the insert of the action, before another insert
    // replaces it, and the file must still be at its old path to be noted.
    ASSERT_TRUE(note_put_back_file(db(), db().last_insert_rowid(), back));
    const fs::path renamed = home() / "Desktop" / "renamed by user.pdf";
    fs::create_directories(renamed.parent_path());
    // A rename within one file system keeps the file's inode, size and last write, so it can still
    // be recognised although no row names the new path.
    fs::rename(back, renamed);

    const auto placed = load_user_placed_files(db());
    ASSERT_TRUE(placed) << placed.error().full();
    EXPECT_TRUE(placed->contains(renamed));
    EXPECT_FALSE(placed->contains(downloads() / "other.pdf"));
    EXPECT_FALSE(placed->contains(downloads() / "gone.pdf"));
    // The set is not loaded again after this write, so contains has to look at the file as it is
    // when asked. The text grows from 9 to 20 bytes.
    testing::write_file(renamed, "statement, annotated");
    EXPECT_FALSE(placed->contains(renamed));
}

// A file the program wrote for the user counts while it is unchanged to its
// status change at the place it was written, and under another name while
// it is unchanged but for the status a rename gives it. A row kept before
// the status change was is judged by the rest.
TEST_F(UserPlaced, AWrittenFileCountsWhileUnchangedInAnyPart) {
    struct Change {
        const char* what;
        std::function<fs::path(const fs::path&)> make;  // gives where the file is now
        bool counts;
        // The expected answer when the row has no status change to compare, which leaves changes
        // that show only there unnoticed.
        bool counts_by_old_row;
    };
    const Change changes[] = {
        {"nothing", [](const fs::path& file) { return file; }, true, true},
        {"rewritten in place with its last write put back",
         [](const fs::path& file) {
             // The new text has 18 bytes like the old one and the last write is restored, so only
             // the status change gives the rewrite away. That is why the old row still counts.
             const auto written = fs::last_write_time(file);
             testing::write_file(file, "a report, redone!!");
             fs::last_write_time(file, written);
             return file;
         },
         false, true},
        {"replaced by another file of the same size and last write",
         [](const fs::path& file) {
             // Both files exist at once, so they cannot share an inode. The replacement therefore
             // differs from the noted file even where no status change was kept.
             const fs::path other = file.parent_path() / ".replacement";
             testing::write_file(other, "a report, redone!!");
             fs::last_write_time(other, fs::last_write_time(file));
             fs::rename(other, file);
             return file;
         },
         false, false},
        {"renamed",
         [](const fs::path& file) {
             const fs::path renamed = file.parent_path() / ("kept " + file.filename().native());
             fs::rename(file, renamed);
             return renamed;
         },
         true, true},
        {"touched",
         [](const fs::path& file) {
             testing::set_age(file, std::chrono::hours(5));
             return file;
         },
         false, false},
        {"its permissions changed",
         [](const fs::path& file) {
             // Changing permissions leaves content, size and last write alone and moves only the
             // status change.
             fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
             return file;
         },
         false, true},
    };
    std::vector<std::pair<fs::path, fs::path>> files;  // noted with and without the status change
    int64_t latest = 0;
    for (const Change& change : changes) {
        const fs::path with = downloads() / fmt::format("{}.txt", change.what);
        const fs::path old = downloads() / fmt::format("{} (old row).txt", change.what);
        // Each change gets two files of its own, so that both kinds of row are tested against the
        // same change.
        for (const fs::path& file : {with, old}) {
            testing::write_settled_file(file, "a report, as saved");
            ASSERT_TRUE(note_written_file(db(), file));
            latest = std::max(latest, regular_file_identity(file)->changed_ns);
        }
        // Clearing the column turns the second file's row into one kept before the status change
        // was recorded.
        ASSERT_TRUE(db().execute("UPDATE written_files SET ctime_ns = NULL WHERE path = ?1", old));
        files.emplace_back(with, old);
    }
    // File times can be coarse, so a change made too soon could get the same status change as the
    // one noted and pass for no change. The latest noted value is used because the clock has to be
    // past that of every file.
    ASSERT_TRUE(testing::status_clock_past(home() / "status clock", latest));
    // Each pair of noted paths is replaced by the paths where the files are now, which for
    // "renamed" are new ones, and those are what contains is asked about.
    for (size_t i = 0; i < std::size(changes); ++i)
        files[i] = {changes[i].make(files[i].first), changes[i].make(files[i].second)};

    const auto placed = load_user_placed_files(db());
    ASSERT_TRUE(placed) << placed.error().full();
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(changes[i].what);
        EXPECT_EQ(placed->contains(files[i].first), changes[i].counts);
        EXPECT_EQ(placed->contains(files[i].second), changes[i].counts_by_old_row);
    }
    // A path with neither a row nor a file gives a plain false.
    EXPECT_FALSE(placed->contains(downloads() / "never written.txt"));
}

}  // namespace
}  // namespace vantoli
