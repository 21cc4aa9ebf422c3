/*
 * Checks the helpers that reason about the home folder: which folders count as its roots, where
 * the archive of a month lies, and what a folder directly contains. The last test covers the
 * full-text row that mirrors a stored file.
 */
#include "engine/home_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/settings.h"
#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::StoreTest;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

TEST(IsNotHomeRoot, HomeAndItsStandardFoldersAreRoots) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* name;
        fs::path path;
        bool not_root;
    };
    // Whole path components are compared, and case matters: "Documents2" and "documents" are not
    // the standard folder. A trailing slash makes no difference. Only the standard folder itself
    // is a root, so "Documents/Taxes" is not one.
    const Case cases[] = {
        {"home", home, false},
        {"home with a trailing slash", "/home/ann/", false},
        {"Movies", home / "Movies", false},
        {"Documents", home / "Documents", false},
        {"Applications", home / "Applications", false},
        {"Downloads is ordinary", home / "Downloads", true},
        {"deeper than a standard folder", home / "Documents" / "Taxes", true},
        {"a sibling by text prefix", "/home/ann/Documents2", true},
        {"lower-case documents", home / "documents", true},
        {"another home", "/home/bob", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_not_home_root(c.path, home), c.not_root);
    }
}

class ArchiveMonth : public TempHome {};

TEST_F(ArchiveMonth, DefaultArchiveInMarch2026) {
    // Mid-month at noon UTC, so every time zone is still in March.
    const int64_t march_15_2026 = 1'773'576'000;
    PassContext context;
    context.settings = default_settings();
    context.now = march_15_2026;
    // The context form takes folder and time from its settings and clock. The other form is given
    // both: "~" becomes the home folder, and an absolute path is used as it is.
    EXPECT_EQ(archive_month_folder(context), home() / "Documents" / "Vantoli Archive" / "2026-03");
    EXPECT_EQ(archive_month_folder("~/Archive", march_15_2026), home() / "Archive" / "2026-03");
    EXPECT_EQ(archive_month_folder("/srv/archive", march_15_2026), fs::path("/srv/archive/2026-03"));
}

TEST(FolderEntries, ListsEverythingDirectlyInsideAndNothingForAnUnreadableFolder) {
    TempDir dir;
    write_file(dir.path() / ".hidden", "x");
    write_file(dir.path() / "sub" / "inner.txt", "x");
    // A directory is read in no particular order, so the entries are sorted before comparing.
    // "sub" is listed, but not the file inside it.
    auto entries = folder_entries(dir.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<fs::path>{dir.path() / ".hidden", dir.path() / "sub"}));

    EXPECT_TRUE(folder_entries(dir.path() / "missing").empty());
    // A regular file is not a folder, and gives an empty list just like a missing one.
    EXPECT_TRUE(folder_entries(dir.path() / ".hidden").empty());
    // Root may read a folder whatever its mode, so the check would fail there. The mode is put
    // back afterwards so that the temporary folder can be removed.
    if (::geteuid() != 0) {
        ::chmod((dir.path() / "sub").c_str(), 0);
        EXPECT_TRUE(folder_entries(dir.path() / "sub").empty());
        ::chmod((dir.path() / "sub").c_str(), 0700);
    }
}

class FullTextRows : public StoreTest {};

TEST_F(FullTextRows, MirrorTheFileRowExactlyOnce) {
    ASSERT_TRUE(
        db().execute("INSERT INTO files (id, path, name, ext, kind, category, vendor, size, modified, text, "
                     "seen_at) VALUES (7, '/h/a.pdf', 'a.pdf', 'pdf', 'pdf', 'Invoice', 'Acme', 1, 1, "
                     "'total due', 1)"));
    // The second call must replace the row and not add another, because a file is refreshed again
    // whenever it changes.
    ASSERT_TRUE(refresh_fts_row(db(), 7));
    ASSERT_TRUE(refresh_fts_row(db(), 7));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE rowid = 7"), 1);
    // The project was left out of the insert and has to arrive as an empty text: one NULL would
    // turn the whole joined string into NULL.
    EXPECT_EQ(column("SELECT name || '|' || category || '|' || vendor || '|' || project || '|' || text || '|' || path "
                     "FROM files_fts WHERE rowid = 7"),
              std::vector<std::string>{"a.pdf|Invoice|Acme||total due|/h/a.pdf"});
    EXPECT_EQ(column("SELECT rowid FROM files_fts WHERE files_fts MATCH 'acme'"), std::vector<std::string>{"7"});

    // Refreshing the id of a deleted file removes its mirror row, so a search no longer finds it.
    exec("DELETE FROM files WHERE id = 7");
    ASSERT_TRUE(refresh_fts_row(db(), 7));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts"), 0);
}

}  // namespace
}  // namespace vantoli
