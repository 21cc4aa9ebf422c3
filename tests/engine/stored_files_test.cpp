/*
 * Checks what the store remembers about a path between passes: when a file was first seen there,
 * its cached reading, and the latest move away that still stands. The first tests feed sightings
 * through record_arrival and read the arrivals table back, with rows put straight into the actions
 * table standing in for moves. The middle ones load many candidates at once, whole and in parts,
 * and compare the results position by position. The last ones need no stored rows: they pass
 * values to the functions that judge a cached row current and date an arrival.
 */
#include "engine/stored_files.h"

#include <gtest/gtest.h>

#include "engine/store_fixture.h"
#include "engine/stored_state.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantoli::testing::StoreTest;

constexpr std::string_view PATH = "/home/u/Downloads/setup.exe";

class StoredFilesTest : public StoreTest {
protected:
    // Returns the first-seen time that holds after this sighting. A failure is reported here and
    // gives -1, which no test expects, so the caller's comparison fails too.
    int64_t arrive(int64_t size, int64_t now, std::string_view path = PATH) {
        auto first_seen = record_arrival(db(), path, size, now);
        EXPECT_TRUE(first_seen) << first_seen.error().full();
        return first_seen.value_or(-1);
    }
    // Writes only the history row; no file is moved. With reverted_at left unset the move still
    // stands, and the returned rowid is what undo() takes as the action's id.
    int64_t record_move_away(std::string_view src, int64_t at) {
        auto done = db().execute(
            "INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at) "
            "VALUES ('s', 'move', ?1, '/elsewhere', 'Installer', 1, '[]', ?2)",
            src, at);
        EXPECT_TRUE(done) << done.error().full();
        return db().last_insert_rowid();
    }
    // The row stays in the table and is only marked, so the code under test has to look at
    // reverted_at to pass over it.
    void undo(int64_t action) { ASSERT_TRUE(db().execute("UPDATE actions SET reverted_at = 1 WHERE id = ?1", action)); }
    std::optional<std::pair<int64_t, int64_t>> stored(std::string_view path = PATH) {
        auto row = db().query("SELECT size, first_seen FROM arrivals WHERE path = ?1", path);
        if (!row || !*row->step()) return std::nullopt;
        return std::pair{row->int64(0), row->int64(1)};
    }
};

TEST_F(StoredFilesTest, FirstSeenKeptWhileSizeStaysAndNothingMovedAway) {
    EXPECT_EQ(arrive(100, 1000), 1000);
    EXPECT_EQ(stored(), (std::pair<int64_t, int64_t>{100, 1000}));
    EXPECT_EQ(arrive(100, 2000), 1000);
    EXPECT_EQ(stored(), (std::pair<int64_t, int64_t>{100, 1000}));

    // A new size is a new file.
    EXPECT_EQ(arrive(101, 3000), 3000);
    // The path's row now holds the new size together with the new time; the sighting at 1000 is
    // gone.
    EXPECT_EQ(stored(), (std::pair<int64_t, int64_t>{101, 3000}));

    // Paths are keys as given: another spelling is another file.
    EXPECT_EQ(arrive(101, 4000, "/home/u/Downloads/Setup.exe"), 4000);
    EXPECT_EQ(arrive(101, 5000), 3000);
}

TEST_F(StoredFilesTest, MoveAwayThatStillStandsStartsANewArrival) {
    EXPECT_EQ(arrive(100, 1000), 1000);
    // Neither of these may count: 999 lies before the first sighting at 1000, and the later move
    // at 5000 belongs to another path.
    record_move_away(PATH, 999);
    record_move_away("/home/u/Downloads/other.exe", 5000);
    EXPECT_EQ(arrive(100, 2000), 1000) << "a move before the first sighting concerns an earlier file";

    const int64_t move = record_move_away(PATH, 1500);
    EXPECT_EQ(arrive(100, 3000), 3000) << "a file came back after the move";
    // The move at 1500 is now older than the stored first sighting of 3000, so it starts no
    // further arrival.
    EXPECT_EQ(arrive(100, 4000), 3000);

    // Undoing the move does not bring 1000 back, because the row was already overwritten with
    // 3000.
    undo(move);
    EXPECT_EQ(arrive(100, 5000), 3000);
}

