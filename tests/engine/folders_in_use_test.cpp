// A folder the user is working in stays where it is, through the whole pass
// in balanced mode: one just filled by moving files in or by unpacking with
// old stored times, one still being filled, and one holding a file an undo
// put back. A folder left alone long enough is moved whole as before. A
// folder too big to walk whole is not known to be quiet: it is only offered.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/pass_fixture.h"
#include "engine/settings_commands.h"
#include "engine/undo.h"
#include "understand/folder_understanding.h"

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

// What a walk cut short did not reach may be in use: a change there, or a
// file an undo put back there, is unseen. Such a folder is offered, never
// moved without asking, in any mode, and no reason gives the part counted as
// the whole; the same folders walked whole behave as before. The walk's
// limit is lowered to the entries directly in each folder, so that all of
// its subfolder "more" lies past it.
TEST_F(FoldersInUse, WhatAWalkCutShortDidNotReachKeepsTheFolderWaitingForTheUser) {
    struct Kind {
        const char* name;
        std::vector<std::string> first;  // directly in the folder
        std::vector<std::string> more;   // in its subfolder "more"
        int confidence;                  // of the plan of the folder walked whole
    };
    const Kind kinds[] = {
        {"app", {"package.json", "index.js", "app.js"}, {"a.js", "b.js", "c.js", "d.js"}, 72},
        {"papers", {"1.pdf", "2.pdf", "3.pdf", "4.pdf"}, {"5.pdf", "6.pdf", "7.pdf", "8.pdf", "9.pdf"}, 82},
        {"stuff", {"a.pdf", "b.jpg", "c.mp3", "d.zip"}, {"e.mov", "f.txt", "g.png"}, 60},
    };
    enum class Change { None, First, More };
    const std::pair<OrganizeMode, uint8_t> modes[] = {
        {OrganizeMode::Balanced, auto_threshold_for(OrganizeMode::Balanced)},
        {OrganizeMode::Automatic, auto_threshold_for(OrganizeMode::Automatic)},
    };
    // The files are ten days old by this clock; a change is a minute old.
    const int64_t clock = now() + 10 * testing::DAY_SECONDS;
    const auto minute_ago = std::chrono::seconds(-(10 * testing::DAY_SECONDS - 60));

    for (const auto& [mode, threshold] : modes) {
        SCOPED_TRACE(std::string(to_text(mode)));
        settings().mode = mode;
        settings().auto_threshold = threshold;
        struct Case {
            fs::path folder;
            const Kind* kind;
            Change change;
            bool put_back;
            bool cut;
            size_t limit;
        };
        std::vector<Case> cases;
        std::vector<Analysed> analyses;
        PassLookups lookups;
        for (const Kind& kind : kinds)
            for (const Change change : {Change::None, Change::First, Change::More})
                for (const bool put_back : {false, true})
                    for (const bool cut : {false, true}) {
                        const fs::path folder = downloads() / fmt::format("{} {} c{} p{} w{}", to_text(mode), kind.name,
                                                                          int(change), int(put_back), int(!cut));
                        for (const std::string& name : kind.first) write_file(folder / name, "first " + name);
                        for (const std::string& name : kind.more) write_file(folder / "more" / name, "more " + name);
                        if (change == Change::First) testing::set_age(folder / kind.first.back(), minute_ago);
                        if (change == Change::More) testing::set_age(folder / "more" / kind.more.back(), minute_ago);
                        if (put_back)
                            lookups.put_back_files.insert(
                                PutBackFile::of(*regular_file_identity(folder / "more" / kind.more.front())));
                        const size_t limit = cut ? kind.first.size() + 1 : FOLDER_WALK_MAX_ENTRIES;
                        cases.push_back({folder, &kind, change, put_back, cut, limit});
                    }
        PassContext walked = context();
        walked.now = clock;
        for (const Case& c : cases) {
            std::vector<FileIdentity> held;
            const FolderStats stats = walk_folder(c.folder, home(), &held, c.limit);
            ASSERT_EQ(stats.cut_short, c.cut) << c.folder;
            Analysed analysis = analysed(c.folder, LeaveReason{}, FileKind::Folder);
            analysis.facts.ext.clear();
            analysis.facts.stem = analysis.facts.name;
            analysis.facts.size = stats.bytes;
            Reads reads(walked.now);
            analysis.outcome = understand_folder(analysis.facts, stats, walked, reads);
            analysis.held_files = std::move(held);
            analyses.push_back(std::move(analysis));
        }
        ASSERT_TRUE(record(analyses, AutoApply::Allowed, lookups));

        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.folder.filename().native());
            const PlanOutcome& outcome = analyses[i].outcome;
            const auto offered = proposal_for(c.folder);
            // A change the walk saw: in use, left where it is.
            if (c.change == Change::First || (c.change == Change::More && !c.cut)) {
                ASSERT_NE(leave_reason_of(outcome), nullptr);
                EXPECT_EQ(leave_reason_of(outcome)->text, "Used in the last 2 days — left where it is");
                EXPECT_FALSE(offered);
                EXPECT_TRUE(fs::exists(c.folder));
                continue;
            }
            ASSERT_NE(plan_of(outcome), nullptr) << leave_reason_of(outcome)->text;
            ASSERT_TRUE(offered);
            const bool moves = !c.cut && !c.put_back && c.kind->confidence >= threshold;
            EXPECT_EQ(offered->status, moves ? PROPOSAL_DONE : PROPOSAL_PENDING);
            EXPECT_EQ(fs::exists(c.folder), !moves);
            if (!c.cut) {
                EXPECT_EQ(offered->confidence, c.kind->confidence);
                continue;
            }
            EXPECT_LE(offered->confidence, c.kind->confidence);
            EXPECT_EQ(offered->reasons.front(),
                      fmt::format("More than {} files and folders — too many to check, so it waits for you", c.limit));
            // The files counted are no count of the folder.
            for (const std::string& reason : offered->reasons) EXPECT_EQ(reason.find(" files,"), std::string::npos);
        }
    }
}

