/*
 * Checks how folders are picked out of a flat inventory: the projects root, a named child of a
 * given parent, the design folder and named folders below the library roots. One helper builds the
 * entries in memory, so a case is just a list of paths below /h in a chosen order. That order
 * matters, because the lookups differ in whether the inventory or the list of names decides
 * between several matches.
 */
#include "understand/workspace_folders.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

const fs::path HOME = "/h";

// An inventory entry for a path below /h; depth and name follow from the path.
FolderEntry entry(std::string_view below_home, bool project = false) {
    fs::path relative(below_home);
    // Counts path components below the home: "Projects" gives 1, "Documents/projects" gives 2.
    // Only the name is lower-cased, so "Code" and "code" share a name but keep two different
    // paths.
    uint32_t depth = 0;
    for (const auto& part : relative) {
        (void)part;
        ++depth;
    }
    return FolderEntry{HOME / relative, to_lower(relative.filename().string()), depth, project};
}

TEST(WorkspaceFolders, ProjectsRoot) {
    struct Case {
        const char* name;
        std::vector<FolderEntry> inventory;
        fs::path root;
    };
    // Workspace wins although Projects is listed first, so the preference between names is fixed
    // and inventory order only separates entries with the same name. Without a match the answer is
    // still a path, /h/Projects, whether or not it is listed.
    const Case cases[] = {
        {"earlier workspace name wins", {entry("Projects"), entry("Workspace")}, "/h/Workspace"},
        {"none present", {entry("Documents"), entry("Music")}, "/h/Projects"},
        {"deeper folders never count", {entry("Documents/projects"), entry("Documents/src")}, "/h/Projects"},
        {"first of the same name in inventory order", {entry("Code"), entry("code")}, "/h/Code"},
        {"src is the last choice", {entry("src"), entry("repos")}, "/h/repos"},
        {"empty inventory", {}, "/h/Projects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(projects_root(c.inventory, HOME), c.root);
    }
}

TEST(WorkspaceFolders, FindChildFolder) {
    const std::vector<FolderEntry> inventory{
        entry("Projects"),          entry("Projects/Clients/websites"), entry("Projects/Sites"),
        entry("Projects/Websites"), entry("Documents/Websites"),
    };
    // The capital W still finds an entry whose name is stored as "websites", so case is ignored
    // here. Projects/Clients/websites comes earlier in the inventory but is a grandchild, and only
    // direct children qualify.
    constexpr std::array<std::string_view, 1> WEBSITES{"Websites"};
    const FolderEntry* found = find_child_folder(inventory, "/h/Projects", WEBSITES);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "/h/Projects/Websites");

    // Inventory order beats the order of the names.
    constexpr std::array<std::string_view, 2> BOTH{"websites", "sites"};
    found = find_child_folder(inventory, "/h/Projects", BOTH);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "/h/Projects/Sites");

    // Parents compare by components, not by text.
    found = find_child_folder(inventory, "/h/Projects/", WEBSITES);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "/h/Projects/Websites");

    constexpr std::array<std::string_view, 1> NONE{"design"};
    EXPECT_EQ(find_child_folder(inventory, "/h/Projects", NONE), nullptr);
    EXPECT_EQ(find_child_folder(inventory, "/h/Proj", WEBSITES), nullptr);
}

TEST(WorkspaceFolders, FindWorkspaceFolderFollowsTheNamesOrder) {
    const std::vector<FolderEntry> inventory{
        entry("dev"),
        entry("dev/websites"),
        entry("dev/html"),
        entry("Documents/html"),
    };
    constexpr std::array<std::string_view, 2> NAMES{"html", "websites"};
    // dev/websites is listed first, yet "html" leads the names and wins, the reverse of
    // find_child_folder. The parent, /h/dev, is not passed in but worked out from the inventory.
    EXPECT_EQ(find_workspace_folder(inventory, HOME, NAMES), fs::path("/h/dev/html"));
    constexpr std::array<std::string_view, 1> MISSING{"rust"};
    EXPECT_EQ(find_workspace_folder(inventory, HOME, MISSING), std::nullopt);
}

