#include "learn/inventory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../core/child_process.h"
#include "base/time.h"
#include "core/app_state.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TempHome;

// What a test checks of one entry: its depth and project flag, by the path
// relative to the home folder.
struct Seen {
    uint32_t depth;
    bool project;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "depth " << seen.depth << (seen.project ? " project" : "");
}

// Moves the calling process (a test's child) into a mount namespace of its
// own, as an unprivileged user through a user namespace where needed, so its
// mounts are seen by nobody else and end with it.
bool private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class InventoryTest : public TempHome {
protected:
    void folders(std::initializer_list<std::string_view> relative) {
        for (auto rel : relative) fs::create_directories(home() / rel);
    }
    FolderInventory load(const fs::path& excluded = {}) {
        return load_folder_inventory(m_cache, home(),
                                     excluded.empty() ? home() / "Documents/Vantoli Archive" : excluded);
    }
    std::map<std::string, Seen> seen(const FolderInventory& inventory) const {
        std::map<std::string, Seen> out;
        for (const auto& entry : inventory.folders)
            out[entry.path.lexically_relative(home()).native()] = {entry.depth, entry.project};
        return out;
    }
    std::vector<std::string> roots(const FolderInventory& inventory) const {
        std::vector<std::string> out;
        for (const auto& entry : inventory.folders)
            if (entry.depth == 1) out.push_back(entry.path.lexically_relative(home()).native());
        return out;
    }
    std::vector<std::string> work_keys(const FolderInventory& inventory) const {
        std::vector<std::string> out;
        for (const auto& work : inventory.work_folders)
            out.push_back(work.key + " @ " + work.path.lexically_relative(home()).native());
        return out;
    }

    FolderCache m_cache;
};

TEST_F(InventoryTest, WalksTheRootsButNoLinksHiddenBuildOrPackageFolders) {
    TempDir elsewhere;
    fs::create_directories(elsewhere.path() / "Album");
    fs::create_directories(elsewhere.path() / "Outside");
    folders({"Documents/Taxes/2024", "Documents/Build", "Documents/BIN", "Documents/build/inside", "Documents/bin",
             "Documents/obj", "Documents/.secret/inside", "Documents/node_modules/pkg", "Documents/MyApp.app/Contents",
             "Documents/Photos Library.photoslibrary", "Documents/ÉTÉ", "Desktop/Notes", "Other/NotARoot"});
    // A name that is no text can be no destination: stored, it would name another folder.
    fs::create_directories(home() / "Documents/bad\xff/inside");
    testing::write_file(home() / "Documents/file.txt", "a file is no folder");
    testing::write_file(home() / "Movies", "a root that is a file is skipped");
    fs::create_directory_symlink(home() / "Desktop", home() / "Documents/LinkToDesktop");
    fs::create_directory_symlink(elsewhere.path() / "Outside", home() / "Desktop/LinkOutside");
    // A root itself may be a link: roots are followed, nothing below them is.
    fs::create_directory_symlink(elsewhere.path(), home() / "Music");

    const auto inventory = load();
    const std::map<std::string, Seen> expected = {
        {"Documents", {1, false}},       {"Documents/Taxes", {2, false}}, {"Documents/Taxes/2024", {3, false}},
        {"Documents/Build", {2, false}}, {"Documents/BIN", {2, false}},   {"Documents/ÉTÉ", {2, false}},
        {"Desktop", {1, false}},         {"Desktop/Notes", {2, false}},   {"Music", {1, false}},
        {"Music/Album", {2, false}},     {"Music/Outside", {2, false}},
    };
    EXPECT_EQ(seen(inventory), expected);
    EXPECT_EQ(roots(inventory), (std::vector<std::string>{"Documents", "Desktop", "Music"}));

    std::map<std::string, std::string> names;
    for (const auto& entry : inventory.folders) names[entry.path.filename().native()] = entry.name;
    EXPECT_EQ(names["ÉTÉ"], "été");
    EXPECT_EQ(names["Documents"], "documents");
}

