/*
 * Checks moving files to the Trash, listing them, restoring them and choosing a Trash per disk,
 * using real files in temporary folders. Tests on the TrashTest fixture point XDG_DATA_HOME into a
 * temporary home, so a move fills files/ and info/ there, listed() reads them back, and a restore
 * takes the item and its description out again. Rules that need no home, such as picking the
 * latest item or reading a mount table, are tested on literal data or a bare temporary folder.
 * Tests that need a second file system mount a small tmpfs and are skipped where that fails.
 * Table-driven tests share one Trash between cases, so what one case leaves behind counts for the
 * next.
 */
#include "fsops/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/paths.h"
#include "base/time.h"
#include "support/scratch_mount.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Uses lstat, so a link reports its own mode and not its target's. A failure is recorded without
// stopping the test, and the zeroed struct keeps later mode comparisons well defined.
struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A dangling link counts as existing here, whereas fs::exists would follow it and say no. Any
// lstat error reads as absent.
bool exists_at(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder that is missing or can't be opened gives an empty list, because the error code overload
// yields an end iterator instead of throwing. An empty result therefore doesn't prove that the
// folder exists. Directory order is unspecified, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The line of a description that starts with `key=`.
std::string info_line(const fs::path& info_file, std::string_view key) {
    const std::string text = read_file(info_file);
    const std::string prefix = std::string(key) + "=";
    // The last line may lack a line break: find then returns npos and min cuts it to the text's
    // size. For "a=1\nb=2" (7 bytes) the lines end at 3 and 7, and the next start, 8, ends the
    // loop.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        at = end + 1;
    }
    // A missing key and a key with an empty value both come back as an empty string.
    return {};
}

using testing::ScratchMount;

class TrashTest : public testing::TempHome {
protected:
    // The base runs first because data_home() is built on home(). The last argument of setenv
    // overwrites a value already in the environment; without it the tests would work on the
    // developer's own Trash.
    void SetUp() override {
        TempHome::SetUp();
        setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    }
    fs::path data_home() const { return home() / "data"; }
    fs::path trash() const { return data_home() / "Trash"; }

    // The items whose original place is inside this test's home; a machine
    // may hold other Trash folders at the top of its disks.
    std::vector<TrashItem> listed() const {
        auto items = list_trash();
        // ASSERT macros need a function returning void, so the failure is only recorded here and
        // the early return below keeps the failed result from being dereferenced.
        EXPECT_TRUE(items) << items.error().full();
        std::vector<TrashItem> mine;
        if (!items) return mine;
        // The order of the listing is kept, since latest_trash_item settles equal times by
        // position in the list.
        for (auto& item : *items)
            if (is_inside(home(), item.original)) mine.push_back(std::move(item));
        return mine;
    }
};

// Takes each kind of item through the full circle: create, move, compare the result with the
// description on disk, list, restore, and check the contents. Each case must leave the Trash
// empty, because the next one expects exactly one listed item.
TEST_F(TrashTest, FilesFoldersAndLinksGoToTheHomeTrashAndComeBack) {
    struct Case {
        const char* name;
        const char* relative;
        void (*make)(const fs::path&);
        void (*check)(const fs::path&);
    };
    const Case cases[] = {
        {"file", "Documents/report.pdf", [](const fs::path& p) { write_file(p, "report"); },
         [](const fs::path& p) { EXPECT_EQ(read_file(p), "report"); }},
        {"folder with contents", "Downloads/project",
         [](const fs::path& p) {
             write_file(p / "src" / "main.cpp", "int main() {}");
             write_file(p / "README", "read me");
         },
         [](const fs::path& p) {
             EXPECT_EQ(read_file(p / "src" / "main.cpp"), "int main() {}");
             EXPECT_EQ(read_file(p / "README"), "read me");
         }},
        {"dangling symbolic link", "Desktop/shortcut",
         [](const fs::path& p) {
             // create_symlink doesn't make missing parent folders, so they are made first.
             fs::create_directories(p.parent_path());
             fs::create_symlink("/nonexistent/target", p);
         },
         [](const fs::path& p) {
             EXPECT_TRUE(fs::is_symlink(p));
             EXPECT_EQ(fs::read_symlink(p), "/nonexistent/target");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path original = home() / c.relative;
        c.make(original);

        // The clock is read on both sides of the move, so deleted_at can be bounded without
        // knowing the exact second. The bounds are inclusive because all three readings may be
        // equal.
        const int64_t before = unix_now();
        auto moved = move_to_trash(original);
        const int64_t after = unix_now();
        ASSERT_TRUE(moved) << moved.error().full();
        EXPECT_FALSE(exists_at(original));
        EXPECT_EQ(moved->trashed, trash() / "files" / original.filename());
        EXPECT_EQ(moved->info_file, trash() / "info" / (original.filename().string() + ".trashinfo"));
        EXPECT_EQ(moved->original, original);
        EXPECT_GE(moved->deleted_at, before);
        EXPECT_LE(moved->deleted_at, after);
        EXPECT_EQ(info_line(moved->info_file, "DeletionDate"), format_local(moved->deleted_at, "%Y-%m-%dT%H:%M:%S"));
        // The description reveals where the item was, so only its owner may read it. The mask
        // drops the file type bits that st_mode also carries.
        EXPECT_EQ(status_of(moved->info_file).st_mode & 0777, 0600u);

        const auto items = listed();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].original, original);
        EXPECT_EQ(items[0].trashed, moved->trashed);
        // The description stores local time as text with whole seconds. Equality here means that
        // writing and reading that text lose nothing.
        EXPECT_EQ(items[0].deleted_at, moved->deleted_at);

        auto restored = restore_from_trash(items[0]);
        ASSERT_TRUE(restored) << restored.error().full();
        EXPECT_EQ(*restored, original);
        c.check(original);
        // Restoring has to remove the description along with the item; one left behind would keep
        // the name occupied.
        EXPECT_TRUE(names_in(trash() / "files").empty());
        EXPECT_TRUE(names_in(trash() / "info").empty());
    }
    // Checked after the loop: the Trash folder itself outlives its items and stays closed to other
    // users.
    EXPECT_EQ(status_of(trash()).st_mode & 0777, 0700u);
}