TEST_F(StoredFilesTest, MoveInTheSameSecondAsFirstSeenCounts) {
    EXPECT_EQ(arrive(100, 1000), 1000);
    const int64_t move = record_move_away(PATH, 1000);
    EXPECT_EQ(arrive(100, 1000), 1000) << "stored anew, at the same second";
    // The call before this one gives 1000 whether or not the move counts. Only a later second
    // shows it: the move at 1000 is not before the stored 1000, so the arrival becomes 1001.
    EXPECT_EQ(arrive(100, 1001), 1001);
    undo(move);
    EXPECT_EQ(arrive(100, 1002), 1001);
}

TEST_F(StoredFilesTest, FailuresAreReturned) {
    EXPECT_EQ(arrive(7, 10), 10);
    ASSERT_TRUE(db().exec("DROP TABLE actions"));
    // The size is still 7, so the answer depends on the moves, and reading them fails without the
    // table.
    auto broken = record_arrival(db(), PATH, 7, 20);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().full().find("actions"), std::string::npos) << broken.error().full();
}

TEST_F(StoredFilesTest, OneReadGivesEachCandidateItsRows) {
    // The hash and text parameters are generic so that std::nullopt can be bound as NULL as well
    // as a string.
    const auto insert = [&](std::string_view path, auto hash, auto text) {
        auto done = db().execute(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, hash, text, seen_at) "
            "VALUES (?1, 'x', 'pdf', 'pdf', 'Invoice', 42, 1700000000, ?2, ?3, 0)",
            path, hash, text);
        ASSERT_TRUE(done) << done.error().full();
    };
    insert("/a", std::nullopt, std::nullopt);
    // An empty text is a reading that found nothing and must come back as "", distinct from the
    // NULL of /a.
    insert("/b", std::string("ab12"), std::string(""));
    insert("/c", std::string("cd34"), std::string("Invoice 2024 total"));
    insert("/d", std::string("ef56"), std::string("x"));
    // A reading of /a failed twice; a row without failed tries has none.
    ASSERT_TRUE(db().execute("UPDATE files SET read_tries = 2, read_retry_at = 1700000900 WHERE path = '/a'"));
    ASSERT_TRUE(db().execute("UPDATE files SET read_tries = 0, read_retry_at = 1700000900 WHERE path = '/b'"));
    // A value of another type than text leaves the row unread, not guessed.
    ASSERT_TRUE(db().execute("UPDATE files SET text = x'41' WHERE path = '/d'"));
    arrive(42, 1000, "/b");
    record_move_away("/c", 900);
    // The later move is undone, so the latest one that stands for /c is 900, not 950.
    const int64_t undone = record_move_away("/c", 950);
    undo(undone);

    // /C has no rows, since case matters, and /b is listed twice; each position still gets its own
    // result.
    const std::vector<fs::path> paths{"/a", "/b", "/c", "/C", "/d", "/b"};
    auto stored = load_stored_files(db(), paths);
    ASSERT_TRUE(stored) << stored.error().full();
    ASSERT_EQ(stored->size(), paths.size());
    const std::vector<StoredFile> expected{
        {CachedFileRow{42, 1700000000, std::nullopt, std::nullopt, std::nullopt, FailedReading{2, 1700000900}},
         std::nullopt, std::nullopt},
        {CachedFileRow{42, 1700000000, "ab12", "", std::nullopt, std::nullopt}, StoredArrival{42, 1000}, std::nullopt},
        {CachedFileRow{42, 1700000000, "cd34", "Invoice 2024 total", std::nullopt, std::nullopt}, std::nullopt, 900},
        {},
        {std::nullopt, std::nullopt, std::nullopt},
        {CachedFileRow{42, 1700000000, "ab12", "", std::nullopt, std::nullopt}, StoredArrival{42, 1000}, std::nullopt},
    };
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ((*stored)[i], expected[i]) << paths[i];

    // Read in parts, as a pass does with the store let go of between them:
    // the same rows, and the first reading of a path listed in two parts.
    PassStoredRows parts;
    for (size_t from = 0; from < paths.size(); from += 4) {
        // With six paths the parts are /a, /b, /c, /C and then /d, /b; the minimum stops the
        // second at 6 instead of 8.
        const auto end = paths.begin() + static_cast<ptrdiff_t>(std::min(from + 4, paths.size()));
        auto part =
            PassStoredRows::load(db(), std::vector<fs::path>(paths.begin() + static_cast<ptrdiff_t>(from), end));
        ASSERT_TRUE(part) << part.error().full();
        parts.append(std::move(*part));
    }
    EXPECT_EQ(parts.files, *stored);
    const auto whole = PassStoredRows::load(db(), paths);
    ASSERT_TRUE(whole);
    // The state is looked up by path, so /b, met in both parts, must not count for more than it
    // does in the single read.
    EXPECT_EQ(parts.state.size(), whole->state.size());
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.native());
        // Even /C, with nothing stored, needs an entry.
        ASSERT_NE(parts.state.find(path.native()), nullptr);
        EXPECT_EQ(*parts.state.find(path.native()), *whole->state.find(path.native()));
    }

    // A second pass reads its own candidates only.
    auto again = load_stored_files(db(), {"/c"});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(again->front().latest_move_away, 900);
}

