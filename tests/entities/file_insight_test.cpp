/*
 * Runs the version-key function over a table of names, then drives the file_insight command
 * through a fixture with a database and real files. The command tests store rows with stored(),
 * make a proposal for one of them, pass its id as JSON and check the answer. The proposal must
 * come first, since its id is the command's only argument here. An id without a proposal yields an
 * error instead of an answer.
 */
#include "entity_commands/file_insight.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/command_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::write_file;

TEST(VersionKey, TrailingVersionMarksAndCaseDoNotMatterButTheExtensionDoes) {
    struct Case {
        const char* name;
        const char* key;
    };
    // "plan-version 1.2_draft (3).txt" sheds three marks in a row and becomes "plan.txt", while
    // "v2.pdf" is nothing but a mark and keeps it. The dot before the extension is written even
    // when there is none, so "README" gives "readme." and ".." gives "...".
    const Case cases[] = {
        {"Contract v2.pdf", "contract.pdf"},
        {"contract_final.PDF", "contract.pdf"},
        {"Contract (1).pdf", "contract.pdf"},
        {"Report_final.docx", "report.docx"},
        {"Report v3.DOCX", "report.docx"},
        {"plan-version 1.2_draft (3).txt", "plan.txt"},
        {"Report.pdf", "report.pdf"},
        {"notes.txt", "notes.txt"},
        {"notes.md", "notes.md"},
        {"v2.pdf", "v2.pdf"},
        {"README", "readme."},
        {".bashrc", ".bashrc."},
        {"..", "..."},
        {"archive.tar.gz", "archive.tar.gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(version_key(c.name), c.key) << c.name;
}

class FileInsightTest : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_file_insight_commands(table); }

    // A stored file that exists on disk.
    fs::path stored(const fs::path& path, int64_t modified, std::optional<std::string> project,
                    std::optional<std::string> hash, const std::string& text = "") {
        // Four bytes, the size the row below records.
        write_file(path, "data");
        // Extension and kind are pdf whatever the path says, so budget.xlsx is stored as a pdf
        // too. Empty text is stored as NULL.
        EXPECT_TRUE(
            db().execute("INSERT INTO files (path, name, ext, kind, category, project, size, modified, hash, "
                         "text, seen_at) VALUES (?1, ?2, 'pdf', 'pdf', 'Contract', ?3, 4, ?4, ?5, ?6, 1)",
                         path, path.filename().native(), project, modified, hash,
                         text.empty() ? std::optional<std::string>() : std::optional<std::string>(text)));
        return path;
    }

    void feedback(const std::string& kind, const std::string& key, const std::string& dest, int times = 1) {
        // ASSERT_TRUE returns from this helper alone, so the calling test runs on after a failed
        // insert.
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(
                db().execute("INSERT INTO feedback (kind, key, dest, at) VALUES (?1, ?2, ?3, 1)", kind, key, dest));
    }

    // Flattens each entry to "name: relation", so one ElementsAre checks order, names and wording
    // together.
    std::vector<std::string> related(const OrderedJson& insight) {
        std::vector<std::string> out;
        for (const auto& r : insight["related"])
            out.push_back(r["name"].get<std::string>() + ": " + r["relation"].get<std::string>());
        return out;
    }
};

