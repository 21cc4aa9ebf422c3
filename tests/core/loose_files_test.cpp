/*
 * Checks a counter of loose files against a plain fresh listing while folders change in many ways.
 * The counter is told the moment to judge at, and that decides whether it may keep a count: soon
 * after a write it has to list again, later it may answer from what it kept. Its number of
 * listings shows which of the two happened. The same table of changes is run through both
 * situations.
 */
#include "core/loose_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::settled_moment;
using testing::TempDir;
using testing::write_file;

// The count as a fresh listing gives it: visible names that lead to a
// regular file.
uint64_t fresh_count(const fs::path& folder) {
    // A path that is gone or is a file counts as 0. The check for a regular file follows links, so
    // a link to a file counts, while one to a folder or to nothing does not.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    uint64_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().native().starts_with('.')) continue;
        if (fs::is_regular_file(entry.path(), ec)) ++count;
    }
    return count;
}

// All paths lie in one temporary folder. The scratch path is apart from the two others, so work
// done there to find a settled moment does not alter the stamps under test.
class LooseFiles : public ::testing::Test {
protected:
    fs::path folder() const { return m_dir.path() / "Downloads"; }
    fs::path elsewhere() const { return m_dir.path() / "Elsewhere"; }
    fs::path scratch() const { return m_dir.path() / "scratch"; }

    // A folder of every kind of entry: files, a hidden one, a subfolder,
    // links to a file, to a folder and to nothing.
    void fill() {
        // These four files and link.pdf make the 5 the tests start from. The hidden file, the
        // subfolder, the link to it and the dangling link do not count, nor does inner.pdf, which
        // lies a level deeper.
        for (const char* name : {"a.pdf", "b.txt", "c d.jpg", "e"}) write_file(folder() / name, name);
        write_file(folder() / ".hidden", "x");
        write_file(folder() / "Sub" / "inner.pdf", "x");
        write_file(elsewhere() / "target.pdf", "x");
        fs::create_symlink(elsewhere() / "target.pdf", folder() / "link.pdf");
        fs::create_directory_symlink(folder() / "Sub", folder() / "Sub link");
        fs::create_symlink(elsewhere() / "nowhere", folder() / "dangling");
    }

    TempDir m_dir;
};

// The text in what is more than a label: the settled test takes the word "target" in it to mean
// that the folder's own names stay the same.
struct Change {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
};

// Each change starts from a freshly filled folder, so its order in the list does not matter. A new
// entry that alters only what a link leads to needs "target" in its text, and other entries must
// avoid that word.
const std::vector<Change> CHANGES = {
    {"a file added", [](const fs::path& f, const fs::path&) { write_file(f / "new.pdf", "x"); }},
    {"a file removed", [](const fs::path& f, const fs::path&) { fs::remove(f / "b.txt"); }},
    {"a file renamed", [](const fs::path& f, const fs::path&) { fs::rename(f / "a.pdf", f / "z.pdf"); }},
    {"a file hidden by its new name", [](const fs::path& f, const fs::path&) { fs::rename(f / "a.pdf", f / ".a"); }},
    {"a hidden file shown", [](const fs::path& f, const fs::path&) { fs::rename(f / ".hidden", f / "shown"); }},
    {"a file moved into the subfolder",
     [](const fs::path& f, const fs::path&) { fs::rename(f / "e", f / "Sub" / "e"); }},
    {"a file replaced by a folder",
     [](const fs::path& f, const fs::path&) {
         fs::remove(f / "e");
         fs::create_directory(f / "e");
     }},
    {"a folder replaced by a file",
     [](const fs::path& f, const fs::path&) {
         fs::remove_all(f / "Sub");
         write_file(f / "Sub", "x");
     }},
    {"a link's target removed", [](const fs::path&, const fs::path& e) { fs::remove(e / "target.pdf"); }},
    {"a link's target replaced by a folder",
     [](const fs::path&, const fs::path& e) {
         fs::remove(e / "target.pdf");
         fs::create_directory(e / "target.pdf");
     }},
    {"a dangling link's target made", [](const fs::path&, const fs::path& e) { write_file(e / "nowhere", "x"); }},
    {"a link added", [](const fs::path& f, const fs::path&) { fs::create_symlink(f / "b.txt", f / "b link"); }},
    {"the folder replaced by another at its path",
     [](const fs::path& f, const fs::path& e) {
         // The old folder is moved away and not deleted, so the one made at its path is a
         // different folder with a single file.
         fs::rename(f, e / "old");
         write_file(f / "only.pdf", "x");
     }},
    {"the folder replaced by a link to another",
     [](const fs::path& f, const fs::path& e) {
         fs::rename(f, e / "old");
         // The path now leads through a link to the old subfolder, whose inner.pdf makes the count
         // 1.
         fs::create_directory_symlink(e / "old" / "Sub", f);
     }},
    {"the folder removed", [](const fs::path& f, const fs::path&) { fs::remove_all(f); }},
    {"the folder replaced by a file",
     [](const fs::path& f, const fs::path&) {
         fs::remove_all(f);
         write_file(f, "x");
     }},
};