TEST_F(StoredFilesTest, FirstSightingsAreStoredAfterTheAnalysis) {
    Analysed seen;
    seen.facts.path = "/home/u/Downloads/a.pdf";
    seen.facts.size = 12;
    seen.store_first_seen = 3000;
    Analysed known;
    known.facts.path = "/home/u/Downloads/b.pdf";
    ASSERT_TRUE(store_arrival(db(), seen));
    // Without store_first_seen the call succeeds and writes no row.
    ASSERT_TRUE(store_arrival(db(), known));
    EXPECT_EQ(stored("/home/u/Downloads/a.pdf"), (std::pair<int64_t, int64_t>{12, 3000}));
    EXPECT_EQ(stored("/home/u/Downloads/b.pdf"), std::nullopt);
}

TEST_F(StoredFilesTest, RowIsCurrentForSameSizeAndSameWholeSecond) {
    // This row carries no identity, so size and whole second alone decide.
    const CachedFileRow row{42, 1700000000, "h", "t", std::nullopt};
    PathAttributes file;
    file.size = 42;
    file.modified = FileTime(std::chrono::seconds(1700000000) + 999ms);
    EXPECT_TRUE(is_current_row(row, file));
    file.modified = FileTime(std::chrono::seconds(1700000001));
    EXPECT_FALSE(is_current_row(row, file));
    // One nanosecond earlier falls in second 1699999999, so the row no longer matches.
    file.modified = FileTime(std::chrono::seconds(1700000000) - 1ns);
    EXPECT_FALSE(is_current_row(row, file));
    file.modified = FileTime(std::chrono::seconds(1700000000));
    file.size = 43;
    EXPECT_FALSE(is_current_row(row, file));

    // A row that keeps the state it was written from needs that state too: a
    // rewrite with size and time put back has moved the change time.
    file.size = 42;
    file.device = 7;
    file.inode = 99;
    file.changed = FileTime(std::chrono::seconds(1700000500));
    CachedFileRow with_state = row;
    with_state.identity = identity_of(file);
    EXPECT_TRUE(is_current_row(with_state, file));
    file.changed += 1ns;
    EXPECT_FALSE(is_current_row(with_state, file));
    // The change time is put back so that the inode is the only difference.
    file.changed -= 1ns;
    file.inode = 100;
    EXPECT_FALSE(is_current_row(with_state, file));

    // Seconds round down, not toward zero: -4.5 gives -5.
    EXPECT_EQ(whole_unix_seconds(FileTime(std::chrono::seconds(-5) + 500ms)), -5);
}

TEST_F(StoredFilesTest, ArrivalIsTheLatestOfFileTimesAndFirstSeen) {
    PathAttributes file;
    file.size = 100;
    file.modified = FileTime(std::chrono::seconds(500));

    // The modification time of 500 is older than the first sighting, so 1000 wins.
    EXPECT_EQ(arrival_time(file, 1000), FileTime(std::chrono::seconds(1000)));
    // A birth time after the first sighting: the file was replaced in place.
    file.created = FileTime(std::chrono::seconds(1500) + 250ms);
    EXPECT_EQ(arrival_time(file, 1000), *file.created);
    // Without the store the file's own times answer.
    file.created.reset();
    file.modified = FileTime(std::chrono::seconds(700));
    EXPECT_EQ(arrival_time(file, std::nullopt), file.modified);
}

}  // namespace
}  // namespace vantoli