// The original name has to be recovered from the escaped Path line, not from the name in files/,
// which may differ from it. The parent folder has a space too, so escaping is tested on more than
// the last component.
TEST_F(TrashTest, OriginalNamesSurviveEscaping) {
    const std::string long_name = std::string(240, 'x') + "é.pdf";  // 247 bytes: its description's name would not fit
    struct Case {
        const char* name;
        std::string file_name;
    };
    const Case cases[] = {
        {"spaces", "tax return 2023.pdf"},         {"percent signs", "100% done %41.txt"},
        {"UTF-8", "Résumé – Zoë 履歴書.pdf"},      {"reserved characters", "a#b?c&d=e+f;g[h]'.txt"},
        {"tab and line break", "odd\tname\nhere"}, {"name near the length limit", long_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path original = home() / "Some Folder" / c.file_name;
        write_file(original, c.file_name);
        auto moved = move_to_trash(original);
        ASSERT_TRUE(moved) << moved.error().full();
        // NAME_MAX is 255 on Linux and ".trashinfo" takes 10 bytes, so a name longer than 245
        // bytes must be shortened in the Trash. The test fixes only the limit, not how the name is
        // cut.
        EXPECT_LE(moved->info_file.filename().string().size(), size_t{NAME_MAX});

        const auto items = listed();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].original, original);
        // Besides testing the way back, this empties the Trash, so the next case again finds a
        // single item.
        ASSERT_TRUE(restore_from_trash(items[0]));
        EXPECT_EQ(read_file(original), c.file_name);
    }

    // The bytes that are not unreserved are escaped as upper-case %XX, "/" stays.
    const fs::path original = home() / "a b%c é.txt";
    write_file(original, "x");
    auto moved = move_to_trash(original);
    ASSERT_TRUE(moved) << moved.error().full();
    // The space becomes %20, the percent sign %25, and é its two UTF-8 bytes, %C3%A9. Escaping the
    // percent sign keeps "%c" from being read as an escape later. home() is compared unescaped, so
    // its path must hold only characters that stay as they are.
    EXPECT_EQ(info_line(moved->info_file, "Path"), home().string() + "/a%20b%25c%20%C3%A9.txt");
}

TEST_F(TrashTest, ItemsOfOneNameGetTheirOwnPlaceInTheTrash) {
    const fs::path downloads = home() / "Downloads" / "a.txt";
    const fs::path desktop = home() / "Desktop" / "a.txt";
    write_file(downloads, "from downloads");
    write_file(desktop, "from desktop");
    // An item left in files/ without a description still holds its name.
    write_file(trash() / "files" / "a (2).txt", "leftover");

    auto first = move_to_trash(downloads);
    auto second = move_to_trash(desktop);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(first->trashed.filename(), "a.txt");
    // "a.txt" is taken by the first item and "a (2).txt" by the leftover, so the next free number
    // is 3. Looking only in info/ would have picked 2 and collided with the leftover.
    EXPECT_EQ(second->trashed.filename(), "a (3).txt");
    EXPECT_EQ(read_file(trash() / "files" / "a (2).txt"), "leftover");
    // A space sorts before a dot, so "a (3).txt.trashinfo" precedes "a.txt.trashinfo".
    EXPECT_EQ(names_in(trash() / "info"), (std::vector<std::string>{"a (3).txt.trashinfo", "a.txt.trashinfo"}));

    const auto items = listed();
    ASSERT_EQ(items.size(), 2u);  // the leftover has no description
    for (const auto& item : items) {
        SCOPED_TRACE(item.original.string());
        ASSERT_TRUE(restore_from_trash(item));
    }
    EXPECT_EQ(read_file(downloads), "from downloads");
    EXPECT_EQ(read_file(desktop), "from desktop");
}