TEST_F(InventoryTest, ListsFiveLevelsBelowARoot) {
    folders({"Documents/l2/l3/l4/l5/l6/l7/l8"});
    const std::map<std::string, Seen> expected = {
        {"Documents", {1, false}},
        {"Documents/l2", {2, false}},
        {"Documents/l2/l3", {3, false}},
        {"Documents/l2/l3/l4", {4, false}},
        {"Documents/l2/l3/l4/l5", {5, false}},
        {"Documents/l2/l3/l4/l5/l6", {6, false}},
    };
    EXPECT_EQ(seen(load()), expected);
}

TEST_F(InventoryTest, EverythingBelowAProjectMarkerIsFlagged) {
    folders({"Code/myapp/.git", "Code/myapp/src/deep", "Code/plain/sub", "Projects/web/docs", "Projects/web/pages"});
    testing::write_file(home() / "Projects/web/package.json", "{}");
    testing::write_file(home() / "Code/Makefile", "a root's own markers flag nothing");
    // A marker found only through a link that leads nowhere has no metadata.
    fs::create_symlink(home() / "missing", home() / "Code/plain/Cargo.toml");

    const auto inventory = load();
    const std::map<std::string, Seen> expected = {
        {"Code", {1, false}},
        {"Code/myapp", {2, false}},
        {"Code/myapp/src", {3, true}},
        {"Code/myapp/src/deep", {4, true}},
        {"Code/plain", {2, false}},
        {"Code/plain/sub", {3, false}},
        {"Projects", {1, false}},
        {"Projects/web", {2, false}},
        {"Projects/web/docs", {3, true}},
        {"Projects/web/pages", {3, true}},
    };
    EXPECT_EQ(seen(inventory), expected);
    // myapp and web hold their own markers, so only plain names a client.
    EXPECT_EQ(work_keys(inventory), (std::vector<std::string>{"plain @ Code/plain"}));
    EXPECT_TRUE(has_project_marker(home() / "Code/myapp"));
    EXPECT_FALSE(has_project_marker(home() / "Code/plain"));
}

TEST_F(InventoryTest, WorkFoldersAreNamedSubfoldersOfWorkParents) {
    folders({"Projects/Acme", "Projects/docs", "Projects/Side Projects", "Projects/2024", "Projects/abc",
             "Projects/12 34", "Projects/Acme/Invoices Ltd", "Documents/Globex", "Clients/Globex Industries",
             "Work/Acme Corp", "Clients/acme-corp", "Dev/Repos/Initech"});
    auto inventory = load();
    ASSERT_FALSE(inventory.work_folders.empty());
    EXPECT_EQ(inventory.work_folders[0].name, "Globex Industries");
    // Longest key first; the second "acme corp" directly follows the first
    // and is dropped. A work parent may sit below a root (Dev/Repos), and is
    // then a work folder itself.
    EXPECT_EQ(work_keys(inventory),
              (std::vector<std::string>{"globex industries @ Clients/Globex Industries", "acme corp @ Work/Acme Corp",
                                        "initech @ Dev/Repos/Initech", "repos @ Dev/Repos", "acme @ Projects/Acme"}));

    // A key of the same length between them keeps both.
    folders({"Projects/Zeta Corp"});
    m_cache.forget();
    inventory = load();
    EXPECT_EQ(work_keys(inventory),
              (std::vector<std::string>{"globex industries @ Clients/Globex Industries", "acme corp @ Work/Acme Corp",
                                        "zeta corp @ Projects/Zeta Corp", "acme corp @ Clients/acme-corp",
                                        "initech @ Dev/Repos/Initech", "repos @ Dev/Repos", "acme @ Projects/Acme"}));
}

