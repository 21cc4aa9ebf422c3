// One user's round trip through the commands, as the front end drives them:
// look, approve one, redirect another, then take the whole batch back.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "base/hashing.h"
#include "command_fixture.h"
#include "engine/history_commands.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/undo_commands.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::write_file;

class FullCycle : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override {
        register_scan_commands(table, {});
        register_review_commands(table);
        register_history_commands(table);
        register_undo_commands(table);
    }

    // A file written days ago, so the pass does not wait for it to settle.
    void settled(const fs::path& path, const std::string& bytes) {
        testing::write_settled_file(path, bytes);
        m_hashes[path] = blake3_hex(bytes);
    }

    // Every fixture file is where it started, with the bytes it started with.
    void expect_all_back() {
        for (const auto& [path, hash] : m_hashes) {
            SCOPED_TRACE(path.native());
            ASSERT_TRUE(fs::is_regular_file(path));
            EXPECT_EQ(blake3_hex(read_file(path)), hash);
        }
    }

    std::map<fs::path, std::string> m_hashes;
};

TEST_F(FullCycle, ApprovedAndCorrectedFilesAllComeBackByteForByte) {
    const fs::path downloads = home() / "Downloads";
    settled(downloads / "Screenshot 2024-03-05 at 10.00.00.png", "\x89PNG\r\n\x1a\n not really an image");
    settled(downloads / "Invoice 2024-001.pdf", "%PDF-1.4 invoice number 2024-001, total due 120.00");
    settled(downloads / "Holiday photo.jpg", std::string("\xff\xd8\xff\xe0 a photo", 11));
    settled(downloads / "notes.txt", "shopping list: bread, milk");

    const OrderedJson stats = answer("scan", R"({"apply":false})");
    EXPECT_EQ(stats["scanned"], m_hashes.size());
    EXPECT_EQ(stats["autoApplied"], 0);
    expect_all_back();

    const OrderedJson listed = answer("list_proposals", R"({"group":"organize"})");
    ASSERT_GE(listed.size(), 2u) << listed.dump();
    const OrderedJson& approved = listed[0];
    const OrderedJson& corrected = listed[1];
    const std::string approved_id = approved["id"];
    const std::string corrected_id = corrected["id"];

    const OrderedJson fixed =
        answer("correct",
               fmt::format(R"({{"id":"{}","destDir":"  ~/Documents/Kept by hand ","newName":null}})", corrected_id));
    EXPECT_EQ(fixed["destDir"], (home() / "Documents" / "Kept by hand").native());
    EXPECT_EQ(fixed["confidence"], 100);
    EXPECT_EQ(fixed["reasons"][0], "You chose this destination");

    const OrderedJson applied = answer("approve", fmt::format(R"({{"ids":["{}","{}"]}})", approved_id, corrected_id));
    EXPECT_EQ(applied["done"], 2) << applied.dump();
    EXPECT_THAT(applied["failed"], IsEmpty());
    const std::string corrected_name = corrected["name"];
    EXPECT_TRUE(fs::exists(home() / "Documents" / "Kept by hand" / corrected_name));
    EXPECT_FALSE(fs::exists(fs::path(approved["src"].get<std::string>())));

    const OrderedJson sessions = answer("list_sessions", "{}");
    ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
    EXPECT_EQ(sessions[0]["label"], "Approved 2 files");
    EXPECT_EQ(sessions[0]["actionCount"], 2);
    EXPECT_EQ(sessions[0]["revertedCount"], 0);
    const std::string session = sessions[0]["id"];

    EXPECT_EQ(run("undo_session", fmt::format(R"({{"id":"{}"}})", session)),
              R"(ok {"restored":2,"failed":[],"review":2,"cleanup":0,"untouched":0})");
    expect_all_back();
    // The folders the approval made went with the undo.
    EXPECT_FALSE(fs::exists(home() / "Documents" / "Kept by hand"));
    EXPECT_EQ(answer("list_sessions", "{}")[0]["revertedCount"], 2);

    // Every reaction was written down, and the undo of a batch is not a
    // rejection of its destinations. Approving files for two folders at
    // once teaches nothing; the correction was the user's own choice.
    EXPECT_THAT(column("SELECT kind FROM feedback WHERE proposal_id = ?1 ORDER BY id", approved_id),
                ElementsAre("undo"));
    EXPECT_THAT(column("SELECT kind FROM feedback WHERE proposal_id = ?1 ORDER BY id", corrected_id),
                ElementsAre("correct_away", "correct", "undo"));
    // Back at their places the files are planned again, and held back as
    // just undone rather than moved by themselves.
    for (const OrderedJson* proposal : {&approved, &corrected}) {
        const std::string src = (*proposal)["src"];
        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE src = ?1 AND status = 'undone'", src), 1) << src;
        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE src = ?1 AND status = 'pending'", src), 1) << src;
    }
}

}  // namespace
}  // namespace vantoli