// A plain rename would silently replace a file, a link or an empty folder, so each of these is put
// at the original place between the move and the restore. The refusal must leave the newcomer, the
// trashed item and its description untouched.
TEST_F(TrashTest, RestoreNeverReplacesWhatIsThereNow) {
    struct Case {
        const char* name;
        bool folder;
        void (*occupy)(const fs::path&);
    };
    const Case cases[] = {
        {"a new file at the place", false, [](const fs::path& p) { write_file(p, "new"); }},
        {"a new folder at a folder's place", true, [](const fs::path& p) { fs::create_directories(p); }},
        {"a dangling link at the place", false, [](const fs::path& p) { fs::create_symlink("/nowhere", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name doubles as the file name. Refused items and their occupiers stay where
        // they are, so each case needs a place of its own.
        const fs::path original = home() / "Documents" / c.name;
        if (c.folder)
            write_file(original / "inside.txt", "old");
        else
            write_file(original, "old");
        auto moved = move_to_trash(original);
        ASSERT_TRUE(moved) << moved.error().full();
        c.occupy(original);

        // The result of a move can be restored directly, without going through a listing.
        auto restored = restore_from_trash(*moved);
        ASSERT_FALSE(restored);
        EXPECT_TRUE(restored.error().has_tag(TRASH_PLACE_TAKEN_TAG));
        EXPECT_EQ(restored.error().full(),
                  "Something else is at " + original.string() + " now, so it stays in the Trash.");
        EXPECT_TRUE(exists_at(moved->trashed));
        EXPECT_TRUE(exists_at(moved->info_file));
        // An empty folder shows that nothing was merged into it. The link is left out of the
        // content check because it dangles and can't be read through.
        if (c.folder) {
            EXPECT_TRUE(fs::is_empty(original));
        } else if (!fs::is_symlink(original)) {
            EXPECT_EQ(read_file(original), "new");
        }
    }
}

TEST_F(TrashTest, RestoreRecreatesFoldersAndGoesWhereItIsTold) {
    const fs::path original = home() / "Documents" / "Taxes" / "2023" / "return.pdf";
    write_file(original, "return");
    auto moved = move_to_trash(original);
    ASSERT_TRUE(moved) << moved.error().full();
    // Removes two levels, Taxes and 2023, so the restore has to make both again.
    fs::remove_all(home() / "Documents" / "Taxes");

    auto restored = restore_from_trash(*moved);
    ASSERT_TRUE(restored) << restored.error().full();
    EXPECT_EQ(read_file(original), "return");

    moved = move_to_trash(original);
    ASSERT_TRUE(moved) << moved.error().full();
    // Archive doesn't exist yet and the last component differs from the old name. The second
    // argument is thus the complete new path, not a folder to put the item in.
    const fs::path elsewhere = home() / "Archive" / "old return.pdf";
    restored = restore_from_trash(*moved, elsewhere);
    ASSERT_TRUE(restored) << restored.error().full();
    EXPECT_EQ(*restored, elsewhere);
    EXPECT_EQ(read_file(elsewhere), "return");
    EXPECT_FALSE(exists_at(moved->info_file));
}

// The item is deleted behind the Trash's back while its description stays, as happens when files/
// is emptied by hand.
TEST_F(TrashTest, RestoreOfAnEmptiedItemFailsAndCreatesNothing) {
    const fs::path original = home() / "Documents" / "gone.txt";
    write_file(original, "x");
    auto moved = move_to_trash(original);
    ASSERT_TRUE(moved) << moved.error().full();
    fs::remove(moved->trashed);
    // fs::remove deletes a folder only when it is empty, which holds because its one file went to
    // the Trash. With the parent gone, the check below can tell whether the failed restore left a
    // new one behind.
    fs::remove(home() / "Documents");

    auto restored = restore_from_trash(*moved);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().has_tag(TRASH_ITEM_GONE_TAG));
    EXPECT_EQ(restored.error().full(), "It's no longer in the Trash. It may have been emptied.");
    EXPECT_FALSE(exists_at(home() / "Documents"));
    // Its description describes nothing now, so no listing shows it.
    EXPECT_TRUE(listed().empty());
}

// The three moves usually fall within one second, so their times may be equal. As
// latest_trash_item takes the later entry among equals, the listing has to return such items in
// the order they were trashed.
TEST_F(TrashTest, TheLatestOfSeveralItemsFromOnePlaceComesBackFirst) {
    const fs::path original = home() / "Downloads" / "notes.txt";
    for (const char* version : {"v1", "v2", "v3"}) {
        write_file(original, version);
        auto moved = move_to_trash(original);
        ASSERT_TRUE(moved) << moved.error().full();
    }
    write_file(home() / "Downloads" / "other.txt", "other");
    ASSERT_TRUE(move_to_trash(home() / "Downloads" / "other.txt"));

    for (const char* expected : {"v3", "v2", "v1"}) {
        SCOPED_TRACE(expected);
        auto latest = latest_trash_item(listed(), original);
        ASSERT_TRUE(latest);
        ASSERT_TRUE(restore_from_trash(*latest));
        EXPECT_EQ(read_file(original), expected);
        // The place must be free again, or the next restore would be refused.
        fs::remove(original);
    }
    // other.txt is still in the Trash at this point, so the list isn't empty; it just has nothing
    // from this place.
    EXPECT_FALSE(latest_trash_item(listed(), original));
}

TEST(LatestTrashItem, TakesTheLatestDeletionAndTheLaterOfEqualOnes) {
    auto item = [](const char* trashed, const char* original, int64_t at) {
        return TrashItem{trashed, std::string(trashed) + ".trashinfo", original, at};
    };
    // The positions matter. For a.txt the later time, 200, stands before 100, so taking the last
    // match would be wrong. For b.txt both times are 50 and position decides. A.txt has the
    // highest time, 900, and would win for a.txt if letter case were ignored.
    const std::vector<TrashItem> items = {
        item("/t/a", "/h/a.txt", 200), item("/t/b", "/h/a.txt", 100), item("/t/c", "/h/A.txt", 900),
        item("/t/d", "/h/b.txt", 50),  item("/t/e", "/h/b.txt", 50),
    };
    struct Case {
        const char* name;
        const char* path;
        const char* chosen;  // null for none
    };
    const Case cases[] = {
        {"latest deletion, not list position", "/h/a.txt", "/t/a"},
        {"equal times: the later in the list", "/h/b.txt", "/t/e"},
        {"letter case counts", "/h/A.txt", "/t/c"},
        {"no such place", "/h/c.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto latest = latest_trash_item(items, c.path);
        if (c.chosen == nullptr) {
            EXPECT_FALSE(latest);
        } else {
            ASSERT_TRUE(latest);
            EXPECT_EQ(latest->trashed, c.chosen);
        }
    }
}

TEST_F(TrashTest, DescriptionsThatCannotBeUnderstoodAreLeftOut) {
    struct Case {
        const char* name;
        const char* info;  // the description's text
        bool listed;
    };
    // The second case mixes CRLF line ends, a comment, spaces around "=", lower-case escapes and a
    // further group whose Path must not count as a second one. "docs/../../x.txt" enters one
    // folder and climbs two, ending above its base. 2021 is no leap year, so February 29 has to be
    // rejected rather than rolled over to March 1.
    const Case cases[] = {
        {"valid", "[Trash Info]\nPath=/h/valid.txt\nDeletionDate=2020-01-02T03:04:05\n", true},
        {"another program's style",
         "# written elsewhere\r\n[Trash Info]\r\nPath = /h/other%c3%a9.txt\r\nDeletionDate = 2021-06-30T23:59:59\r\n"
         "[Extra]\r\nPath=/ignored\r\n",
         true},
        {"no group header", "Path=/h/x.txt\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"another group first", "[Other]\n[Trash Info]\nPath=/h/x.txt\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"broken escape", "[Trash Info]\nPath=/h/100%.txt\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"escape cut short", "[Trash Info]\nPath=/h/x%4\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"escaped NUL", "[Trash Info]\nPath=/h/x%00y\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"no path", "[Trash Info]\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"empty path", "[Trash Info]\nPath=\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"two paths", "[Trash Info]\nPath=/h/x.txt\nPath=/h/y.txt\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"path leading out", "[Trash Info]\nPath=docs/../../x.txt\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"no deletion date", "[Trash Info]\nPath=/h/x.txt\n", false},
        {"no such day", "[Trash Info]\nPath=/h/x.txt\nDeletionDate=2021-02-29T10:00:00\n", false},
        {"date in another form", "[Trash Info]\nPath=/h/x.txt\nDeletionDate=2020/01/02 03:04:05\n", false},
        {"line without a key", "[Trash Info]\nPath=/h/x.txt\ngarbage\nDeletionDate=2020-01-02T03:04:05\n", false},
        {"empty file", "", false},
    };
    // Every description gets a matching item in files/, so when an entry is left out, the reason
    // lies in the description and not in a missing item.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "item" + std::to_string(i);
        write_file(trash() / "files" / name, cases[i].name);
        write_file(trash() / "info" / (name + ".trashinfo"), cases[i].info);
    }
    // A description without its item, one of another name, and one that is a folder.
    write_file(trash() / "info" / "lost.trashinfo", "[Trash Info]\nPath=/h/lost\nDeletionDate=2020-01-02T03:04:05\n");
    write_file(trash() / "files" / "odd", "odd");
    write_file(trash() / "info" / "odd.info", "[Trash Info]\nPath=/h/odd\nDeletionDate=2020-01-02T03:04:05\n");
    write_file(trash() / "files" / "dir", "dir");
    fs::create_directories(trash() / "info" / "dir.trashinfo");
    // A huge description is no description.
    write_file(trash() / "files" / "huge", "huge");
    // Path and date are valid and the padding sits in a comment line, so only the size, over
    // 70,000 bytes, can keep this one out.
    write_file(trash() / "info" / "huge.trashinfo",
               "[Trash Info]\nPath=/h/huge\nDeletionDate=2020-01-02T03:04:05\n#" + std::string(70'000, 'x') + "\n");

    // Read directly instead of through listed(), which would drop these items because /h/... lies
    // outside the test's home. One unreadable description must not fail the whole read.
    auto items = read_trash_dir(TrashDir{trash(), {}});
    ASSERT_TRUE(items) << items.error().full();
    std::vector<std::string> originals;
    for (const auto& item : *items) originals.push_back(item.original.string());
    EXPECT_EQ(originals, (std::vector<std::string>{"/h/valid.txt", "/h/otheré.txt"}));
    // The comparison above doesn't stop the test, so the size is asserted before the items are
    // indexed.
    ASSERT_EQ(items->size(), 2u);
    // Comparing local time as text keeps the expectation the same in any time zone.
    EXPECT_EQ(format_local((*items)[0].deleted_at, "%Y-%m-%dT%H:%M:%S"), "2020-01-02T03:04:05");
    EXPECT_EQ(format_local((*items)[1].deleted_at, "%Y-%m-%dT%H:%M:%S"), "2021-06-30T23:59:59");
}

TEST_F(TrashTest, RelativePathsAreReadAgainstTheFolderHoldingTheTrash) {
    write_file(trash() / "files" / "a", "a");
    write_file(trash() / "info" / "a.trashinfo", "[Trash Info]\nPath=notes/a.txt\nDeletionDate=2020-01-02T03:04:05\n");
    const fs::path topdir = home() / "disk";
    write_file(topdir / ".Trash-1000" / "files" / "b", "b");
    write_file(topdir / ".Trash-1000" / "info" / "b.trashinfo",
               "[Trash Info]\nPath=Photos/b.jpg\nDeletionDate=2020-01-02T03:04:05\n");

    // An empty topdir stands for the home Trash, whose relative paths start at the folder above
    // it: "notes/a.txt" becomes data_home()/notes/a.txt. With a topdir given, "Photos/b.jpg"
    // starts there instead.
    auto in_home = read_trash_dir(TrashDir{trash(), {}});
    auto in_topdir = read_trash_dir(TrashDir{topdir / ".Trash-1000", topdir});
    ASSERT_TRUE(in_home && in_topdir);
    ASSERT_EQ(in_home->size(), 1u);
    ASSERT_EQ(in_topdir->size(), 1u);
    EXPECT_EQ(in_home->front().original, data_home() / "notes" / "a.txt");
    EXPECT_EQ(in_topdir->front().original, topdir / "Photos" / "b.jpg");
}

TEST_F(TrashTest, RefusesWhatCannotGoToTheTrash) {
    // Also brings the Trash into being, so the cases about the Trash and the folder holding it
    // deal with folders that exist.
    write_file(trash() / "files" / "already.txt", "x");
    struct Case {
        const char* name;
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {"nothing there", home() / "missing.txt", "It isn't there any more."},
        {"the root", "/", "There's nothing at that path that could go to the Trash."},
        {"a folder holding the Trash", data_home(), "It holds the Trash itself, so it can't go to the Trash."},
        {"the Trash itself", trash(), "It holds the Trash itself, so it can't go to the Trash."},
        {"an item in the Trash", trash() / "files" / "already.txt", "It's in the Trash already."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto moved = move_to_trash(c.path);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().full(), c.message);
    }
    // Each refusal must come without a description left behind for an item that never arrived.
    EXPECT_TRUE(names_in(trash() / "info").empty());
    EXPECT_TRUE(exists_at(trash() / "files" / "already.txt"));
}

TEST_F(TrashTest, MovingSeveralStopsAtTheFirstFailureAndNamesIt) {
    const fs::path a = home() / "a.txt", c = home() / "c.txt";
    write_file(a, "a");
    write_file(c, "c");
    // The missing b.txt stands in the middle: a.txt has moved by then and isn't brought back,
    // while c.txt is never reached. Callers must expect a partly finished batch after an error.
    const std::vector<fs::path> items = {a, home() / "b.txt", c};
    auto moved = move_all_to_trash(items);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full(), "b.txt: It isn't there any more.");
    EXPECT_FALSE(exists_at(a));
    EXPECT_TRUE(exists_at(c));

    ASSERT_TRUE(move_all_to_trash(std::vector<fs::path>{c}));
    // The two are a.txt from the failed batch and c.txt from the second call.
    EXPECT_EQ(listed().size(), 2u);
}

// An entry given by its folder's descriptor is taken from that folder,
// wherever it is by now; what is put at the folder's old path is never
// reached. The description names the entry as the caller knew it.
TEST_F(TrashTest, AnEntryOfAnOpenFolderIsTakenFromThatFolderOnly) {
    const fs::path folder = home() / "Archive";
    write_file(folder / "a.txt", "archived");
    write_file(home() / "Other/a.txt", "other");
    // The descriptor is opened before the rename because it stays with the folder itself, whatever
    // path the folder has later.
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    fs::rename(folder, home() / "Moved");
    // The old path now leads to Other, which holds an a.txt too. Resolving the path again would
    // trash "other" instead of "archived".
    fs::create_directory_symlink(home() / "Other", folder);

    auto moved = move_entry_to_trash(fd.get(), "a.txt", folder / "a.txt");
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(read_file(moved->trashed), "archived");
    EXPECT_EQ(read_file(home() / "Other/a.txt"), "other");
    EXPECT_FALSE(exists_at(home() / "Moved/a.txt"));
    const std::vector<TrashItem> items = listed();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].original, folder / "a.txt");

    // The name must be a single component. The last one would lead from the moved folder to a file
    // that exists, so it is refused for its form and not because nothing is there.
    for (const char* name : {"", ".", "..", "../Other/a.txt"}) {
        SCOPED_TRACE(name);
        auto refused = move_entry_to_trash(fd.get(), name, folder / "x");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full(), "There's nothing at that path that could go to the Trash.");
    }
    // The entry has left the open folder, although folder / "a.txt" still finds a file through the
    // link. The answer has to come from the descriptor.
    auto gone = move_entry_to_trash(fd.get(), "a.txt", folder / "a.txt");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().full(), "It isn't there any more.");
    EXPECT_EQ(read_file(home() / "Other/a.txt"), "other");
}

