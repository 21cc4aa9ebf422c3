/*
 * Checks how a dated row in the deadlines table finds its document again after the file was moved
 * or renamed. Rows are inserted for paths that mostly don't exist on disk, candidate files are
 * written elsewhere under the test's home folder, and the outcome is read back from the database.
 * One route is the background pass: list the missing documents, choose root folders, walk them,
 * then relink the matches. The other starts from a single row id, either to locate its file or to
 * point it at a file the user picked. The remaining tests pin the timing limits, the merging of
 * duplicate rows and the folders a walk skips.
 */
#include "lifeadmin/relocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"
#include "lifeadmin/fingerprint.h"
#include "watcher/step_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

// Database access in the helpers goes through lock_db(), and each helper lets its lock go before
// it returns. A test that keeps its own `db` does so only after its last helper call.
class Relocation : public testing::StepTest {
protected:
    // A dated row for `path`, fingerprinted from `content` when asked.
    std::int64_t dated(const fs::path& path, const std::string& content, bool fingerprinted = true,
                       const std::string& day = "") {
        // Both stay empty for a row without a fingerprint and are stored as NULL, which leaves the
        // search only the file name to go by.
        std::optional<std::string> print;
        std::optional<std::int64_t> size;
        if (fingerprinted) {
            // The content is hashed from a scratch copy, so the row knows its document while
            // nothing exists at `path`. A test that wants the document present has to write it
            // itself.
            testing::TempDir scratch;
            write_file(scratch.path() / "f", content);
            const auto f = document_fingerprint(scratch.path() / "f");
            print = f->digest;
            size = f->size;
        }
        // Counting ten days from today keeps the default row upcoming whenever the test runs; a
        // fixed date would sooner or later be past.
        const std::string date = day.empty() ? day_from(unix_now(), 10) : day;
        auto db = state().lock_db();
        auto done = db->execute(
            "INSERT INTO deadlines (path, kind, date, what, created, fingerprint, size) VALUES (?1, 'due', ?2, 'Bill', "
            "1, "
            "?3, ?4)",
            path.string(), date, print, size);
        EXPECT_TRUE(done);
        return db->last_insert_rowid();
    }
    std::string path_of(std::int64_t id) {
        auto db = state().lock_db();
        auto q = db->query("SELECT path FROM deadlines WHERE id = ?1", id);
        // A failed query and an absent row both give "(no row)", so a comparison with a real path
        // fails instead of crashing.
        return q && *q->step() ? q->text(0) : std::string("(no row)");
    }
    // The whole search as the pass runs it.
    std::vector<MovedDocument> search(bool force = false, std::int64_t now = unix_now()) {
        // Declared outside the block so that the list outlives the lock: the lock covers only the
        // query, the disk walk runs without it, and relinking takes it again.
        std::vector<MissingDocument> missing;
        {
            auto db = state().lock_db();
            missing = *find_missing_deadline_docs(*db, local_date(now), force, now);
        }
        // With no watched folders, the roots can come only from the home folder and the paths of
        // the missing rows.
        const std::vector<fs::path> watched;
        const auto roots = deadline_search_roots(home(), watched, missing);
        auto moves = find_moved_deadline_docs(missing, roots);
        auto done = relink_deadline(*state().lock_db(), moves);
        EXPECT_TRUE(done) << done.error().full();
        return moves;
    }
};

TEST_F(Relocation, AMovedAndRenamedDocumentIsFoundByItsContent) {
    const std::string content = "Policy 99887766 renews on 2026-06-01";
    const std::int64_t id = dated(home() / "Downloads" / "policy.pdf", content);
    // Same size, other content: not the document.
    write_file(home() / "Documents" / "decoy.pdf", std::string(content.size(), 'x'));
    // Both folder and name differ from the stored path, so only the content can lead here.
    const fs::path moved = home() / "Documents" / "Taxes" / "2025" / "Car policy 2026.pdf";
    write_file(moved, content);

    const auto moves = search();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].new_path, moved.string());
    EXPECT_EQ(path_of(id), moved.string());
    auto db = state().lock_db();
    // A successful relink clears the missing mark but keeps the time of the look. No WHERE is
    // needed, as the table holds a single row.
    auto q = db->query("SELECT missing_since IS NULL, looked_at IS NOT NULL FROM deadlines");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->int64(0), 1);
    EXPECT_EQ(q->int64(1), 1);
}