TEST(WorkspaceFolders, DesignFolder) {
    const HomeFolders folders = HomeFolders::under(HOME);
    struct Case {
        const char* name;
        std::vector<FolderEntry> inventory;
        fs::path design;
    };
    // The first row lists the workspace folder last and still expects it, so library folders count
    // only when the workspace has no design folder. The fallback, /h/Documents/Design, is made
    // from the home folders and needs no inventory entry.
    const Case cases[] = {
        {"workspace designs beat a library folder",
         {entry("Documents/Design"), entry("Projects"), entry("Projects/designs")},
         "/h/Projects/designs"},
        {"workspace design", {entry("code"), entry("code/Design")}, "/h/code/Design"},
        {"a library folder in inventory order",
         {entry("Pictures/design"), entry("Documents/Designs")},
         "/h/Pictures/design"},
        {"never inside a code project",
         {entry("Documents/app/design", true), entry("Music/designs")},
         "/h/Music/designs"},
        {"never outside the library roots", {entry("Desktop/design")}, "/h/Documents/Design"},
        {"home/Movies is a library root", {entry("Movies/design")}, "/h/Movies/design"},
        {"nothing found", {}, "/h/Documents/Design"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(design_folder(c.inventory, folders), c.design);
    }
}

TEST(WorkspaceFolders, LibraryFoldersFollowTheUserDirectories) {
    HomeFolders folders = HomeFolders::under(HOME);
    // With the documents directory moved, /h/Documents is no longer a library root: its design
    // folder is passed over although it is listed first, and the fallback moves to Dokumente as
    // well.
    folders.documents = "/h/Dokumente";
    const std::vector<FolderEntry> inventory{entry("Documents/design"), entry("Dokumente/design")};
    EXPECT_EQ(design_folder(inventory, folders), "/h/Dokumente/design");
    EXPECT_EQ(design_folder(std::vector<FolderEntry>{}, folders), "/h/Dokumente/Design");
}

TEST(WorkspaceFolders, FindNamedFolders) {
    const HomeFolders folders = HomeFolders::under(HOME);
    // Two entries must drop out: Desktop/fonts lies outside the library roots and Videos/fonts is
    // flagged as a project. Pictures/old/fonts stays, since depth below a root does not matter.
    const std::vector<FolderEntry> inventory{
        entry("Documents/Fonts"),    entry("Desktop/fonts"), entry("Pictures/old/fonts"),
        entry("Videos/fonts", true), entry("Music"),
    };
    constexpr std::array<std::string_view, 1> FONTS{"fonts"};
    auto found = find_named_folders(inventory, FONTS, folders);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].get().path, "/h/Documents/Fonts");
    EXPECT_EQ(found[1].get().path, "/h/Pictures/old/fonts");

    // Names are compared as given: capitals never match the lower-cased inventory.
    constexpr std::array<std::string_view, 1> CAPITALS{"Fonts"};
    EXPECT_TRUE(find_named_folders(inventory, CAPITALS, folders).empty());

    // A root itself qualifies.
    constexpr std::array<std::string_view, 1> MUSIC{"music"};
    EXPECT_EQ(find_named_folders(inventory, MUSIC, folders).size(), 1u);
}

TEST(WorkspaceFolders, IsLibrarySubfolder) {
    const auto roots = library_roots(HomeFolders::under(HOME));
    EXPECT_TRUE(is_library_subfolder(roots, entry("Documents/a/b")));
    EXPECT_TRUE(is_library_subfolder(roots, entry("Movies")));
    // Documents2 begins with the same letters as Documents but is a different path component, so a
    // plain text prefix test would fail here.
    EXPECT_FALSE(is_library_subfolder(roots, entry("Documents2/a")));
    EXPECT_FALSE(is_library_subfolder(roots, entry("Documents/app/src", true)));
    EXPECT_FALSE(is_library_subfolder(roots, entry("Downloads/a")));
}

}  // namespace
}  // namespace vantoli
