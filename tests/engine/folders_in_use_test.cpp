// A folder the user is working in stays where it is, through the whole pass
// in balanced mode: one just filled by moving files in or by unpacking with
// old stored times, one still being filled, and one holding a file an undo
// put back. A folder left alone long enough is moved whole as before.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/pass_fixture.h"
#include "engine/undo.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;
using testing::write_settled_file;

class FoldersInUse : public testing::PassTest {
protected:
    // The regular files under `folder`.
    static size_t files_under(const fs::path& folder) {
        size_t count = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) ++count;
        return count;
    }

    // Moves files written elsewhere `age` ago into `folder`, as mv does.
    void move_in(const fs::path& folder, int from, int to, std::chrono::hours age) {
        fs::create_directories(folder);
        for (int i = from; i < to; ++i) {
            const fs::path staged =
                write_settled_file(home() / "staging" / fmt::format("{}-{}.pdf", folder.filename().native(), i),
                                   fmt::format("%PDF-1.4 section {}", i), age);
            fs::rename(staged, folder / staged.filename());
        }
    }
    // Writes files in place with stored times `age` old, the folders too, as tar does.
    static void unpack(const fs::path& folder, int from, int to, std::chrono::hours age) {
        for (int i = from; i < to; ++i)
            write_settled_file(folder / (i % 2 ? "scans" : "") / fmt::format("page {}.pdf", i),
                               fmt::format("%PDF-1.4 page {}", i), age);
        testing::set_age(folder / "scans", age);
        testing::set_age(folder, age);
    }

    Result<PassStats> balanced_pass() { return pass(AutoApply::Allowed); }
};

TEST_F(FoldersInUse, AFolderJustMadeOrFilledStaysWholeWhereItIs) {
    ASSERT_EQ(settings().mode, OrganizeMode::Balanced);
    struct Filling {
        const char* how;
        std::function<void(const fs::path&, std::chrono::hours)> fill;
    };
    const Filling fillings[] = {
        {"moved in", [&](const fs::path& folder, std::chrono::hours age) { move_in(folder, 0, 6, age); }},
        {"unpacked", [&](const fs::path& folder, std::chrono::hours age) { unpack(folder, 0, 6, age); }},
    };
    std::vector<fs::path> folders;
    for (const Filling& filling : fillings)
        for (const int days : {30, 75, 200}) {
            folders.push_back(downloads() / fmt::format("{} {} days ago", filling.how, days));
            filling.fill(folders.back(), std::chrono::hours(24 * days));
        }
    ASSERT_TRUE(balanced_pass());
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.filename().native());
        EXPECT_EQ(files_under(folder), 6u);
        EXPECT_FALSE(proposal_for(folder));
    }
    EXPECT_EQ(files_under(home() / "Documents"), 0u);

    // With no quiet time the same folders are moved whole, as a folder left
    // alone long enough is.
    settings().folder_quiet_days = 0;
    ASSERT_TRUE(balanced_pass());
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.filename().native());
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(files_under(home() / "Documents" / folder.filename()), 6u);
    }
}

// An unpacking under way between two passes never ends split between two
// places.
TEST_F(FoldersInUse, AFolderStillBeingFilledIsNeverSplit) {
    const fs::path moving = downloads() / "Thesis material";
    const fs::path unpacking = downloads() / "statements-2019";
    move_in(moving, 0, 5, std::chrono::hours(24 * 40));
    unpack(unpacking, 0, 5, std::chrono::hours(24 * 150));
    ASSERT_TRUE(balanced_pass());
    move_in(moving, 5, 30, std::chrono::hours(24 * 40));
    unpack(unpacking, 5, 30, std::chrono::hours(24 * 150));
    ASSERT_TRUE(balanced_pass());

    EXPECT_EQ(files_under(moving), 30u);
    EXPECT_EQ(files_under(unpacking), 30u);
    EXPECT_EQ(files_under(home() / "Documents"), 0u);
}

// A folder holding a file an undo put back is the user's placement as the
// file is: it is offered, never moved without asking, however quiet.
TEST_F(FoldersInUse, AFolderHoldingAFileAnUndoPutBackWaitsForTheUser) {
    settings().folder_quiet_days = 0;
    // The invoice went where it belongs; the user put it back, and then kept
    // it in a folder of their own beside another.
    const fs::path back = write_settled_file(downloads() / "invoice-acme.txt",
                                             "TAX INVOICE\nAcme Traders Pvt Ltd\nInvoice No 12\nTotal 100\n");
    const auto first = balanced_pass();
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_EQ(first->auto_applied, 1u);
    ASSERT_TRUE(first->session_id);
    ASSERT_TRUE(undo_session_actions(db(), folders(), *first->session_id));
    ASSERT_TRUE(fs::exists(back));

    const fs::path kept = downloads() / "Tax 2025";
    const fs::path other = downloads() / "Tax 2024";
    for (const fs::path& folder : {kept, other})
        for (int i = 0; i < 4; ++i)
            write_settled_file(folder / fmt::format("receipt {}.pdf", i), fmt::format("%PDF-1.4 receipt {}", i));
    fs::create_directories(kept / "bank");
    fs::rename(back, kept / "bank" / back.filename());

    ASSERT_TRUE(balanced_pass());
    EXPECT_EQ(files_under(kept), 5u);
    const auto offered = proposal_for(kept);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->status, PROPOSAL_PENDING);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(files_under(home() / "Documents" / "Tax 2024"), 4u);
}

}  // namespace
}  // namespace vantoli