TEST_F(Relocation, WithoutAFingerprintTheOneFileOfTheSameNameIsTaken) {
    // The empty content is never hashed, because the last argument turns the fingerprint off.
    const std::int64_t alone = dated(home() / "Downloads" / "water bill.pdf", "", false);
    const std::int64_t twice = dated(home() / "Downloads" / "scan.pdf", "", false);
    write_file(home() / "Desktop" / "old" / "water bill.pdf", "anything");
    write_file(home() / "Documents" / "a" / "scan.pdf", "one");
    write_file(home() / "Documents" / "b" / "scan.pdf", "two");
    // One pass handles both rows, which shows that the ambiguous name doesn't hold back the clear
    // one.
    search();
    EXPECT_EQ(path_of(alone), (home() / "Desktop" / "old" / "water bill.pdf").string());
    EXPECT_EQ(path_of(twice), (home() / "Downloads" / "scan.pdf").string()) << "two files of that name: left missing";
}

TEST_F(Relocation, TheWalkLeavesOutLinksHiddenBuildAndRepositoryFoldersAndDeepFolders) {
    struct Place {
        std::string_view name;
        fs::path folder;
        bool found;
    };
    fs::path deep = home() / "Documents";
    // Builds Documents/d1/d2/.../d8. A file directly inside d8 is still found, while one in d8/d9
    // is a level too deep.
    for (int i = 1; i <= 8; ++i) deep /= "d" + std::to_string(i);
    const fs::path outside = home() / "elsewhere";
    fs::create_directories(outside);
    fs::create_directories(home() / "Documents");
    // The target lies outside the search roots, so its file could be reached only by following
    // this link. Both the target and Documents are created first, since the link needs an existing
    // parent folder.
    fs::create_directory_symlink(outside, home() / "Documents" / "link");
    const std::vector<Place> places = {
        {"node_modules", home() / "Documents" / "node_modules", false},
        {"hidden folder", home() / "Documents" / ".cache", false},
        {"repository", home() / "Documents" / "repo" / "src", false},
        {"behind a link", outside, false},
        {"8 levels below a root", deep, true},
        {"9 levels below a root", deep / "d9", false},
    };
    // The .git folder marks all of repo as a repository, so src is left out although its own name
    // is harmless.
    write_file(home() / "Documents" / "repo" / ".git" / "HEAD", "ref");
    for (size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].name);
        // The texts differ but are all 17 characters long, so size alone can't tell the documents
        // apart. Rows and files pile up over the loop, and a shared text would let one case match
        // another's file.
        const std::string content = "document number " + std::to_string(i);
        const std::int64_t id = dated(home() / "Downloads" / ("doc" + std::to_string(i) + ".pdf"), content);
        write_file(places[i].folder / ("moved" + std::to_string(i) + ".pdf"), content);
        search(true);
        // A row that has left its Downloads path was found; one that wasn't found keeps the path
        // unchanged.
        EXPECT_EQ(path_of(id) != (home() / "Downloads" / ("doc" + std::to_string(i) + ".pdf")).string(),
                  places[i].found);
    }
}