TEST_F(InventoryTest, TheExcludedFolderAndEverythingInsideItAreLeftOut) {
    folders({"Documents/Archive/2024-01", "Documents/Keep", "Desktop/Notes"});
    struct Case {
        const char* name;
        fs::path excluded;
        std::vector<std::string> present;
    };
    const Case cases[] = {
        {"inside a root", home() / "Documents/Archive", {"Desktop", "Desktop/Notes", "Documents", "Documents/Keep"}},
        {"a root itself", home() / "Documents", {"Desktop", "Desktop/Notes"}},
        {"the home folder", home(), {}},
        {"with a trailing separator",
         home() / "Documents/Archive/",
         {"Desktop", "Desktop/Notes", "Documents", "Documents/Keep"}},
        {"outside the roots",
         home() / "Elsewhere",
         {"Desktop", "Desktop/Notes", "Documents", "Documents/Archive", "Documents/Archive/2024-01", "Documents/Keep"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_cache.forget();
        std::vector<std::string> present;
        for (const auto& [path, _] : seen(load(c.excluded))) present.push_back(path);
        EXPECT_EQ(present, c.present);
    }
}

TEST_F(InventoryTest, StopsAtEightThousandFolders) {
    // 8,100 folders are quick to make but slow to delete on a busy disk: where
    // the system allows it they live on a memory file system mounted over
    // Documents in a child's own mount namespace, and vanish with the child.
    folders({"Documents", "Desktop/Late"});
    const auto end = testing::run_in_child(home() / "child.err", [&] {
        if (private_mount_namespace()) ::mount("tmpfs", (home() / "Documents").c_str(), "tmpfs", 0, "size=64m");
        for (int i = 0; i < 8100; ++i) fs::create_directory(home() / "Documents" / fmt::format("d{:04}", i));
        const auto inventory = load();
        std::set<fs::path> distinct;
        for (const auto& entry : inventory.folders) {
            distinct.insert(entry.path);
            if (entry.path.parent_path() != home() / "Documents" && entry.path != home() / "Documents") {
                std::fprintf(stderr, "outside the first root: %s\n", entry.path.c_str());
                return 1;
            }
        }
        std::fprintf(stderr, "%zu entries, %zu distinct\n", inventory.folders.size(), distinct.size());
        return inventory.folders.size() == 8000 && distinct.size() == 8000 &&
                       inventory.folders.front().path == home() / "Documents"
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(end.exited_with(0)) << end.describe() << ": " << testing::read_file(home() / "child.err");
}

TEST_F(InventoryTest, TheCacheServesOneHomeFolderFor119WholeSeconds) {
    folders({"Documents/First"});
    const auto start = std::chrono::steady_clock::now();
    const fs::path archive = home() / "Archive";
    EXPECT_TRUE(seen(load_folder_inventory_at(m_cache, home(), archive, start)).contains("Documents/First"));

    folders({"Documents/Second"});
    for (auto later : {start + 119s + 900ms, start - 1h /* a clock that went back counts as no time */}) {
        // The home folder compares by components: a trailing separator is the same folder.
        const auto inventory = load_folder_inventory_at(m_cache, home() / "", archive, later);
        EXPECT_FALSE(seen(inventory).contains("Documents/Second"));
    }
    // The excluded folder is not part of what the cache remembers.
    EXPECT_TRUE(seen(load_folder_inventory_at(m_cache, home(), home() / "Documents", start)).contains("Documents"));
    EXPECT_TRUE(seen(load_folder_inventory_at(m_cache, home(), archive, start + 120s)).contains("Documents/Second"));

    // forget(), as the scan, apply and undo commands call it.
    folders({"Documents/Third"});
    EXPECT_FALSE(seen(load_folder_inventory_at(m_cache, home(), archive, start + 120s)).contains("Documents/Third"));
    m_cache.forget();
    EXPECT_TRUE(seen(load_folder_inventory_at(m_cache, home(), archive, start + 120s)).contains("Documents/Third"));

    // Another home folder walks and takes the slot; the first one walks again.
    TempDir other;
    fs::create_directories(other.path() / "Projects/Acme");
    folders({"Documents/Fourth"});
    const auto theirs = load_folder_inventory_at(m_cache, other.path(), archive, start + 121s);
    ASSERT_EQ(theirs.work_folders.size(), 1u);
    EXPECT_EQ(theirs.work_folders[0].path, other.path() / "Projects/Acme");
    EXPECT_TRUE(seen(load_folder_inventory_at(m_cache, home(), archive, start + 121s)).contains("Documents/Fourth"));
}

TEST_F(InventoryTest, RootsFollowTheUsersLocalisedFolders) {
    testing::write_file(home() / ".config/user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    folders({"Dokumente/Steuern", "Bilder/Urlaub", "Documents/English"});
    EXPECT_EQ(roots(load()), (std::vector<std::string>{"Dokumente", "Bilder"}));

    // Another home folder (the demo sandbox's) keeps the plain names.
    TempDir sandbox;
    fs::create_directories(sandbox.path() / "Documents/Demo");
    const auto inventory = load_folder_inventory(m_cache, sandbox.path(), sandbox.path() / "Archive");
    ASSERT_EQ(inventory.folders.size(), 2u);
    EXPECT_EQ(inventory.folders[1].path, sandbox.path() / "Documents/Demo");
}

// Mounts need a mount namespace of their own, so this runs in a child; where
// the system allows none, the test is skipped.
TEST_F(InventoryTest, NeverCrossesIntoAnotherFileSystem) {
    folders({"Documents/Mounted", "Documents/Plain", "Music"});
    constexpr int SKIP = 77;
    const auto end = testing::run_in_child(home() / "child.err", [&] {
        if (!private_mount_namespace()) return SKIP;
        if (::mount("tmpfs", (home() / "Documents/Mounted").c_str(), "tmpfs", 0, "size=1m") != 0) return SKIP;
        if (::mount("tmpfs", (home() / "Music").c_str(), "tmpfs", 0, "size=1m") != 0) return SKIP;
        fs::create_directories(home() / "Documents/Mounted/Inside");
        fs::create_directories(home() / "Music/Album");
        const auto found = seen(load());
        std::fprintf(stderr, "%zu entries\n", found.size());
        // A mount inside a root is left out; a root on another local file
        // system is walked, on its own device.
        const bool ok = found.contains("Documents/Plain") && !found.contains("Documents/Mounted") &&
                        !found.contains("Documents/Mounted/Inside") && found.contains("Music/Album");
        return ok ? 0 : 1;
    });
    if (end.exited_with(SKIP)) GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(end.exited_with(0)) << end.describe() << ": " << testing::read_file(home() / "child.err");
}

}  // namespace
}  // namespace vantoli

namespace vantoli {
namespace {

// A walk after forget() takes the listing of each folder whose stamp is
// unchanged: whatever changed on the disk since, it finds what a walk with
// nothing kept finds.
TEST_F(InventoryTest, AWalkAfterForgetSeesWhatAWalkFromNothingSees) {
    const fs::path archive = home() / "Archive";
    const auto fresh_walk = [&](int64_t wall) {
        FolderCache nothing;
        return load_folder_inventory_at(nothing, home(), archive, std::chrono::steady_clock::now(), wall);
    };
    // Every folder stamped long ago, and the walks taken as if well after
    // their status times, so that their listings are kept.
    const auto age_folders = [&] {
        const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        for (const auto& entry : fs::recursive_directory_iterator(home()))
            if (entry.is_directory() && !entry.is_symlink()) ::utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
    };
    const auto later = [] { return unix_now() + 60; };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"a folder made deep inside", [&] { folders({"Documents/A/B/C/New"}); }},
        {"a folder removed", [&] { fs::remove_all(home() / "Documents/A/B/Gone"); }},
        {"a folder renamed", [&] { fs::rename(home() / "Work/Clients/Foo", home() / "Work/Clients/Foobar"); }},
        {"a project marker added", [&] { testing::write_file(home() / "Documents/P/package.json", "{}"); }},
        {"a folder replaced by a file",
         [&] {
             fs::remove_all(home() / "Pictures/Trip");
             testing::write_file(home() / "Pictures/Trip", "x");
         }},
        {"a folder's time set back after a change",
         [&] {
             folders({"Documents/A/Quiet"});
             age_folders();
         }},
    };
    folders({"Documents/A/B/C", "Documents/A/B/Gone", "Documents/P/src", "Work/Clients/Foo", "Pictures/Trip/Day 1"});
    age_folders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t wall = later();
        (void)load_folder_inventory_at(m_cache, home(), archive, std::chrono::steady_clock::now(), wall);
        c.change();
        m_cache.forget();
        const auto walked = load_folder_inventory_at(m_cache, home(), archive, std::chrono::steady_clock::now(), wall);
        EXPECT_EQ(seen(walked), seen(fresh_walk(wall)));
        EXPECT_EQ(walked, fresh_walk(wall));
    }
}

}  // namespace
}  // namespace vantoli