// Within the second of the writes: nothing is trusted, so every count lists
// the folder again, and each is the fresh listing's however quickly the
// folder changed after the count before.
TEST_F(LooseFiles, ChangedWithinTheSecondOfTheLookIsCountedAsAFreshListingCountsIt) {
    for (const Change& change : CHANGES) {
        SCOPED_TRACE(change.what);
        // The change before may have left a link, a file or nothing at this path, so both places
        // are cleared before filling them again.
        fs::remove_all(folder());
        fs::remove_all(elsewhere());
        // The moment is taken before the writes, so the stamps they leave are no older than it and
        // count as too recent.
        const int64_t now = unix_now();
        fill();
        LooseFileCounts counts;
        EXPECT_EQ(counts.count(folder(), now), 5u);
        change.make(folder(), elsewhere());
        EXPECT_EQ(counts.count(folder(), now), fresh_count(folder()));
        EXPECT_EQ(counts.count(folder(), now), fresh_count(folder()));
        // One listing before the change and two after it make 3. Where no folder is left at the
        // path, the later counts are 0 without a listing, and it stays at 1.
        EXPECT_EQ(counts.listings(), fs::is_directory(folder()) ? 3u : 1u);
    }
}

// Once the folder's stamp is old enough, its count is kept: an unchanged
// folder is not listed again, only its links looked at; any change of its
// names shows in its stamp and lists it again.
TEST_F(LooseFiles, ASettledFolderIsListedAgainOnlyOnceItChanged) {
    for (const Change& change : CHANGES) {
        SCOPED_TRACE(change.what);
        fs::remove_all(folder());
        fs::remove_all(elsewhere());
        fill();
        LooseFileCounts counts;
        // This comes after the filling, so the folder's stamp is already old enough at that moment
        // and the second count can use the first one's result.
        const int64_t before = settled_moment(scratch());
        EXPECT_EQ(counts.count(folder(), before), 5u);
        EXPECT_EQ(counts.count(folder(), before), 5u);
        EXPECT_EQ(counts.listings(), 1u);

        change.make(folder(), elsewhere());
        const uint64_t expected = fresh_count(folder());
        // A new moment is needed after the change, or the changed folder's new stamp would be too
        // recent and both counts would list it.
        const int64_t after = settled_moment(scratch());
        EXPECT_EQ(counts.count(folder(), after), expected);
        EXPECT_EQ(counts.count(folder(), after), expected);
        // Removing a link's target takes the count from 5 to 4 although the folder's stamp stays
        // the same, so the right number must come without a second listing. A change of names
        // costs exactly one more, and a folder that is gone costs none.
        const bool names_changed = std::string(change.what).find("target") == std::string::npos;
        EXPECT_EQ(counts.listings(), names_changed && fs::is_directory(folder()) ? 2u : 1u);
    }
}

// Counting two folders takes two listings. After keep_only the folder that was named still answers
// from its kept count, while the other was forgotten and needs a third listing, though nothing in
// it changed.
TEST_F(LooseFiles, OnlyTheFoldersStillAskedForAreKept) {
    fill();
    write_file(elsewhere() / "more.pdf", "x");
    LooseFileCounts counts;
    const int64_t now = settled_moment(scratch());
    EXPECT_EQ(counts.count(folder(), now), 5u);
    EXPECT_EQ(counts.count(elsewhere(), now), 2u);
    counts.keep_only({elsewhere()});
    EXPECT_EQ(counts.count(elsewhere(), now), 2u);
    EXPECT_EQ(counts.listings(), 2u);
    EXPECT_EQ(counts.count(folder(), now), 5u);
    EXPECT_EQ(counts.listings(), 3u);
}

}  // namespace
}  // namespace vantoli