TEST_F(Relocation, BackgroundSearchesWaitSixHoursAndStopAfterThirtyDays) {
    // Taken once and passed on to every call, so that the one-second differences below are exact
    // however long the test runs.
    const std::int64_t now = unix_now();
    const std::int64_t id = dated(home() / "Downloads" / "gone.pdf", "x");
    struct Case {
        std::string_view name;
        // An empty value is written as NULL: never looked at, or not yet noted as missing.
        std::optional<std::int64_t> looked_ago, missing_ago;
        bool force, searched;
    };
    // Both limits include their boundary: six hours is 21,600 s, so a look 21,600 s ago is due
    // again and one 21,599 s ago is not; thirty days is 2,592,000 s, and the search stops one
    // second after that. The last case breaks both limits at once, and a forced search ignores
    // them.
    const std::vector<Case> cases = {
        {"looked at 21,599 s ago", 21'599, std::nullopt, false, false},
        {"looked at 21,600 s ago", 21'600, std::nullopt, false, true},
        {"missing for exactly 30 days", std::nullopt, 2'592'000, false, true},
        {"missing a second longer", std::nullopt, 2'592'001, false, false},
        {"on request", 10, 2'592'001, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both columns are set every time, so nothing carries over from the previous case on the
        // shared row.
        sql("UPDATE deadlines SET looked_at = ?2, missing_since = ?3 WHERE id = ?1", id,
            c.looked_ago ? std::optional<std::int64_t>(now - *c.looked_ago) : std::nullopt,
            c.missing_ago ? std::optional<std::int64_t>(now - *c.missing_ago) : std::nullopt);
        auto db = state().lock_db();
        const auto missing = find_missing_deadline_docs(*db, local_date(now), c.force, now);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->size(), c.searched ? 1u : 0u);
    }
    // A present document is never taken, not even on request.
    write_file(home() / "Downloads" / "gone.pdf", "x");
    EXPECT_TRUE(find_missing_deadline_docs(*state().lock_db(), local_date(now), true, now)->empty());
}

TEST_F(Relocation, ARowAlreadyAtTheNewPlaceKeepsBothReminderTrails) {
    const fs::path old_place = home() / "Downloads" / "bill.pdf";
    const fs::path new_place = home() / "Documents" / "bill.pdf";
    write_file(new_place, "b");
    // Path, kind, date and text of the two rows would be identical after the move, which is why
    // they have to become one.
    const std::int64_t old_id = dated(old_place, "b", true, "2026-03-20");
    const std::int64_t kept = dated(new_place, "b", true, "2026-03-20");
    sql("UPDATE deadlines SET reminded = '30,7,' WHERE id = ?1", old_id);
    sql("UPDATE deadlines SET reminded = '30,' WHERE id = ?1", kept);
    // Built by hand to test the merge alone, without a search.
    const MovedDocument move{.old_path = old_place.string(), .id = old_id, .new_path = new_place.string()};
    ASSERT_TRUE(relink_deadline(*state().lock_db(), std::span(&move, 1)));
    auto db = state().lock_db();
    auto q = db->query("SELECT id, reminded FROM deadlines");
    ASSERT_TRUE(q && *q->step());
    // The row already at the new place survives and the moved one goes. Its own trail comes first
    // and the other is appended unchanged: "30," and "30,7," give "30,30,7,", with the repeated 30
    // left in.
    EXPECT_EQ(q->int64(0), kept);
    EXPECT_EQ(q->text(1), "30,30,7,");
    EXPECT_FALSE(*q->step());
}

// The file the user picks may be another document: only the dated row moves.
TEST_F(Relocation, RelinkingToAnotherDocumentMovesOnlyTheDatedRow) {
    const fs::path old_place = home() / "Downloads" / "bill.pdf";
    const std::int64_t id = dated(old_place, "the old bill");
    // Same document, another date: a second row that shares the path and must stay behind here.
    const std::int64_t sibling = dated(old_place, "the old bill", true, "2027-01-01");
    const fs::path other = home() / "Documents" / "statement.pdf";
    write_file(other, "a different document");
    sql("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
        "(?1, 'bill.pdf', 'pdf', 'document', 'Invoice', 12, 1, 'old bill text', 1), "
        "(?2, 'statement.pdf', 'pdf', 'document', 'Statement', 21, 1, 'statement text', 1)",
        old_place.string(), other.string());

    auto done = relink_date(state(), id, other.string());
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_EQ(path_of(id), other.string());
    EXPECT_EQ(path_of(sibling), old_place.string());
    auto db = state().lock_db();
    // Ordering by id follows the insertion order, so the old bill comes first. Both entries must
    // keep their path and text, as neither document has become the other.
    auto q = db->query("SELECT path, text FROM files ORDER BY id");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->text(0), old_place.string());
    EXPECT_EQ(q->text(1), "old bill text");
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->text(0), other.string());
    EXPECT_EQ(q->text(1), "statement text");
    // The row takes over the fingerprint of the picked file; with the old one, a later search
    // would look for the old bill.
    auto print = db->query("SELECT fingerprint FROM deadlines WHERE id = ?1", id);
    ASSERT_TRUE(print && *print->step());
    EXPECT_EQ(print->text(0), document_fingerprint(other)->digest);
}

TEST_F(Relocation, RelinkingToTheSameDocumentMovesWhatIsKnownOfIt) {
    const fs::path old_place = home() / "Downloads" / "bill.pdf";
    const std::int64_t id = dated(old_place, "the bill");
    // As the picked file has the same content as the stored fingerprint, this second date and the
    // files entry follow along, unlike when another document is picked.
    const std::int64_t sibling = dated(old_place, "the bill", true, "2027-01-01");
    const fs::path moved = home() / "Documents" / "renamed bill.pdf";
    write_file(moved, "the bill");
    sql("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
        "(?1, 'bill.pdf', 'pdf', 'document', 'Invoice', 8, 1, 'bill text', 1)",
        old_place.string());
    ASSERT_TRUE(relink_date(state(), id, moved.string()));
    EXPECT_EQ(path_of(id), moved.string());
    EXPECT_EQ(path_of(sibling), moved.string());
    auto db = state().lock_db();
    auto q = db->query("SELECT path FROM files");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->text(0), moved.string());
}