TEST_F(FileInsightTest, RelatesVersionsByHashAndFilesOfTheSameProjectNewestFirst) {
    const fs::path source = stored(downloads() / "Contract v2.pdf", 100, "Apollo", "h1");
    const Proposal p = stored_proposal(source, home() / "Documents" / "Contracts");
    stored(home() / "a" / "Contract.pdf", 90, std::nullopt, "h1");
    stored(home() / "b" / "contract_final.pdf", 80, "Apollo", "h2");
    stored(home() / "c" / "Contract (1).pdf", 70, "Apollo", std::nullopt);
    stored(home() / "d" / "budget.xlsx", 60, "Apollo", "h3");
    // Shares h1 with the source but neither name nor project, and is absent from the answer: an
    // equal hash alone does not relate two files.
    stored(home() / "e" / "other.pdf", 50, "Zeus", "h1");
    stored(home() / "f" / "nothing.pdf", 40, std::nullopt, std::nullopt);
    // Gone from disk: never related.
    stored(home() / "g" / "Contract final.pdf", 95, "Apollo", "h1");
    // The file goes but its row stays. With modified 95 it would head the list if the disk were
    // not consulted.
    fs::remove(home() / "g" / "Contract final.pdf");

    const OrderedJson insight = answer("file_insight", fmt::format(R"({{"id": "{}"}})", p.id));
    EXPECT_THAT(related(insight), ElementsAre("Contract.pdf: Same indexed content hash",
                                              "contract_final.pdf: Different content — possible version",
                                              "Contract (1).pdf: Possible version — compare before choosing",
                                              "budget.xlsx: Same project"));
    EXPECT_EQ(insight["question"], QUESTION_CONFIRM);
    std::vector<std::string> keys;
    for (const auto& [key, value] : insight.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("question", "destinations", "related", "references", "corrections", "dismissals",
                                  "undos", "automationHeld"));
}

TEST_F(FileInsightTest, OnlyTheEightNewestRelatedFilesAreListed) {
    const fs::path source = stored(downloads() / "Report.pdf", 1000, "Apollo", "h");
    const Proposal p = stored_proposal(source, home() / "Documents");
    // Modified times run from 0 to 9, so the newest eight are 9 down to 2, and 1 and 0 drop out.
    // The source, at 1000, is not listed as related to itself.
    for (int i = 0; i < 10; ++i) stored(home() / fmt::format("n{}.pdf", i), i, "Apollo", "x");
    const OrderedJson insight = answer("file_insight", fmt::format(R"({{"id": "{}"}})", p.id));
    std::vector<int64_t> times;
    for (const auto& r : insight["related"]) times.push_back(r["modified"].get<int64_t>());
    EXPECT_THAT(times, ElementsAre(9, 8, 7, 6, 5, 4, 3, 2));
}

TEST_F(FileInsightTest, CountsFeedbackForTheExactPairAndHidesReferencesInPrivacyMode) {
    const fs::path dest = home() / "Documents" / "Invoices";
    const fs::path source = stored(downloads() / "inv.pdf", 10, std::nullopt, std::nullopt);
    const Proposal p = stored_proposal(source, dest);
    stored(home() / "notes" / "links.txt", 5, std::nullopt, std::nullopt, "see " + source.string() + " for it");
    // A row counts only if both its key and its destination match the proposal. The two batches of
    // five rejects below each differ in one of them, so dismissals stay at 1 rather than 11.
    feedback("correct_away", p.pref_key, dest.string(), 2);
    feedback("reject", p.pref_key, dest.string(), 1);
    feedback("undo_one", p.pref_key, dest.string(), 3);
    feedback("reject", p.pref_key, (home() / "Elsewhere").string(), 5);
    feedback("reject", "other", dest.string(), 5);

    const std::string args = fmt::format(R"({{"id": "{}"}})", p.id);
    OrderedJson insight = answer("file_insight", args);
    EXPECT_EQ(insight["corrections"], 2);
    EXPECT_EQ(insight["dismissals"], 1);
    EXPECT_EQ(insight["undos"], 3);
    EXPECT_EQ(insight["references"].dump(), OrderedJson::array({(home() / "notes" / "links.txt").string()}).dump());
    EXPECT_EQ(insight["automationHeld"], true);

    // Proposal and rows are those of the first call, so the setting alone accounts for the emptied
    // references.
    state().lock_settings()->privacy_mode = true;
    insight = answer("file_insight", args);
    EXPECT_THAT(insight["references"], IsEmpty());
}

TEST_F(FileInsightTest, AnUnknownProposalIsGone) {
    EXPECT_EQ(run("file_insight", R"({"id": "nobody"})"), "error " + std::string(SUGGESTION_GONE));
}

}  // namespace
}  // namespace vantoli
