// The notices after a pass the user did not watch: the texts for one, two,
// four and undone moves, the folder labels, and the copies already there.
#include "tray/post_pass_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sessions.h"
#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// The label is made from the folders above the file, joined with " › "; the file's own name is
// left out. Below the home folder the path counts from there, so a file directly in it has an
// empty label. Elsewhere it counts from the root, which is a part of its own: "/Photos/2023/x.jpg"
// has "/", "Photos" and "2023".
TEST(FolderLabel, NamesTheLastFoldersBelowTheHomeFolder) {
    const fs::path home = "/home/ann";
    struct Case {
        fs::path path;
        // The most folders the label may hold, counted back from the file: for
        // Documents/Invoices/2024/a.pdf a depth of 1 keeps "2024", and a depth of 3 keeps all
        // three. A shorter path gives fewer.
        std::size_t depth;
        std::string label;
    };
    const Case cases[] = {
        {home / "Documents/Invoices/2024/a.pdf", 3, "Documents › Invoices › 2024"},
        {home / "Documents/Invoices/2024/a.pdf", 1, "2024"},
        {home / "Documents/a.pdf", 3, "Documents"},
        {home / "a.pdf", 3, ""},
        {"/mnt/Photos/2023/x.jpg", 3, "mnt › Photos › 2023"},
        {"/Photos/2023/x.jpg", 3, "/ › Photos › 2023"},
        {"/home/anna/Documents/a.pdf", 2, "anna › Documents"},  // a sibling of the home folder is outside it
    };
    for (const Case& c : cases) EXPECT_EQ(folder_label(c.path, c.depth, home), c.label) << c.path;
}

// Builds sessions as database rows alone. No file is put on disk, so the notices tested here come
// from what the rows say.
class MovesNotice : public testing::DatabaseHome {
protected:
    // A session that moved the files to the given places; the ones listed in
    // `undone` were put back since.
    std::string session(const std::vector<fs::path>& moved, const std::vector<std::size_t>& undone = {}) {
        // Each call opens a session of its own, so several notices in one test do not count each
        // other's moves.
        const std::string id = create_session(db(), "auto", "Organized automatically").value();
        for (std::size_t i = 0; i < moved.size(); ++i) {
            // Each move gets the category Invoice, pictures too: the expected texts follow from
            // the destination path, not from the category.
            const int64_t action = record_action(db(), {.session_id = id,
                                                        .kind = "move",
                                                        .src = (home() / "Downloads" / moved[i].filename()).native(),
                                                        .dst = moved[i].native(),
                                                        .category = "Invoice"})
                                       .value();
            // `undone` holds positions in `moved`, not action ids: {0} marks the first file. The
            // action's row stays, with a mark that it was put back.
            if (std::ranges::find(undone, i) != undone.end()) EXPECT_TRUE(mark_action_reverted(db(), action));
        }
        return id;
    }
};

// The number of moves decides both the text and the click. One file gets a label of up to three
// folders and is revealed by its full path; from two on, each file is named with its last folder
// alone and the click opens the history.
TEST_F(MovesNotice, OneFileIsRevealedAndSeveralOpenTheHistory) {
    const fs::path invoices = home() / "Documents" / "Invoices" / "2024";
    const fs::path shots = home() / "Pictures" / "Screenshots";

    const auto one = moves_notice(db(), session({invoices / "a.pdf"}), home());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->title, "Moved “a.pdf”");
    EXPECT_EQ(one->body, "to Documents › Invoices › 2024 — click to show it");
    EXPECT_EQ(one->action.kind, NoticeAction::Kind::Reveal);
    EXPECT_EQ(one->action.value, (invoices / "a.pdf").native());

    const auto in_home = moves_notice(db(), session({home() / "b.pdf"}), home());
    ASSERT_TRUE(in_home);
    EXPECT_EQ(in_home->body, "to  — click to show it");

    const auto two = moves_notice(db(), session({invoices / "a.pdf", shots / "c.png"}), home());
    ASSERT_TRUE(two);
    EXPECT_EQ(two->title, "Organized 2 files");
    EXPECT_EQ(two->body, "a.pdf → 2024, c.png → Screenshots");
    EXPECT_EQ(two->action.kind, NoticeAction::Kind::Navigate);
    EXPECT_EQ(two->action.value, "history");

    // Three moves are named and the rest are counted: five files give three entries and 5 - 3 =
    // "+2 more".
    const auto five = moves_notice(
        db(), session({invoices / "a.pdf", invoices / "b.pdf", shots / "c.png", shots / "d.png", shots / "e.png"}),
        home());
    ASSERT_TRUE(five);
    EXPECT_EQ(five->title, "Organized 5 files");
    EXPECT_EQ(five->body, "a.pdf → 2024, b.pdf → 2024, c.png → Screenshots +2 more");
}

TEST_F(MovesNotice, UndoneMovesAreLeftOutAndASessionWithNoneLeftShowsNothing) {
    const fs::path invoices = home() / "Documents" / "Invoices";
    EXPECT_FALSE(moves_notice(db(), session({invoices / "a.pdf", invoices / "b.pdf"}, {0, 1}), home()));
    // With the first of two moves undone, one is left, so the notice takes the form for a single
    // file and names b.pdf.
    const auto left = moves_notice(db(), session({invoices / "a.pdf", invoices / "b.pdf"}, {0}), home());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->title, "Moved “b.pdf”");
    EXPECT_FALSE(moves_notice(db(), "no-such-session", home()));
}

// The click leads to the original that is kept, not to the new copy. With more than one copy there
// is no single file to show, so it opens the home view.
TEST(DuplicatesNotice, OneCopyRevealsTheOriginalAndSeveralOpenHome) {
    const fs::path home = "/home/ann";
    EXPECT_FALSE(duplicates_notice({}, home));

    const KnownCopy copy{.name = "report.pdf",
                         .path = (home / "Downloads/report.pdf").native(),
                         .original = (home / "Documents/Reports/report.pdf").native()};
    const auto one = duplicates_notice({copy}, home);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->title, "You already have “report.pdf”");
    EXPECT_EQ(one->body,
              "The same file is in Documents › Reports — click to show it. This copy goes to the Archive tomorrow.");
    EXPECT_EQ(one->action.kind, NoticeAction::Kind::Reveal);
    EXPECT_EQ(one->action.value, copy.original);

    // The title counts the entries of the list: the same copy given twice makes 2.
    const auto two = duplicates_notice({copy, copy}, home);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->title, "You already have 2 of these files");
    EXPECT_EQ(two->action.kind, NoticeAction::Kind::Navigate);
    EXPECT_EQ(two->action.value, "home");
}

}  // namespace
}  // namespace vantoli
