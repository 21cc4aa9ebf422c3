// Paths inside a folder reached without a link: every place a link can be
// planted (the folder itself, a folder on the way, the end of the path), a
// ".." that would climb out, and folders made on the way only inside.
#include "fsops/confined.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Gives each test a fresh tree with two sibling folders, box and outside. Links lead from inside
// the box to the folder and the file outside, and "box-link" beside it leads to the box itself.
// Being siblings, "../outside" from the box names a real place, so a refusal there is not just a
// missing path.
class Confined : public ::testing::Test {
protected:
    void SetUp() override {
        // The files come first because they bring in the folders that the links are then placed
        // in.
        write_file(box() / "Docs/Invoices/a.pdf", "mine");
        write_file(outside() / "Invoices/b.pdf", "not the box's");
        fs::create_directory_symlink(outside(), box() / "Linked");
        fs::create_symlink(outside() / "Invoices/b.pdf", box() / "Docs/link.pdf");
        fs::create_directory_symlink(box(), m_dir.path() / "box-link");
    }
    fs::path box() const { return m_dir.path() / "box"; }
    fs::path outside() const { return m_dir.path() / "outside"; }

    TempDir m_dir;
};

TEST_F(Confined, OnlyPathsReachedThroughRealFoldersCount) {
    const struct {
        const char* name;
        fs::path folder;
        fs::path path;
        bool reached;
        // Rows that leave this out refuse a link as the top folder; Follow relaxes that for the
        // top folder only, and links below it still count against the path.
        TopLink top = TopLink::Refuse;
    } cases[] = {
        {"the folder itself", box(), box(), true},
        {"a file in it", box(), box() / "Docs/Invoices/a.pdf", true},
        {"a folder in it", box(), box() / "Docs/Invoices", true},
        {"a place not made yet", box(), box() / "Docs/New/deeper/c.pdf", true},
        {"a folder that is a link", box(), box() / "Linked", false},
        {"a file through a link", box(), box() / "Linked/Invoices/b.pdf", false},
        {"a place not made yet through a link", box(), box() / "Linked/New/c.pdf", false},
        {"a file that is a link", box(), box() / "Docs/link.pdf", false},
        {"below a file", box(), box() / "Docs/Invoices/a.pdf/x", false},
        {"a folder that is itself a link", m_dir.path() / "box-link", m_dir.path() / "box-link/Docs", false},
        {"a folder that is itself a link, followed", m_dir.path() / "box-link", m_dir.path() / "box-link/Docs", true,
         TopLink::Follow},
        {"a link below a folder followed", m_dir.path() / "box-link", m_dir.path() / "box-link/Linked/Invoices", false,
         TopLink::Follow},
        {"climbing out", box(), box() / "Docs/../../outside/Invoices/b.pdf", false},
        {"outside", box(), outside() / "Invoices/b.pdf", false},
    };
    // Parts that do not exist yet are no obstacle, so "Docs/New/deeper/c.pdf" is reached. In
    // "Docs/../../outside" the first ".." returns to the box and the second leaves it, so the
    // answer is no although the file exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reached_without_links(c.folder, c.path, c.top), c.reached);
    }
}

TEST_F(Confined, FoldersAreOpenedAndMadeOnlyInside) {
    // Neither "New" nor "deeper" exists yet, so one call has to make both levels.
    auto made = open_folder_inside(box(), box() / "Docs/New/deeper", MissingFolders::Create);
    ASSERT_TRUE(made) << made.error().full();
    EXPECT_TRUE(fs::is_directory(box() / "Docs/New/deeper"));
    EXPECT_TRUE(open_folder_inside(box(), box() / "Docs/Invoices"));
    EXPECT_TRUE(open_folder_inside(m_dir.path() / "box-link", m_dir.path() / "box-link/Docs", MissingFolders::Fail,
                                   TopLink::Follow));

    const struct {
        const char* name;
        fs::path folder;
        fs::path path;
        int code;
    } refused[] = {
        {"a link on the way", box(), box() / "Linked/Made", ENOTDIR},
        {"a link at the end", box(), box() / "Linked", ENOTDIR},
        {"a file on the way", box(), box() / "Docs/Invoices/a.pdf/Made", ENOTDIR},
        {"a folder that is a link", m_dir.path() / "box-link", m_dir.path() / "box-link/Docs", ENOTDIR},
        {"climbing out", box(), box() / "../outside/Made", EXDEV},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Create is passed on purpose: these paths must be refused even when making folders is
        // allowed.
        auto opened = open_folder_inside(c.folder, c.path, MissingFolders::Create);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().sys_errno, c.code) << opened.error().full();
    }
    // A refusal must leave nothing behind. Both "Linked/Made" and "../outside/Made" would have put
    // their folder here.
    EXPECT_FALSE(fs::exists(outside() / "Made"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "Made"));
    // Without the third argument a missing folder is an error and is not made.
    EXPECT_FALSE(open_folder_inside(box(), box() / "Docs/Missing"));
    EXPECT_FALSE(fs::exists(box() / "Docs/Missing"));
}

}  // namespace
}  // namespace vantoli
