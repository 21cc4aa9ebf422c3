// A pass over the watched folders that meets nothing changed since the last
// one answers at once with that one's report, and any change of what a pass
// reads (a file, the store, a folder a plan looked at, a setting, whether it
// may apply) makes the next pass go through the files again.
#include "engine/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/settings.h"
#include "engine/engine_state.h"
#include "engine/pass_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_file;
using testing::write_settled_file;

class Ledgers : public PassTest {
protected:
    // A pass, and whether it was answered at once.
    struct Outcome {
        PassStats stats;
        bool at_once = false;
    };
    Outcome pass_once(AutoApply automatic = AutoApply::Never) {
        const uint64_t before = engine().nothing_dirty_passes;
        auto stats = pass(automatic);
        EXPECT_TRUE(stats) << stats.error().full();
        return {stats.value_or(PassStats{}), engine().nothing_dirty_passes != before};
    }

    // Passes until one is kept for the next: the home quiet, one pass that
    // goes through the files, and the next answered at once.
    void settle() {
        let_settle();
        const Outcome full = pass_once();
        const Outcome next = pass_once();
        ASSERT_TRUE(next.at_once);
        EXPECT_EQ(next.stats, full.stats);
    }
};

TEST_F(Ledgers, AnUnchangedHomeIsAnsweredAtOnceUntilAnythingAPassReadsChanges) {
    const fs::path invoice = write_settled_file(downloads() / "Invoice 2024-03 Acme.pdf", "%PDF-1.4 invoice from Acme",
                                                std::chrono::hours(100));
    write_settled_file(downloads() / "notes.txt", "meeting notes", std::chrono::hours(100));
    write_settled_file(downloads() / "a.pdf", "same bytes in two files", std::chrono::hours(100));
    write_settled_file(downloads() / "a copy.pdf", "same bytes in two files", std::chrono::hours(50));
    write_file(downloads() / "Project" / "package.json", "{}");
    // A linked work tree: its history lies in the repository its ".git" names.
    const fs::path work_tree_git = home() / "code/app/.git/worktrees/tree";
    for (const char* file : {"HEAD", "index", "commondir", "logs/HEAD"}) write_file(work_tree_git / file, "x\n");
    write_file(downloads() / "Tree" / "package.json", "{}");
    write_file(downloads() / "Tree" / ".git", "gitdir: " + work_tree_git.native() + "\n");
    ASSERT_TRUE(pass(AutoApply::Never));
    settle();

    // The time of the last scan, which no pass reads, is stored without
    // unsettling it.
    ASSERT_TRUE(keep_ledger_across(engine(), db(), [&] {
        settings().last_scan = now();
        return save_settings_row(db(), settings());
    }));
    EXPECT_TRUE(pass_once().at_once);

    const auto dest_of = [&](const fs::path& file) {
        const auto proposal = proposal_for(file);
        return proposal ? proposal->dest_dir : std::string("none");
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        // Whether the pass after the change did what the change asks for.
        std::function<bool()> seen;
        AutoApply automatic = AutoApply::Never;
    };
    std::string dest_before;
    const Case cases[] = {
        {"a new file", [&] { write_settled_file(downloads() / "Invoice 2024-04 Acme.pdf", "%PDF-1.4 April"); },
         [&] { return proposal_for(downloads() / "Invoice 2024-04 Acme.pdf").has_value(); }},
        {"a file written again",
         [&] { write_settled_file(downloads() / "notes.txt", "meeting notes, longer now", std::chrono::hours(90)); },
         [&] {
             return count("SELECT size FROM files WHERE path = ?1", (downloads() / "notes.txt").native()) ==
                    int64_t(std::string("meeting notes, longer now").size());
         }},
        {"a file gone", [&] { fs::remove(downloads() / "a copy.pdf"); },
         [&] {
             return count("SELECT COUNT(*) FROM proposals WHERE src = ?1 AND status = 'pending'",
                          (downloads() / "a copy.pdf").native()) == 0;
         }},
        {"a folder made by hand where a plan looked",
         [&] {
             dest_before = dest_of(invoice);
             fs::create_directories(home() / "Documents" / "Finance" / "Invoices");
         },
         [&] { return dest_of(invoice) != dest_before; }},
        {"a setting",
         [&] {
             dest_before = dest_of(invoice);
             settings().date_layout = DateLayout::YearMonth;
         },
         [&] { return dest_of(invoice) != dest_before; }},
        {"a rule written to the store",
         [&] {
             dest_before = dest_of(invoice);
             exec(
                 "INSERT INTO rules (text, keyword, dest, created_at) VALUES ('Acme goes to Clients', 'acme', "
                 "'Clients/Acme', 0)");
         },
         [&] { return dest_of(invoice) == (home() / "Clients" / "Acme").native(); }},
        {"a commit in the repository of a linked work tree",
         [&] { write_file(work_tree_git / "logs/HEAD", "x\ncommit\n"); }, [] { return true; }},
        {"a pass that may apply what it is sure of", [] {}, [] { return true; }, AutoApply::Allowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const Outcome after = pass_once(c.automatic);
        EXPECT_FALSE(after.at_once);
        EXPECT_TRUE(c.seen());
        if (c.automatic != AutoApply::Never) continue;
        settle();
    }
}

// A folder left where it is because it was used lately is moved once it has
// been quiet long enough: the pass kept for the next one knows that moment,
// counted from the folder's last change (made just now here, though its files
// were last written nearly a day ago), and the answer at once ends there.
TEST_F(Ledgers, AFolderUsedLatelyIsAnsweredAtOnceOnlyUntilItHasBeenQuietLongEnough) {
    settings().folder_quiet_days = 1;
    const fs::path trip = downloads() / "Trip";
    const int64_t before = unix_now();
    for (const char* name : {"beach.jpg", "hotel.jpg", "dinner.jpg"})
        write_settled_file(trip / name, std::string("not really a photo of ") + name,
                           std::chrono::hours(24) - std::chrono::seconds(12));
    const int64_t filled = unix_now();
    ASSERT_TRUE(pass(AutoApply::Never));
    settle();
    ASSERT_FALSE(proposal_for(trip));

    const auto ledger = *engine().ledger.lock();
    ASSERT_TRUE(ledger);
    EXPECT_GE(ledger->looked_at.stands_until, before + 86'400);
    EXPECT_LE(ledger->looked_at.stands_until, filled + 1 + 86'400);
    EXPECT_LE(ledger->until, ledger->looked_at.stands_until);
}

// A candidate whose status changed within the seconds before a pass's moment
// may change again without its status showing it: a pass that meets it so is
// not answered for at once and decides it again, and so does the pass after
// one that kept it so, the others standing. Judged at the moment handed in,
// as every stamp is.
TEST_F(Ledgers, ACandidateChangedAMomentBeforeAPassIsDecidedAgain) {
    const std::vector<fs::path> files{write_settled_file(downloads() / "list.txt", "bread, milk"),
                                      write_settled_file(downloads() / "notes.txt", "meeting notes")};
    // A file's latest change in whole seconds, as a stamp is judged.
    const auto changed_at = [](const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        return int64_t{std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec)};
    };
    const int64_t first = std::min(changed_at(files[0]), changed_at(files[1]));
    const WalkResult walk{.candidates = files, .expanded = {}, .sorted_from = {}};
    const PassContext pass_context = context();
    for (int64_t now = first; now <= first + STAMP_SETTLE_SECONDS + 2; ++now) {
        const DiskDigest walked = digest_walk(walk, false, now, fs::path());
        ASSERT_EQ(walked.entries.size(), files.size());
        // The ledger met notes.txt changed a moment before it, or ledger.
        for (const bool kept_recent : {false, true}) {
            SCOPED_TRACE(::testing::Message() << now - first << " s on, kept recent: " << kept_recent);
            Ledger ledger;
            ledger.generation = 1;
            ledger.walked = walked;
            ledger.compared = digest_paths({}, now).digest;
            ledger.until = INT64_MAX;
            std::vector<size_t> again;
            for (size_t i = 0; i < files.size(); ++i) {
                const bool recent_now = changed_at(files[i]) + STAMP_SETTLE_SECONDS >= now;
                EXPECT_EQ(walked.entries[i].recent, recent_now) << files[i].filename();
                const bool recent_before = kept_recent && i == 1;
                ledger.records.push_back(
                    LedgerRecord{.path_print = walked.entries[i].path_print,
                                 .status = walked.entries[i].print(),
                                 .reclaimable_bytes = 0,
                                 .skipped_first = 0,
                                 .category = 0,
                                 .skipped_count = 0,
                                 .flags = uint8_t(RECORD_UNTOUCHED | (recent_before ? RECORD_LEFT_FOR_LATER : 0))});
                if (recent_now || recent_before) again.push_back(i);
            }
            std::ranges::sort(ledger.records, {}, &LedgerRecord::path_print);
            PassStart start;
            start.generation = 1;
            start.now = now;
            EXPECT_EQ(dirty_since(ledger, start, walked, pass_context), std::optional(again));
        }
    }
}

}  // namespace
}  // namespace vantoli
