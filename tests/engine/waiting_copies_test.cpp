// A copy that arrived moments ago in another folder than the file it repeats
// is left for a day before it is set aside; meanwhile Cleanup offers it, so
// the user can archive it at once or keep both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "engine/home_paths.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::write_settled_file;

class WaitingCopies : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        Settings settings = testing::watching_downloads(home());
        settings.watched.push_back(home() / "Desktop");
        // Nothing is organized on its own, so the originals stay where they
        // are; copies are still set aside without asking once their day is over.
        settings.auto_threshold = 100;
        open_state(data_dir() / "vantoli.db", std::move(settings));
        CommandTable table;
        register_scan_commands(table, {});
        register_review_commands(table);
        start(std::move(table));
    }

    // The pending cleanup proposal of `src`, or null.
    OrderedJson offered(const fs::path& src) {
        for (const auto& proposal : answer("list_proposals", R"({"group":"cleanup"})"))
            if (proposal["src"] == src.native()) return proposal;
        return nullptr;
    }
    bool waits(const fs::path& path) {
        for (const auto& item : answer("waiting"))
            if (item["path"] == path.native()) return true;
        return false;
    }
};

TEST_F(WaitingCopies, CleanupOffersAFreshCopyToArchiveNowOrToKeep) {
    // The originals lie on the Desktop; their copies arrive in Downloads now
    // (their contents old, their arrival fresh).
    const fs::path bill = write_settled_file(home() / "Desktop" / "bill.pdf", "%PDF-1.4 the December bill");
    const fs::path bill_copy = write_settled_file(downloads() / "bill (1).pdf", "%PDF-1.4 the December bill");
    const fs::path notes = write_settled_file(home() / "Desktop" / "notes.pdf", "%PDF-1.4 meeting notes");
    const fs::path notes_copy = write_settled_file(downloads() / "notes (1).pdf", "%PDF-1.4 meeting notes");

    // As the onboarding preview and "Scan again" run it, and as the watcher does.
    for (const char* args : {R"({"apply":false})", R"({"apply":true})"}) {
        SCOPED_TRACE(args);
        const OrderedJson stats = answer("scan", args);
        EXPECT_EQ(stats["duplicates"], 2);
        for (const auto& [copy, original] : {std::pair{bill_copy, bill}, std::pair{notes_copy, notes}}) {
            EXPECT_TRUE(fs::exists(copy));
            EXPECT_TRUE(waits(copy)) << "Home still says it goes to the Archive tomorrow";
            const OrderedJson proposal = offered(copy);
            ASSERT_TRUE(proposal.is_object()) << copy;
            EXPECT_EQ(proposal["kind"], "duplicate");
            EXPECT_EQ(proposal["duplicateOf"], original.native());
            EXPECT_THAT(proposal["reasons"][1].get<std::string>(), HasSubstr("left here for now"));
        }
    }
    const std::string bill_id = offered(bill_copy)["id"];
    const std::string notes_id = offered(notes_copy)["id"];
    answer("scan", R"({"apply":true})");
    EXPECT_EQ(offered(bill_copy)["id"], bill_id) << "a later pass keeps the same proposal";

    // Archive now.
    const OrderedJson archived = answer("approve", R"({"ids":[")" + bill_id + R"("],"label":"Cleaned up 1 file"})");
    EXPECT_EQ(archived["done"], 1);
    EXPECT_FALSE(fs::exists(bill_copy));
    EXPECT_EQ(
        read_file(archive_month_folder(current_settings(*m_state).archive_dir.native(), unix_now()) / "bill (1).pdf"),
        "%PDF-1.4 the December bill");
    EXPECT_TRUE(fs::exists(bill));
    EXPECT_FALSE(waits(bill_copy));

    // Keep both: the copy stays where it is and leaves both lists for good.
    EXPECT_EQ(run("ignore", R"({"ids":[")" + notes_id + R"("]})"), "ok null");
    EXPECT_FALSE(waits(notes_copy));
    answer("scan", R"({"apply":true})");
    EXPECT_TRUE(fs::exists(notes_copy));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_FALSE(waits(notes_copy));
    EXPECT_TRUE(offered(notes_copy).is_null());
}

}  // namespace
}  // namespace vantoli