// A shared .Trash is writable by everyone, and only the sticky bit stops users from renaming or
// deleting each other's folders in it. In any other state, or when the user's own folder in it is
// a link, the Trash must fall back to .Trash-$uid rather than fail.
TEST(TopdirTrash, UsesTheSharedTrashOnlyWhenItIsARealStickyFolder) {
    const uid_t uid = ::getuid();
    const std::string user = std::to_string(uid);
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& topdir, const std::string& user);
        bool shared;  // $topdir/.Trash/$uid rather than $topdir/.Trash-$uid
    };
    const Case cases[] = {
        {"no .Trash", [](const fs::path&, const std::string&) {}, false},
        {"sticky .Trash",
         [](const fs::path& top, const std::string&) {
             // The mode is set with chmod afterwards because the umask limits what creating a
             // folder can grant.
             fs::create_directory(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 01777);
         },
         true},
        {"sticky .Trash with our folder in it",
         [](const fs::path& top, const std::string& user) {
             fs::create_directory(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 01777);
             ::mkdir((top / ".Trash" / user).c_str(), 0700);
         },
         true},
        {".Trash without the sticky bit",
         [](const fs::path& top, const std::string&) {
             fs::create_directory(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 0777);
         },
         false},
        {".Trash is a link to a sticky folder",
         [](const fs::path& top, const std::string&) {
             // The target has the right mode, so a check that followed the link would accept it.
             // Only looking at the link itself shows the difference.
             fs::create_directory(top / "elsewhere");
             ::chmod((top / "elsewhere").c_str(), 01777);
             fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
         },
         false},
        {".Trash is a file", [](const fs::path& top, const std::string&) { write_file(top / ".Trash", "x"); }, false},
        {"our folder in the sticky .Trash is a link",
         [](const fs::path& top, const std::string& user) {
             fs::create_directories(top / "elsewhere");
             fs::create_directory(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 01777);
             fs::create_directory_symlink(top / "elsewhere", top / ".Trash" / user);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        c.prepare(top.path(), user);
        auto trash = open_topdir_trash(top.path(), uid);
        ASSERT_TRUE(trash) << trash.error().full();
        const fs::path expected = c.shared ? top.path() / ".Trash" / user : top.path() / (".Trash-" + user);
        EXPECT_EQ(trash->dir, expected);
        EXPECT_EQ(trash->topdir, top.path());
        // The wider mask also covers the setuid, setgid and sticky bits, so the user's folder must
        // have exactly 0700.
        EXPECT_EQ(status_of(expected).st_mode & 07777, 0700u);
        EXPECT_TRUE(fs::is_directory(expected / "files"));
        EXPECT_TRUE(fs::is_directory(expected / "info"));
        // Had the link at .Trash been followed, the user's folder would have been made inside its
        // target.
        if (!c.shared) {
            EXPECT_FALSE(exists_at(top.path() / "elsewhere" / user));
        }
    }
}

// Nothing comes after .Trash-$uid, so when that folder can't be used either, opening has to fail.
TEST(TopdirTrash, RefusesAFolderThatIsNotTheUsersOwn) {
    const uid_t uid = ::getuid();
    {
        SCOPED_TRACE("the per-user folder is a link");
        TempDir top;
        fs::create_directory(top.path() / "elsewhere");
        fs::create_directory_symlink(top.path() / "elsewhere", top.path() / (".Trash-" + std::to_string(uid)));
        auto trash = open_topdir_trash(top.path(), uid);
        ASSERT_FALSE(trash);
        // The refusal must come before files/ and info/ are made, or they would appear in the
        // link's target.
        EXPECT_TRUE(names_in(top.path() / "elsewhere").empty());
    }
    {
        // A folder made by another user (here: by us, for a user we are not)
        // is refused in the sticky .Trash and as .Trash-$uid alike.
        SCOPED_TRACE("the folders belong to someone else");
        TempDir top;
        // Creating a folder for another user would take privileges, so the roles are swapped: the
        // test owns the folders and asks on behalf of a different uid.
        const uid_t other = uid + 4242;
        fs::create_directories(top.path() / ".Trash" / std::to_string(other));
        ::chmod((top.path() / ".Trash").c_str(), 01777);
        auto trash = open_topdir_trash(top.path(), other);
        ASSERT_FALSE(trash);
        // The outermost error names the fallback, which shows that the shared folder was given up
        // first.
        EXPECT_EQ(trash.error().outermost(),
                  "Couldn't set up the Trash at " + (top.path() / (".Trash-" + std::to_string(other))).string());
    }
}

TEST_F(TrashTest, AnItemOnAnotherFileSystemUsesTheTrashAtItsTop) {
    // The mount point lies inside the test's home, so listed() keeps the items of this disk.
    const fs::path disk = home() / "disk";
    std::string why;
    auto mount = ScratchMount::tmpfs(disk, "1m", why);
    if (!mount) GTEST_SKIP() << why;
    const std::string own = ".Trash-" + std::to_string(::getuid());

    const fs::path file = disk / "Photos" / "beach day.jpg";
    const fs::path folder = disk / "Projects" / "site";
    write_file(file, "beach");
    write_file(folder / "index.html", "<html>");
    auto moved_file = move_to_trash(file);
    auto moved_folder = move_to_trash(folder);
    ASSERT_TRUE(moved_file) << moved_file.error().full();
    ASSERT_TRUE(moved_folder) << moved_folder.error().full();
    EXPECT_EQ(moved_file->trashed, disk / own / "files" / "beach day.jpg");
    // Path is relative to the top of the disk, so the description still holds when the disk is
    // mounted elsewhere.
    EXPECT_EQ(info_line(moved_file->info_file, "Path"), "Photos/beach%20day.jpg");
    EXPECT_EQ(info_line(moved_folder->info_file, "Path"), "Projects/site");
    EXPECT_FALSE(exists_at(trash() / "info"));  // the home Trash is not involved

    // The listing finds the Trash through the mount table.
    const auto items = listed();
    ASSERT_EQ(items.size(), 2u);
    auto back = latest_trash_item(items, file);
    ASSERT_TRUE(back);
    auto restored = restore_from_trash(*back);
    ASSERT_TRUE(restored) << restored.error().full();
    EXPECT_EQ(read_file(file), "beach");

    // Back to the home file system: a file is copied and verified, a folder stays.
    const fs::path home_copy = home() / "Restored" / "site";
    auto refused = restore_from_trash(*moved_folder, home_copy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "That place is on another disk, and a folder only moves within one disk, so it stays in the Trash.");
    EXPECT_TRUE(exists_at(moved_folder->trashed / "index.html"));
    EXPECT_FALSE(exists_at(home() / "Restored"));  // the folder made for it is gone again

    ASSERT_TRUE(move_to_trash(file));
    // A new listing is needed, because the earlier one was taken before this move.
    const auto again = latest_trash_item(listed(), file);
    ASSERT_TRUE(again);
    restored = restore_from_trash(*again, home() / "beach.jpg");
    ASSERT_TRUE(restored) << restored.error().full();
    EXPECT_EQ(read_file(home() / "beach.jpg"), "beach");
    // Across file systems the restore is a copy, so the trashed file and its description have to
    // be removed separately once the copy is in place.
    EXPECT_FALSE(exists_at(again->trashed));
    EXPECT_FALSE(exists_at(again->info_file));
}

TEST_F(TrashTest, AnItemThatCannotBeRenamedKeepsItsPlaceAndLeavesNoDescription) {
    const fs::path disk = home() / "disk";
    std::string why;
    auto mount = ScratchMount::tmpfs(disk, "1m", why);
    if (!mount) GTEST_SKIP() << why;

    // A Trash on another file system than the item: the rename must fail.
    const fs::path item = home() / "Documents" / "a.txt";
    write_file(item, "a");
    auto trash = open_topdir_trash(disk, ::getuid());
    ASSERT_TRUE(trash) << trash.error().full();
    // Names the Trash outright and so skips the choice by file system that move_to_trash makes,
    // which would never pair this item with this Trash.
    auto moved = move_to_trash_dir(item, *trash);
    ASSERT_FALSE(moved);
    // EXDEV is what rename reports between two file systems. It has to survive in sys_errno, so
    // that a caller can tell this case from other failures.
    EXPECT_EQ(moved.error().sys_errno, EXDEV) << moved.error().full();
    EXPECT_EQ(read_file(item), "a");
    // A failed rename must take back the description too, or it would claim a name for an item
    // that never came.
    EXPECT_TRUE(names_in(trash->dir / "info").empty());
    EXPECT_TRUE(names_in(trash->dir / "files").empty());

    // A mount point is the top of its disk, not an item on it.
    auto mount_point = move_to_trash(disk);
    ASSERT_FALSE(mount_point);
    EXPECT_EQ(mount_point.error().full(), "A disk is mounted there, so it can't go to the Trash.");
}

TEST(TrashMountPoints, ReadsTheMountTableAndLeavesOutTheKernelsOwn) {
    // The optional fields before " - " number none, one or two here, so the file system type must
    // be found from that separator and not by counting. \040 and \134 are octal escapes for a
    // space and a backslash. When two lines share a mount point the later one covers the earlier:
    // /mnt/over ends as proc and is dropped, /mnt/under ends as xfs and stays. The malformed line
    // and the relative mount point are passed over without spoiling the rest.
    const std::string mountinfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "30 27 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
        "31 27 8:17 / /media/u/My\\040Disk rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "32 27 0:33 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "33 27 8:18 / /mnt/over rw - ext4 /dev/sdb2 rw\n"
        "34 33 0:20 / /mnt/over rw - proc proc rw\n"
        "35 27 8:19 / /mnt/under rw - proc proc rw\n"
        "36 35 8:20 / /mnt/under rw - xfs /dev/sdb3 rw\n"
        "37 27 0:50 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "38 27 8:21 / /mnt/back\\134slash rw - btrfs /dev/sdb4 rw\n"
        "not a mount line\n"
        "39 27 8:22 / relative rw - ext4 /dev/sdb5 rw\n";
    std::vector<std::string> points;
    for (const auto& p : trash_mount_points(mountinfo)) points.push_back(p.string());
    // The points keep the table's order. /dev/shm is included because a tmpfs can hold a user's
    // files; the tests that mount one rely on that to find its Trash in a listing.
    EXPECT_EQ(points,
              (std::vector<std::string>{"/", "/dev/shm", "/media/u/My Disk", "/mnt/under", "/mnt/back\\slash"}));
}

}  // namespace
}  // namespace vantoli