// The folders of the report: a project whose packages alone pass the walk's
// limit, edited a minute ago somewhere the walk may not reach, and a folder
// of that many documents; with no quiet time even, in automatic mode, each
// stays where it is.
TEST_F(FoldersInUse, AFolderPastTheWalksLimitIsNeverMovedWithoutAsking) {
    settings().mode = OrganizeMode::Automatic;
    settings().auto_threshold = auto_threshold_for(OrganizeMode::Automatic);
    settings().folder_quiet_days = 0;
    const fs::path project = downloads() / "storefront";
    const fs::path papers = downloads() / "scanned papers";
    write_file(project / "package.json", R"({"name": "storefront"})");
    write_file(project / "src/app.js", "export const app = 1;\n");
    fs::create_directories(project / "node_modules");
    fs::create_directories(papers);
    for (size_t i = 0; i <= FOLDER_WALK_MAX_ENTRIES; ++i) {
        write_file(project / "node_modules" / fmt::format("m{}.js", i), "");
        write_file(papers / fmt::format("scan {}.pdf", i), "");
    }

    ASSERT_TRUE(pass(AutoApply::Allowed));
    for (const fs::path& folder : {project, papers}) {
        SCOPED_TRACE(folder.filename().native());
        EXPECT_TRUE(fs::exists(folder));
        const auto offered = proposal_for(folder);
        ASSERT_TRUE(offered);
        EXPECT_EQ(offered->status, PROPOSAL_PENDING);
        EXPECT_EQ(offered->reasons.front(),
                  "More than 20,000 files and folders — too many to check, so it waits for you");
    }
    EXPECT_FALSE(fs::exists(home() / "Documents" / papers.filename()));
}

}  // namespace
}  // namespace vantoli