// Picking the file the row already names must not merge the row into itself.
TEST_F(Relocation, RelinkingToItsOwnFileKeepsTheRow) {
    const fs::path bill = home() / "Documents" / "bill.pdf";
    write_file(bill, "the bill");
    const std::int64_t id = dated(bill, "the bill");
    sql("UPDATE deadlines SET reminded = '30,' WHERE id = ?1", id);
    // Both ways of relinking are tried on the unchanged path. A self-merge would show as a deleted
    // row or a doubled trail, "30,30,".
    ASSERT_TRUE(relink_date(state(), id, bill.string()));
    const MovedDocument same{.old_path = bill.string(), .id = id, .new_path = bill.string()};
    ASSERT_TRUE(relink_deadline(*state().lock_db(), std::span(&same, 1)));
    auto db = state().lock_db();
    auto q = db->query("SELECT id, reminded FROM deadlines");
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(q->int64(0), id);
    EXPECT_EQ(q->text(1), "30,");
}

TEST_F(Relocation, RelinkRefusesWhatIsNotAFileAndUnknownRows) {
    const std::int64_t id = dated(home() / "Downloads" / "bill.pdf", "b");
    fs::create_directories(home() / "Documents");
    // The folder exists, yet it gets the same answer as a vanished file, because only a file can
    // be picked.
    auto folder = relink_date(state(), id, (home() / "Documents").string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().full(), "That file isn't there any more.");
    write_file(home() / "Documents" / "x.pdf", "x");
    // The file is real this time, so the refusal can come only from the id, which no row has.
    auto unknown = relink_date(state(), id + 100, (home() / "Documents" / "x.pdf").string());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "That date is no longer stored.");
}

TEST_F(Relocation, LocateAnswersTheNewPlaceOrNothing) {
    const std::string content = "locate me";
    const std::int64_t id = dated(home() / "Downloads" / "a.pdf", content);
    const std::int64_t old_row = dated(home() / "Downloads" / "b.pdf", "old", true, day_from(unix_now(), -61));
    write_file(home() / "Pictures" / "a copy.pdf", content);
    // The outer star unwraps the result and the inner optional is the answer. Locating also
    // relinks the row, which is why the same call on the next line has nothing left to find.
    EXPECT_EQ(*locate_date(state(), id), std::optional<std::string>((home() / "Pictures" / "a copy.pdf").string()));
    EXPECT_EQ(*locate_date(state(), id), std::nullopt) << "present now";
    EXPECT_EQ(*locate_date(state(), old_row), std::nullopt);
    // An id without a row is a successful empty answer here, whereas relinking one is an error.
    EXPECT_EQ(*locate_date(state(), 999), std::nullopt);
}

TEST_F(Relocation, SearchRootsAreExistingFoldersEachWalkedOnce) {
    fs::create_directories(home() / "Documents" / "Taxes" / "2025");
    fs::create_directories(home() / "OneDrive - Work");
    fs::create_directories(home() / "Dropbox");
    fs::create_directories(home() / "Projects" / "bills");
    write_file(home() / "dropbox.txt", "a file, not a folder");
    const std::vector<MissingDocument> missing = {
        {.id = 1,
         .path = (home() / "Documents" / "Taxes" / "2025" / "a.pdf").string(),
         .fingerprint = {},
         .size = {},
         .file = {}},
        {.id = 2,
         .path = (home() / "Projects" / "bills" / "b.pdf").string(),
         .fingerprint = {},
         .size = {},
         .file = {}},
    };
    // The bills folder is both watched and the home of a missing document, yet must not lead to a
    // second walk.
    const std::vector<fs::path> watched = {home() / "Downloads", home() / "Projects" / "bills"};
    fs::create_directories(home() / "Downloads");
    const auto roots = deadline_search_roots(home(), watched, missing);
    // Nested folders are absorbed by the root above them: Documents covers Taxes/2025 and Projects
    // covers bills. Cloud folders count even with a suffix, as in "OneDrive - Work", while the
    // plain file dropbox.txt is left out. The comparison also fixes the order.
    EXPECT_EQ(roots, (std::vector<fs::path>{home() / "Desktop", home() / "Documents", home() / "Downloads",
                                            home() / "Dropbox", home() / "OneDrive - Work", home() / "Projects"}));
    // With nothing missing there is nothing to match, even though the roots exist.
    EXPECT_TRUE(find_moved_deadline_docs({}, roots).empty());
}

TEST(SkipSearchFolder, Names) {
    // Upper and lower case don't matter, as Node_Modules shows.
    for (std::string_view name : {".git", ".cache", "node_modules", "Node_Modules", "$RECYCLE.BIN",
                                  "Photos.photoslibrary", "build", "Library", "AppData"})
        EXPECT_TRUE(skip_search_folder(name)) << name;
    // "builds" guards against matching by prefix: only the whole name "build" is skipped.
    for (std::string_view name : {"Documents", "builds", "Taxes"}) EXPECT_FALSE(skip_search_folder(name)) << name;
}

}  // namespace
}  // namespace vantoli
