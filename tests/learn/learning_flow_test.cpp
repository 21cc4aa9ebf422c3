// What the user teaches changes later passes: a correction is proposed again
// for similar files, a confirmed destination is applied without asking until
// the user turns it down again, a rule sentence moves what it names (and
// never through a link out of the home folder), a never-move key leaves files
// where they are, a habit moves them without asking, a folder choice runs a
// pass over that folder alone, and patterns appear once enough different
// files went to one place; what a placed statement or payslip teaches holds
// for its own sender's documents, or, when no sender was found, for the
// documents whose sender is not found either; approving files of one kind
// together teaches, whatever year folders they go to, while one press for
// everything waiting does not. Real passes of the engine, wired as the
// program wires them, over a temporary home.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include "base/paths.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/undo.h"
#include "learn/folder_choices.h"
#include "learn/learn_fixture.h"
#include "learn/preferences.h"
#include "learn_commands/learning_engine.h"
#include "platform/user_dirs.h"
#include "understand/facts_image_bytes.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The key the learner files these reports under. Keys seen in these tests have a kind before the
// bar and a sender after it, such as "payslip|brightmoor looms ltd"; a report made by download()
// names no sender, so nothing follows the bar. The first test asserts this value before anything
// else builds on it.
constexpr const char* REPORT_KEY = "report|";
// Starts with the eight-byte PNG signature, followed by plain text instead of image data. Tests
// that write several of these append a number, so that the files differ in content and are not
// taken for copies.
constexpr std::string_view PNG_BYTES = "\x89PNG\r\n\x1a\nnot really pixels";

// The shared ground of the flow tests. A test usually writes files with download(), runs pass(),
// reads the outcome with pending() and then acts on the ids it found. Proposals are stored by the
// pass, so a file written after the last pass has none yet, and pending() fails the test for it.
class LearningFlow : public testing::LearnCommands {
protected:
    void SetUp() override {
        LearnCommands::SetUp();
        // The base fixture has to be set up first, because starting the engine and making folders
        // rely on the state and temporary home it provides.
        start(learning_engine());
        for (const char* folder : {"Downloads", "Work/Reports", "Clients/Acme"})
            fs::create_directories(home() / folder);
        // The settings stay locked until this handle goes out of scope at the end of SetUp. Tests
        // that change settings later do it in a block or a single statement, so that the lock is
        // gone before pass() reads them.
        auto settings = m_state->lock_settings();
        settings->watched = {home() / "Downloads"};
        settings->onboarded = true;
    }

    fs::path reports() const { return home() / "Work/Reports"; }

    // A file that finished arriving an hour ago. Its text names it, so no
    // two files are copies of each other.
    fs::path download(const std::string& name, const std::string& folder = "Downloads",
                      const std::string& more_text = "") {
        const fs::path path = home() / folder / name;
        // The file's name is repeated in its text, so a word in the name can also be found by
        // reading the contents. A test that wants a word in the text alone passes it as more_text
        // and leaves it out of the name.
        return testing::write_settled_file(path, "Figures and findings of " + name + ". " + more_text + "\n",
                                           std::chrono::hours(1));
    }

    // A pass over the watched folders, as a scan runs it.
    PassStats pass(AutoApply apply) {
        // Read again on each call, so a test can change the watched folders or the threshold
        // between two passes and the next pass sees it. The copy is taken before the database is
        // locked.
        const Settings settings = current_settings(*m_state);
        auto db = m_state->lock_db();
        auto stats =
            organize_pass(*db, m_state->folder_cache(), *engine_state(*m_state), settings, home(), std::nullopt, apply);
        // The error is streamed, and so evaluated, only when the check fails, which is when there
        // is one to read. The failure is not fatal: the caller goes on with empty stats, and the
        // message recorded here is the one that explains the comparisons failing after it.
        EXPECT_TRUE(stats) << stats.error().full();
        return stats ? *stats : PassStats{};
    }

    // Lists what waits for the user across the whole program, not just for one test step:
    // proposals left over from earlier rounds of a loop are in it too. Callers therefore pick by
    // name, kind or path.
    std::vector<Proposal> pending_all() {
        auto listed = list_proposals(*m_state, "all");
        EXPECT_TRUE(listed) << listed.error().full();
        return listed ? *listed : std::vector<Proposal>{};
    }

    // The pending proposal of a file.
    Proposal pending(const std::string& name) {
        // The first match wins, so a test must not have two pending files of the same name. On no
        // match the test is marked failed but continues with an empty proposal, whose empty id and
        // folder then make later checks fail as well.
        for (const Proposal& proposal : pending_all())
            if (proposal.name == name) return proposal;
        ADD_FAILURE() << "no pending proposal for " << name;
        return {};
    }

    // The names directly inside a folder, sorted; none when it is not there.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        // With an error code the iterator reports a missing folder by ending at once instead of
        // throwing, which gives the empty list. Sorting is needed because the order of directory
        // entries is unspecified and callers compare with ElementsAre.
        std::error_code error;
        for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
            names.push_back(it->path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    // Approves the ids in one single call, which matters to the learner: one call with files of
    // several kinds for several folders is treated differently from one call per file. A failed
    // ASSERT here leaves this helper, not the test that called it.
    void approve_all(const std::vector<std::string>& ids) {
        auto applied = approve(*m_state, ids, std::nullopt);
        ASSERT_TRUE(applied) << applied.error().full();
        EXPECT_EQ(applied->done, ids.size());
    }
};

// One story in nine numbered reports, where each stage depends on what the earlier ones taught:
// correction, pattern, confirmation, dismissals, second confirmation, release, and a new
// correction. Stages can't be reordered or dropped without changing the counts that later ones
// expect.
TEST_F(LearningFlow, ACorrectionIsProposedAgainAndAConfirmationAppliesItUntilTheUserTurnsItDown) {
    SCOPED_TRACE("a correction");
    download("Quarterly report 1.txt");
    pass(AutoApply::Never);
    const Proposal first = pending("Quarterly report 1.txt");
    ASSERT_EQ(first.pref_key, REPORT_KEY);
    // The plan must differ from the folder the user is about to choose. If reports went to
    // Work/Reports anyway, the proposals after the correction would prove nothing about learning.
    ASSERT_NE(first.dest_dir, reports().string());
    ASSERT_TRUE(correct(*m_state, first.id, "~/Work/Reports", std::nullopt));

    download("Quarterly report 2.txt");
    // The pass may apply by itself here, so zero shows that a folder learned from one correction
    // is held back for the user. With AutoApply::Never the zero would say nothing.
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    const Proposal second = pending("Quarterly report 2.txt");
    EXPECT_EQ(second.dest_dir, reports().string());
    EXPECT_THAT(second.reasons.front(), StartsWith("You chose this folder for a similar file"));

    SCOPED_TRACE("approvals make a pattern, but nothing moves by itself yet");
    // The pass planned the corrected file again, to where it was corrected.
    const Proposal replanned = pending("Quarterly report 1.txt");
    EXPECT_EQ(replanned.dest_dir, reports().string());
    // Two different files are now approved for this folder, one short of the three that a pattern
    // needs. Report 3 is planned there below, yet no pattern is listed.
    approve_all({replanned.id, second.id});
    download("Quarterly report 3.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    const Proposal third = pending("Quarterly report 3.txt");
    EXPECT_EQ(third.dest_dir, reports().string());
    EXPECT_EQ(ok("patterns"), OrderedJson::array()) << "two files are no pattern";
    // Confirming directly is held to the same minimum as the list of patterns, so the refusal at
    // two approvals and the pattern at three test both sides of one limit.
    EXPECT_EQ(call("confirm_destination", {{"key", REPORT_KEY}, {"dest", reports().string()}}).error,
              "Review at least three different files for this destination first.");
    approve_all({third.id});
    EXPECT_EQ(ok("patterns"),
              OrderedJson::array({OrderedJson{
                  {"key", REPORT_KEY},
                  {"dest", reports().string()},
                  {"approvals", 3},
                  {"examples", {"Quarterly report 1.txt", "Quarterly report 2.txt", "Quarterly report 3.txt"}}}}));

    SCOPED_TRACE("confirmed: the next one moves without asking");
    ok("confirm_destination", {{"key", REPORT_KEY}, {"dest", reports().string()}});
    // Once confirmed, the destination leaves the list: patterns are offers still waiting for an
    // answer. A test that needs to see a pattern has to read it before confirming.
    EXPECT_EQ(ok("patterns"), OrderedJson::array());
    download("Quarterly report 4.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 4.txt"));

    SCOPED_TRACE("turned down twice after the confirmation: asking again");
    download("Quarterly report 5.txt");
    download("Quarterly report 6.txt");
    pass(AutoApply::Never);
    // Both dismissals come after the confirmation, and this is the count of 2 that the reason for
    // report 7 states. The folder is still the one proposed; what the dismissals take away is
    // moving without asking.
    ASSERT_TRUE(ignore(*m_state, {pending("Quarterly report 5.txt").id, pending("Quarterly report 6.txt").id}));
    download("Quarterly report 7.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    const Proposal held = pending("Quarterly report 7.txt");
    EXPECT_EQ(held.dest_dir, reports().string());
    EXPECT_EQ(held.reasons.front(), "You turned down this destination 2 times — asking instead");

    SCOPED_TRACE("confirmed again: the dismissals before it stop counting");
    ok("confirm_destination", {{"key", REPORT_KEY}, {"dest", reports().string()}});
    // Just one file moves, although three reports lie in Downloads: report 7 was pending and is
    // planned again, while 5 and 6 are still ignored and stay out until forget_ignored releases
    // them.
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 7.txt"));

    SCOPED_TRACE("the ignored files are looked at again once released");
    // The command answers with the number of files released, here reports 5 and 6. The next pass
    // then moves those same two under the renewed confirmation.
    EXPECT_EQ(ok("forget_ignored"), 2);
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 2u);
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 5.txt"));
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 6.txt"));

    SCOPED_TRACE("a correction of the key takes the confirmation back");
    download("Quarterly report 8.txt");
    pass(AutoApply::Never);
    ASSERT_TRUE(correct(*m_state, pending("Quarterly report 8.txt").id, "~/Work/Old reports", std::nullopt));
    // The correction went to another folder than the confirmed one, and it withdraws the
    // confirmation of Work/Reports as well, so no preference is left confirmed.
    for (const OrderedJson& preference : ok("preferences")) EXPECT_EQ(preference["confirmed"], false);
    download("Quarterly report 9.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    // One correction to "Old reports" doesn't outweigh what was learned for Work/Reports before
    // it. Report 9 is still planned there, but now waits for the user, as the zero above shows.
    EXPECT_EQ(pending("Quarterly report 9.txt").dest_dir, reports().string());
}

// A folder the user puts files of a kind into is learned for the next file
// of that kind, offered as a pattern and taken as a destination rule,
// whatever its name and however hidden (~/.ssh, ~/.config/app, a dot folder
// deep inside another). Only the program's own data folder (wherever
// XDG_DATA_HOME puts it) and the demo's sandbox in it take no file and
// teach nothing.
TEST_F(LearningFlow, AFolderTheUserPicksIsLearnedHiddenOrNotButTheDataFolderNever) {
    // The folder is given as a function because data_dir() depends on XDG_DATA_HOME. It must be
    // worked out inside the loop, after the row's variable is set; a path computed while the table
    // is built would name the ordinary data folder in the last row too.
    struct Case {
        const char* what;
        std::optional<std::string> data_home;  // XDG_DATA_HOME below the home folder, when set
        std::function<fs::path()> folder;
        bool learned;
    };
    const std::vector<Case> cases{
        {"~/.ssh", std::nullopt, [&] { return home() / ".ssh"; }, true},
        {"a folder inside ~/.ssh", std::nullopt, [&] { return home() / ".ssh/work"; }, true},
        {"a tool's folder in ~/.config", std::nullopt, [&] { return home() / ".config/ledgerly"; }, true},
        {"a dot folder deep in an ordinary one", std::nullopt, [&] { return home() / "Archive/.old/2023"; }, true},
        {"an ordinary folder", std::nullopt, [&] { return home() / "Papers/Quarterly"; }, true},
        {"the data folder", std::nullopt, [] { return data_dir(); }, false},
        {"a folder in the data folder", std::nullopt, [] { return data_dir() / "notes"; }, false},
        {"the demo's sandbox", std::nullopt, [] { return data_dir() / "demo-sandbox/Documents"; }, false},
        {"a folder in a data folder no dot hides", "Program Data", [] { return data_dir() / "notes"; }, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before c.folder() is called, since that call reads the variable through
        // data_dir(). The row's value is removed at the end of the round, so that it doesn't reach
        // the next row.
        if (c.data_home) setenv("XDG_DATA_HOME", (home() / *c.data_home).c_str(), 1);
        const fs::path folder = c.folder();
        std::vector<std::string> approved;
        for (int i = 0; i < 3; ++i) {
            // The round is part of the name, so files of one row can't be mistaken for those of
            // another, even though refused rows leave their files behind in Downloads.
            const std::string name = fmt::format("Quarterly report {}-{}.txt", round, i);
            download(name);
            pass(AutoApply::Never);
            // Each of the three files is corrected explicitly, also when the learned folder was
            // proposed for it already. That makes three choices of the user for three different
            // files, which the count in the offered reason relies on.
            auto corrected = correct(*m_state, pending(name).id, folder.native(), std::nullopt);
            if (!c.learned) {
                // For the data folder the correction itself is refused, each time. The loop moves
                // on with nothing in `approved`, and the checks after it make sure that the three
                // refused attempts left no trace in what was learned.
                ASSERT_FALSE(corrected) << "no file is put into the data folder";
                EXPECT_THAT(corrected.error().full(), StartsWith("Vantoli doesn't organize its own data folder"));
                continue;
            }
            ASSERT_TRUE(corrected) << corrected.error().full();
            EXPECT_EQ(corrected->dest_dir, folder.native()) << "the correction is obeyed for its file";
            approved.push_back(corrected->id);
        }
        if (c.learned) {
            approve_all(approved);
            EXPECT_TRUE(fs::exists(folder / fmt::format("Quarterly report {}-0.txt", round)));
        } else {
            EXPECT_FALSE(fs::exists(folder / fmt::format("Quarterly report {}-0.txt", round)));
            // Made by hand, it is still no destination to confirm.
            fs::create_directories(folder);
        }

        const std::string next = fmt::format("Quarterly report {}-next.txt", round);
        download(next);
        pass(AutoApply::Never);
        const Proposal offered = pending(next);
        bool in_preferences = false;
        for (const OrderedJson& preference : ok("preferences"))
            in_preferences = in_preferences || preference["dest"] == folder.native();
        // Read before the call to confirm_destination below, because confirming takes a pattern
        // off the list. In the other order the learned rows would find it empty.
        const OrderedJson patterns = ok("patterns");
        // Uses call() and not ok(), since the rows for the data folder expect an error here. The
        // outcome is kept and judged in the branches below.
        const auto confirmed = call("confirm_destination", {{"key", REPORT_KEY}, {"dest", folder.native()}});
        if (c.learned) {
            EXPECT_EQ(offered.dest_dir, folder.native());
            // Three corrections give three times. The approvals that carried those same proposals
            // out add nothing, otherwise the reason would speak of six.
            EXPECT_EQ(offered.reasons.front(), "You filed similar files here 3 times");
            EXPECT_GE(offered.confidence, 97);
            ASSERT_EQ(patterns.size(), 1u);
            EXPECT_EQ(patterns[0]["dest"], folder.native());
            EXPECT_TRUE(in_preferences);
            EXPECT_TRUE(confirmed.ok) << confirmed.error;
        } else {
            EXPECT_NE(offered.dest_dir, folder.native());
            EXPECT_THAT(offered.reasons.front(), Not(StartsWith("You filed similar files here")));
            EXPECT_THAT(offered.reasons.front(), Not(StartsWith("You chose this folder for a similar file")));
            EXPECT_EQ(patterns, OrderedJson::array());
            EXPECT_FALSE(in_preferences);
            EXPECT_THAT(confirmed.error, StartsWith("Vantoli doesn't organize its own data folder"));
        }

        // Clears the round away: the offer is dismissed and the learning reset, so the next row
        // starts with no preference or pattern for the report key, which all rows share.
        ASSERT_TRUE(ignore(*m_state, {offered.id}));
        ok("reset_learning");
        unsetenv("XDG_DATA_HOME");
        ++round;
    }
}

// Correcting a file into the folder it lies in and approving ("keep it
// here") carries the choice out: the file is done where it is, nothing fails
// and nothing waits to be undone, and the next pass leaves it and the next
// file of its kind in that folder alone, however the folder was typed.
TEST_F(LearningFlow, KeepingAFileWhereItLiesIsCarriedOutAndLearned) {
    // The second row keeps a file on the Desktop, so that folder has to exist and be watched, or
    // the pass would not look at the file at all.
    fs::create_directories(home() / "Desktop");
    {
        auto settings = m_state->lock_settings();
        settings->watched = {home() / "Downloads", home() / "Desktop"};
    }
    // The same wish typed in three ways: with a tilde, with spaces around it and a slash at the
    // end, and as a full path. After tidying, each must equal the folder the file lies in,
    // otherwise approving would try to move the file.
    struct Case {
        std::string folder;
        std::string typed;
    };
    const Case cases[] = {
        {"Downloads", "~/Downloads"},
        {"Desktop", " ~/Desktop/ "},
        {"Downloads", (home() / "Downloads").native()},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string name = fmt::format("Quarterly report {}.txt", round);
        const fs::path file = download(name, c.folder);
        pass(AutoApply::Never);
        const Proposal offered = pending(name);
        // Without this the first plan might already be to stay, and the correction would change
        // nothing.
        ASSERT_NE(offered.dest_dir, file.parent_path().native());
        auto corrected = correct(*m_state, offered.id, c.typed, std::nullopt);
        ASSERT_TRUE(corrected) << corrected.error().full();

        auto approved = approve(*m_state, {offered.id}, std::nullopt);
        ASSERT_TRUE(approved) << approved.error().full();
        // Staying counts as done and not as failed. There is no session id, because no file was
        // moved and a session would offer the user something to undo.
        EXPECT_EQ(approved->done, 1u);
        EXPECT_THAT(approved->failed, IsEmpty());
        EXPECT_EQ(approved->session_id, std::nullopt);
        EXPECT_TRUE(fs::exists(file));

        const fs::path next = download(fmt::format("Quarterly report {}-next.txt", round), c.folder);
        // Automatic moves are allowed, so a wrong plan would show up as a file gone from its
        // folder. The loop below then looks for a mere offer, by source path, for either of the
        // two reports.
        pass(AutoApply::Allowed);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(next));
        for (const Proposal& proposal : pending_all())
            EXPECT_THAT(proposal.src, Not(HasSubstr("Quarterly report"))) << "offered again: " << proposal.dest_dir;

        // Rows one and three both use Downloads, so the files are taken away and the learning
        // reset before the next round. What a row finds is then due to its own correction.
        fs::remove(file);
        fs::remove(next);
        ok("reset_learning");
        ++round;
    }
}

// Checks that undoing takes back exactly what the approvals taught. Of three approved files, one
// had been corrected first; after the undo that correction is still a choice of the user, while
// the approvals are gone from the counts, patterns and examples.
TEST_F(LearningFlow, AMoveTheUserPutBackNoLongerCountsAsTheirApproval) {
    download("Quarterly report 1.txt");
    pass(AutoApply::Never);
    ASSERT_TRUE(correct(*m_state, pending("Quarterly report 1.txt").id, "~/Work/Reports", std::nullopt));
    download("Quarterly report 2.txt");
    download("Quarterly report 3.txt");
    pass(AutoApply::Never);
    const std::vector<std::string> ids = {pending("Quarterly report 1.txt").id, pending("Quarterly report 2.txt").id,
                                          pending("Quarterly report 3.txt").id};
    // Called directly and not through approve_all(), because the session id in the answer is
    // needed below to undo the three moves together.
    auto approved = approve(*m_state, ids, std::nullopt);
    ASSERT_TRUE(approved && approved->done == 3 && approved->session_id);
    EXPECT_EQ(ok("approval_counts"), (OrderedJson{{REPORT_KEY, 3}}));
    ASSERT_EQ(ok("patterns").size(), 1u);
    EXPECT_EQ(ok("patterns")[0]["approvals"], 3);
    download("Quarterly report 4.txt");
    pass(AutoApply::Never);
    // The correction gave the first file's hit; approving the corrected proposal adds none.
    EXPECT_EQ(pending("Quarterly report 4.txt").reasons.front(), "You filed similar files here 3 times");

    SCOPED_TRACE("put everything back");
    {
        // The block ends the hold on the database before the commands and pass() below need it
        // again; pass() takes the same lock.
        auto db = m_state->lock_db();
        auto undone = undo_session_actions(*db, m_state->folder_cache(), *approved->session_id);
        ASSERT_TRUE(undone && undone->restored == 3);
    }
    EXPECT_EQ(ok("approval_counts"), OrderedJson::object());
    EXPECT_EQ(ok("patterns"), OrderedJson::array());
    // Before the undo there were three hits: one from correcting report 1 and one each from
    // approving reports 2 and 3. Undoing removes the two approvals and leaves one.
    EXPECT_EQ(ok("preferences")[0]["hits"], 1) << "the correction still counts once";
    download("Quarterly report 5.txt");
    pass(AutoApply::Never);
    const Proposal fifth = pending("Quarterly report 5.txt");
    EXPECT_THAT(fifth.reasons.front(), StartsWith("You chose this folder for a similar file"));
    EXPECT_THAT(fifth.reasons, Not(Contains(HasSubstr("You approved"))));
    // The examples are seeded again from the feedback each time the store opens.
    ASSERT_TRUE(open_database(home() / "vantoli.db"));
    // Reopening fills the examples from the stored feedback, so a zero here shows that approvals
    // of moves since undone are left out of that refill too, not just deleted from the table once.
    EXPECT_THAT(column("SELECT COUNT(*) FROM learning_examples"), ElementsAre("0"));
    EXPECT_EQ(ok("patterns"), OrderedJson::array());

    SCOPED_TRACE("one move approved and undone by itself");
    approve_all({fifth.id});
    EXPECT_EQ(ok("approval_counts"), (OrderedJson{{REPORT_KEY, 1}}));
    {
        auto db = m_state->lock_db();
        // Approving gives no action id, so the move is found through the proposal it carried out.
        // A row must be there before its first column is read.
        auto row = db->query("SELECT id FROM actions WHERE proposal_id = ?1", fifth.id);
        ASSERT_TRUE(row && row->step().value_or(false));
        // Undoing one action takes another path through the code than undoing a session, and has
        // to withdraw the approval as well. Both are checked by the same two results, the counts
        // and the examples.
        auto undone = undo_one_action(*db, row->int64(0), UndoScope::OneAction);
        ASSERT_TRUE(undone && undone->restored);
    }
    EXPECT_EQ(ok("approval_counts"), OrderedJson::object());
    EXPECT_THAT(column("SELECT COUNT(*) FROM learning_examples"), ElementsAre("0"));
}

// A habit is the user's own choice: one press accepting Vantoli's plan for
// files of several kinds bound to several folders (the first tidy-up) teaches nothing, however
// many files of a kind it filed, now or when the store opens again; files
// approved for one folder, or files of one kind, are the user's choice.
TEST_F(LearningFlow, AcceptingTheWholePlanTeachesNoHabit) {
    // Four files of each kind, so either kind would reach the three approvals of a pattern if this
    // press were counted. The digit keeps the date in the name valid and is added to the image
    // bytes, so no two screenshots are copies.
    for (int i = 1; i <= 4; ++i) {
        download(fmt::format("Quarterly report {}.txt", i));
        testing::write_settled_file(home() / "Downloads" / fmt::format("Screenshot from 2026-12-0{} 10-00-00.png", i),
                                    std::string(PNG_BYTES) + std::to_string(i), std::chrono::hours(1));
    }
    pass(AutoApply::Never);
    std::vector<std::string> ids;
    std::set<std::string> folders;
    for (const Proposal& proposal : pending_all()) {
        // Keeps to proposals that file something away; other kinds of proposal are not part of
        // accepting the plan and would upset the count of eight.
        if (proposal.kind != ProposalKind::Organize) continue;
        ids.push_back(proposal.id);
        folders.insert(proposal.dest_dir);
    }
    ASSERT_EQ(ids.size(), 8u);
    // The rule under test depends on this: the press must cover more than one folder as well as
    // more than one kind. With everything bound for one folder the approvals would count as the
    // user's choice.
    ASSERT_EQ(folders.size(), 2u);
    approve_all(ids);
    EXPECT_EQ(ok("patterns"), OrderedJson::array());
    EXPECT_EQ(ok("approval_counts"), OrderedJson::object());
    EXPECT_THAT(column("SELECT COUNT(*) FROM learning_examples"), ElementsAre("0"));
    ASSERT_TRUE(open_database(home() / "vantoli.db"));
    EXPECT_THAT(column("SELECT COUNT(*) FROM learning_examples"), ElementsAre("0"));
    EXPECT_EQ(ok("patterns"), OrderedJson::array());

    for (int i = 5; i <= 7; ++i) download(fmt::format("Quarterly report {}.txt", i));
    pass(AutoApply::Never);
    const std::vector<std::string> reports = {pending("Quarterly report 5.txt").id,
                                              pending("Quarterly report 6.txt").id,
                                              pending("Quarterly report 7.txt").id};
    // One call again, but with files of one kind, so it teaches. The pattern shows 3 approvals and
    // not 7, since the four reports accepted with the whole plan stay uncounted even now that a
    // pattern exists.
    approve_all(reports);
    const OrderedJson patterns = ok("patterns");
    ASSERT_EQ(patterns.size(), 1u);
    EXPECT_EQ(patterns[0]["key"], REPORT_KEY);
    EXPECT_EQ(patterns[0]["approvals"], 3);
}

// Files of kinds that are filed into year folders, four of each, dated in one
// year or two, approved in each of the ways the user can approve them, with
// two screenshots waiting beside them. Approving the files of one kind and
// key together, or one by one, teaches each approval, whatever year folders
// they span; one press for everything waiting (the first tidy-up) teaches
// nothing.
struct YearFiledKind {
    std::string_view name;
    // The name and contents of the file numbered `n` dated in `year`.
    std::string (*file_name)(int n, int year);
    // Both members are plain function pointers, so the table can hold only lambdas that capture
    // nothing. Everything a file needs has to come from `n` and `year`.
    std::string (*contents)(int n, int year);
};
// The suite is sized from this table, so a new row is tested without further changes. Its name
// becomes part of the test's name once spaces are replaced, so it must be unique and made of
// letters, digits and spaces.
const YearFiledKind YEAR_FILED_KINDS[] = {
    {"payslip of an employer not found", [](int n, int) { return fmt::format("document {}.txt", n); },
     [](int n, int year) {
         // The file number serves as the month: number 3 in 2025 gives "Pay date 28.03.2025".
         // Files of one kind differ by their date, and day 28 exists in every month.
         return fmt::format(
             "PAYSLIP\nOsterwick Looms Ltd\nEmployee Sam Roe\nPay date 28.{:02}.{}\nBasic pay "
             "2,800.00\nNet pay 2,210.00\n",
             n, year);
     }},
    {"payslip of an employer the reader knows", [](int n, int) { return fmt::format("document {}.txt", n); },
     [](int n, int year) {
         return fmt::format(
             "PAYSLIP\nStripe\nEmployee Sam Roe\nPay date 28.{:02}.{}\nBasic pay 2,800.00\nNet pay 2,210.00\n", n,
             year);
     }},
    {"statement of a bank not found", [](int n, int) { return fmt::format("document {}.txt", n); },
     [](int n, int year) {
         return fmt::format(
             "Fencombe Mutual Bank plc\nCurrent account statement\nStatement period 01.{0:02}.{1} - 28.{0:02}.{1}\n"
             "Date Description Amount\n03.{0:02}.{1} Card payment Grocer -12.50\nClosing balance 1,094.00\n",
             n, year);
     }},
    {"statement of a bank the reader knows", [](int n, int) { return fmt::format("document {}.txt", n); },
     [](int n, int year) {
         return fmt::format(
             "PayPal\nAccount statement\nStatement period 01.{0:02}.{1} - 28.{0:02}.{1}\n"
             "Date Description Amount\n03.{0:02}.{1} Card payment Grocer -12.50\nClosing balance 1,094.00\n",
             n, year);
     }},
    {"receipt", [](int n, int) { return fmt::format("receipt {}.txt", n); },
     [](int n, int year) {
         // The number goes into several places at once: number 2 in 2026 gives receipt 242 dated
         // 12.02.2026. This works for single digits, and the test uses 1 to 4.
         return fmt::format("Receipt no. {0}4{0}\nDate 1{0}.0{0}.{1}\nTwo coffees 6.40\nTotal paid 6.40\n", n, year);
     }},
    {"photo", [](int n, int) { return fmt::format("IMG_40{}2.jpg", n); },
     [](int n, int year) {
         // A photo carries no text to date it, so the date comes from EXIF: tag 0x9003 holds the
         // time it was taken, 0x010F and 0x0110 the camera's make and model. Number 3 in 2025 is
         // dated 2025:03:13 09:30:00.
         return testing::jpeg(
             4032, 3024,
             testing::tiff_le(
                 {testing::tiff_ascii(0x010F, "Pentax"), testing::tiff_ascii(0x0110, fmt::format("K-{}", n))},
                 {testing::tiff_ascii(0x9003, fmt::format("{}:0{}:1{} 09:30:00", year, n, n))}));
     }},
};

// The order of the values matters, because group_case_name() uses them as an index into its list
// of names. The last two both approve everything waiting in one call and differ in the label they
// pass: none, or "First tidy-up".
enum class Approving { TheKindTogether, OneByOne, EverythingAtOnce, FirstTidyUp };

// The parameters are the row in YEAR_FILED_KINDS, the number of years the four files are spread
// over, and the way they are approved.
class GroupApproval : public LearningFlow, public ::testing::WithParamInterface<std::tuple<size_t, int, Approving>> {};

TEST_P(GroupApproval, ApprovingTheFilesOfOneKindTeachesWhateverYearFoldersTheySpan) {
    const auto [kind_index, years, approving] = GetParam();
    const YearFiledKind& kind = YEAR_FILED_KINDS[kind_index];
    SCOPED_TRACE(kind.name);
    std::vector<std::string> names;
    for (int n = 1; n <= 4; ++n) {
        // The conditional takes the whole `||` as its test. With one year, all four files are
        // dated 2026; with two, files 1 and 2 are dated 2026 and files 3 and 4 are dated 2025.
        const int year = n <= 2 || years == 1 ? 2026 : 2025;
        names.push_back(kind.file_name(n, year));
        testing::write_settled_file(home() / "Downloads" / names.back(), kind.contents(n, year), std::chrono::hours(1));
    }
    // Something of another kind has to be waiting too. Without the screenshots, approving
    // everything would be the same as approving the kind together, and the ways could not be told
    // apart.
    for (int day = 1; day <= 2; ++day)
        testing::write_settled_file(home() / "Downloads" / fmt::format("Screenshot from 2026-11-0{} 10-00-00.png", day),
                                    std::string(PNG_BYTES) + std::to_string(day), std::chrono::hours(1));
    pass(AutoApply::Never);

    std::vector<std::string> ids;
    std::set<std::string> folders;
    std::set<std::string> keys;
    for (const std::string& name : names) {
        const Proposal proposal = pending(name);
        ids.push_back(proposal.id);
        folders.insert(proposal.dest_dir);
        keys.insert(proposal.pref_key);
    }
    // The approvals are counted per key, so the four files must share one, whatever their dates.
    // The number of folders is then checked to equal the number of years, which proves that the
    // files really are spread as the case says.
    ASSERT_EQ(keys.size(), 1u);
    const std::string key = *keys.begin();
    ASSERT_EQ(folders.size(), static_cast<size_t>(years)) << key;
    std::vector<std::string> everything;
    for (const Proposal& proposal : pending_all())
        if (proposal.kind == ProposalKind::Organize) everything.push_back(proposal.id);
    ASSERT_EQ(everything.size(), 6u);

    bool teaches = true;
    switch (approving) {
        case Approving::TheKindTogether: {
            // The label is an ordinary one for a group and must not stop the learning; what makes
            // the difference is that the ids are of one kind and key.
            auto applied = approve(*m_state, ids, fmt::format("Approved {} files", ids.size()));
            ASSERT_TRUE(applied && applied->done == ids.size());
            break;
        }
        case Approving::OneByOne:
            // Four separate calls with one id each. They must teach as much as the single call for
            // the four, so both ways end in the same expectation of four.
            for (const std::string& id : ids) approve_all({id});
            break;
        case Approving::EverythingAtOnce:
            approve_all(everything);
            teaches = false;
            break;
        case Approving::FirstTidyUp: {
            auto applied = approve(*m_state, everything, std::string("First tidy-up"));
            ASSERT_TRUE(applied && applied->done == everything.size());
            teaches = false;
            break;
        }
    }
    // The whole object is compared, not just the entry for the key, so a count for the screenshots
    // would fail the case as well. When nothing is taught the object has to be empty.
    const OrderedJson counts = ok("approval_counts");
    if (teaches) {
        EXPECT_EQ(counts, (OrderedJson{{key, 4}})) << key;
        EXPECT_THAT(column("SELECT COUNT(*) FROM learning_examples"), ElementsAre("4"));
    } else {
        EXPECT_EQ(counts, OrderedJson::object()) << key;
        EXPECT_THAT(column("SELECT COUNT(*) FROM learning_examples"), ElementsAre("0"));
    }
}

// Test names may hold letters, digits and underscores, hence the replaced spaces. Row 0 over two
// years, approved singly, becomes "payslip_of_an_employer_not_found_2Years_OneByOne".
std::string group_case_name(const ::testing::TestParamInfo<GroupApproval::ParamType>& info) {
    constexpr std::string_view WAYS[] = {"TheKindTogether", "OneByOne", "EverythingAtOnce", "FirstTidyUp"};
    std::string name(YEAR_FILED_KINDS[std::get<0>(info.param)].name);
    std::ranges::replace(name, ' ', '_');
    return fmt::format("{}_{}Years_{}", name, std::get<1>(info.param),
                       WAYS[static_cast<size_t>(std::get<2>(info.param))]);
}

// Six kinds, one or two years and four ways of approving make 48 cases, each with a home of its
// own.
INSTANTIATE_TEST_SUITE_P(Kinds, GroupApproval,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(YEAR_FILED_KINDS)),
                                            ::testing::Values(1, 2),
                                            ::testing::Values(Approving::TheKindTogether, Approving::OneByOne,
                                                              Approving::EverythingAtOnce, Approving::FirstTidyUp)),
                         group_case_name);

TEST_F(LearningFlow, RulesNeverMoveKeysAndHabitsDecideWhatThePassDoes) {
    SCOPED_TRACE("a rule sentence");
    // SetUp has made Clients/Acme directly in the home folder, and the rule finds that folder. A
    // relative folder that doesn't exist yet is placed below Documents instead, as the Orbis row
    // of a later test shows.
    const OrderedJson rule = ok("add_rule", {{"text", "Anything related to Acme goes inside my Clients/Acme folder"}});
    EXPECT_EQ(rule["dest"], (home() / "Clients/Acme").string());
    download("Acme kickoff notes.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
    EXPECT_TRUE(fs::exists(home() / "Clients/Acme/Acme kickoff notes.txt"));
    // The name of this file says nothing of Acme. The rule has to find the word in the text, in
    // capitals and with a possessive ending.
    download("Kickoff minutes.txt", "Downloads", "Agreed with ACME's team on the next steps.");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u) << "named in the text only";
    EXPECT_TRUE(fs::exists(home() / "Clients/Acme/Kickoff minutes.txt"));
    // Reasons are stored as a JSON array, so this is the start of the column's text: the bracket,
    // the quote and the rule as the first reason, closed by its own quote. It shows that the rule
    // decided, and not a reason listed after it.
    const std::string by_rule = "[\"Your rule: “" + rule["text"].get<std::string>() + "”\"";
    EXPECT_THAT(column("SELECT reasons FROM proposals ORDER BY created_at, name"),
                ElementsAre(StartsWith(by_rule), StartsWith(by_rule)));

    SCOPED_TRACE("a never-move key sets its proposals aside and leaves the next file where it is");
    download("Quarterly report 1.txt");
    pass(AutoApply::Never);
    const Proposal report = pending("Quarterly report 1.txt");
    // One command does two things: it puts the key on the never-move list and dismisses the
    // proposal that is already waiting. Without the dismissal, report 1 would still be offered for
    // a kind the user has ruled out.
    ok("set_never", {{"keys", {report.pref_key}}, {"on", true}, {"dismiss", {report.id}}});
    EXPECT_EQ(ok("never_list"), OrderedJson::array({REPORT_KEY}));
    EXPECT_THAT(pending_all(), IsEmpty());

    download("Quarterly report 2.txt");
    const PassStats kept = pass(AutoApply::Allowed);
    // The second report gets no proposal at all; it is listed among the skipped files with the
    // reason, so the user can see why it stays.
    EXPECT_EQ(kept.proposals, 0u);
    EXPECT_THAT(kept.skipped,
                Contains(NamedReason{"Quarterly report 2.txt", "You asked Vantoli never to move reports like this"}));
    EXPECT_TRUE(fs::exists(home() / "Downloads/Quarterly report 2.txt"));

    SCOPED_TRACE("a habit of a never-move key still leaves the file");
    // Both settings now hold for the same key and contradict each other. The never-move one wins,
    // so the file stays even though a habit would move it without asking.
    ok("set_habits", {{"keys", {REPORT_KEY}}, {"on", true}});
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    EXPECT_TRUE(fs::exists(home() / "Downloads/Quarterly report 2.txt"));

    SCOPED_TRACE("never-move off and a habit: both files move without asking, even where nothing else would");
    ok("set_never", {{"keys", {REPORT_KEY}}, {"on", false}, {"dismiss", OrderedJson::array()}});
    // One file is released, not two: report 1 was dismissed along with the never-move command,
    // while report 2 never had a proposal that could be ignored.
    EXPECT_EQ(ok("forget_ignored"), 1);
    // Confidence alone is not meant to reach this threshold, so the two moves that follow are due
    // to the habit. The lock is given back at the end of the statement, before the pass reads the
    // settings.
    m_state->lock_settings()->auto_threshold = 101;
    const PassStats moved = pass(AutoApply::Allowed);
    EXPECT_EQ(moved.auto_applied, 2u);
    EXPECT_FALSE(fs::exists(home() / "Downloads/Quarterly report 1.txt"));
    EXPECT_FALSE(fs::exists(home() / "Downloads/Quarterly report 2.txt"));
}

TEST_F(LearningFlow, AFolderChoiceRunsAPassOverThatFolderAlone) {
    const fs::path bundle = home() / "Downloads/Reports bundle";
    download("Quarterly report 9.txt", "Downloads/Reports bundle");
    download("Quarterly report 10.txt");

    SCOPED_TRACE("keep: the folder is looked at as one item");
    // The path is sent with a slash at its end here and without one in the next call. Both must be
    // understood as the same folder.
    const OrderedJson kept = ok("set_folder_choice", {{"path", bundle.string() + "/"}, {"choice", "keep"}});
    EXPECT_EQ(kept["scanned"], 1);
    EXPECT_EQ(kept["skipped"][0]["name"], "Reports bundle");
    EXPECT_TRUE(fs::exists(bundle / "Quarterly report 9.txt"));

    SCOPED_TRACE("sort: what is inside is filed, and nothing outside the folder is looked at");
    const OrderedJson sorted = ok("set_folder_choice", {{"path", bundle.string()}, {"choice", "sort"}});
    // A single entry shows that "sort" replaced "keep". Had the slash at the end made a different
    // path of the first call, two choices would be listed.
    EXPECT_EQ(ok("folder_choices"), OrderedJson::array({OrderedJson{{"path", bundle.string()}, {"choice", "sort"}}}));
    // One file scanned, although two reports lie below Downloads: the pass started by the choice
    // covers report 9 inside the folder and doesn't reach report 10 beside it.
    EXPECT_EQ(sorted["scanned"], 1);
    EXPECT_EQ(sorted["autoApplied"], 1);
    EXPECT_FALSE(fs::exists(bundle / "Quarterly report 9.txt"));
    EXPECT_TRUE(fs::exists(home() / "Downloads/Quarterly report 10.txt"));

    SCOPED_TRACE("outside the home folder nothing is stored and no pass runs");
    const testing::TempDir elsewhere;
    EXPECT_EQ(call("set_folder_choice", {{"path", elsewhere.path().string()}, {"choice", "sort"}}).error,
              FOLDER_CHOICE_OUTSIDE_HOME);
    // The one choice left is that of the bundle; the refused folder was not added to the list.
    EXPECT_EQ(ok("folder_choices").size(), 1u);
}

TEST_F(LearningFlow, ANewFileLandsWhereTheSentenceSays) {
    struct Case {
        const char* sentence;
        const char* file;  // arriving in Downloads
        std::string_view contents;
        const char* lands;  // the folder it is moved into, relative to the home folder
    };
    // The rows vary how a sentence names things and places. "Finance/Payslips" lands below
    // Documents, "~/Tax" directly in the home folder, and "pictures/Canteen" in Pictures despite
    // the small letter. "Clients/Orbis" goes below Documents although the home folder has a
    // Clients folder, since that one holds no Orbis.
    const Case cases[] = {
        {"Anything from Brightwell goes in Documents/Finance/Utilities", "Brightwell bill december.txt",
         "Electricity for December.\n", "Documents/Finance/Utilities"},
        {"Put payslips in my Finance/Payslips folder", "payslip-2026-11.txt", "Net pay for November.\n",
         "Documents/Finance/Payslips"},
        {"screenshots go to ~/Pictures/Shots", "Screenshot from 2026-12-01 10-00-00.png", PNG_BYTES, "Pictures/Shots"},
        {"Canteen receipts go to pictures/Canteen", "canteen receipt 14.txt", "Lunch, two coffees.\n",
         "Pictures/Canteen"},
        {"Utilities go into Documents/Bills", "water utility notice.txt", "Meter reading due.\n", "Documents/Bills"},
        {"Taxes go to ~/Tax", "tax return 2025.txt", "Figures for the year.\n", "Tax"},
        {"Anything about Orbis goes to Clients/Orbis", "meeting notes.txt", "Minutes of the Orbis kickoff.\n",
         "Documents/Clients/Orbis"},
    };
    // Rules are not removed between rows, so each new file meets the rules of the earlier rows
    // too. A new row needs words that no earlier sentence would catch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        const OrderedJson rule = ok("add_rule", {{"text", c.sentence}});
        EXPECT_EQ(rule["dest"], (home() / c.lands).string());
        // Written without download(), whose text repeats the file's name. Here the contents are
        // exactly those of the row, so "meeting notes.txt" can be matched by the word in its text
        // alone.
        const fs::path file =
            testing::write_settled_file(home() / "Downloads" / c.file, std::string(c.contents), std::chrono::hours(1));
        EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
        EXPECT_FALSE(fs::exists(file));
        // Compares the full contents of the folder: the file keeps its name, and nothing else has
        // landed there.
        EXPECT_THAT(names_in(home() / c.lands), ElementsAre(c.file));
    }
}

TEST_F(LearningFlow, AKeywordStillMatchesOnlyWholeWords) {
    ok("add_rule", {{"text", "Anything about cats goes to ~/Pets"}});
    const fs::path file = download("catsup recipe.txt");
    // Automatic moves are allowed, so a rule that took "cats" for the start of "catsup" would move
    // the file. The reasons are then searched as well, in case the rule had merely led to a
    // proposal.
    pass(AutoApply::Allowed);
    EXPECT_THAT(names_in(home() / "Pets"), IsEmpty());
    for (const std::string& reasons : column("SELECT reasons FROM proposals"))
        EXPECT_THAT(reasons, ::testing::Not(HasSubstr("Your rule"))) << file;
}

TEST_F(LearningFlow, TheDocumentsFolderIsTheOneTheUserDirsNameWhateverItIsCalled) {
    // The user's setting gives the documents folder another name, and no folder called Documents
    // is involved. The three sentences name it by its usual English name, by its real name, and
    // not at all; each must end in the same Utilities folder.
    testing::write_file(home() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    fs::create_directories(home() / "Dokumente");
    for (const char* sentence : {"Anything from Brightwell goes in Documents/Utilities",
                                 "Anything from Lumen goes in Dokumente/Utilities", "Nimbus files go to Utilities"}) {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(ok("add_rule", {{"text", sentence}})["dest"], (home() / "Dokumente/Utilities").string());
    }
    download("Brightwell bill december.txt");
    // Utilities has not been made by the test, so the move has to create it inside the renamed
    // folder. One of the three rules is enough to try this.
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
    EXPECT_THAT(names_in(home() / "Dokumente/Utilities"), ElementsAre("Brightwell bill december.txt"));
}

// A destination is checked where it really leads when the file is moved, not just when the rule is
// made. The rule here is added while its folder is an ordinary path, and the link takes its place
// afterwards.
TEST_F(LearningFlow, NothingIsMovedOutOfHomeThroughALinkThatReplacedARulesFolder) {
    const testing::TempDir outside;
    fs::create_directories(home() / "Bills");
    struct Case {
        const char* name;
        const char* link;  // relative to the home folder; it replaces a folder that was there
        fs::path target;
        bool moves;
    };
    const Case cases[] = {
        {"the rule's own folder", "Documents/Finance/Utilities", outside.path(), false},
        {"a folder above it", "Documents/Finance", outside.path(), false},
        {"a link that stays at home is followed", "Documents/Finance", home() / "Bills", true},
    };
    const OrderedJson rule = ok("add_rule", {{"text", "Anything from Brightwell goes in Documents/Finance/Utilities"}});
    const fs::path utilities = home() / "Documents/Finance/Utilities";
    ASSERT_EQ(rule["dest"], utilities.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link this way deletes the link and not what it points to, so the folder
        // outside survives from one row to the next.
        fs::remove_all(home() / "Documents/Finance");
        fs::remove_all(home() / "Bills");
        fs::create_directories(home() / "Bills");
        // The parent of the link must exist, but the link's own name must be free. For
        // "Documents/Finance/Utilities" that means making Documents/Finance; for
        // "Documents/Finance" only Documents may be made. Comparing with a string_view compares
        // the text, not the two pointers.
        fs::create_directories(c.link == std::string_view("Documents/Finance") ? home() / "Documents"
                                                                               : home() / "Documents/Finance");
        fs::create_directory_symlink(c.target, home() / c.link);

        const fs::path bill = download("Brightwell bill december.txt");
        const PassStats automatic = pass(AutoApply::Allowed);
        if (c.moves) {
            EXPECT_EQ(automatic.auto_applied, 1u);
            EXPECT_FALSE(fs::exists(bill));
            // The link is followed to Bills and the rest of the rule's path is kept below it, so
            // the bill arrives in Bills/Utilities.
            EXPECT_THAT(names_in(home() / "Bills/Utilities"), ElementsAre("Brightwell bill december.txt"));
            fs::remove(home() / "Bills/Utilities/Brightwell bill december.txt");
            continue;
        }
        EXPECT_EQ(automatic.auto_applied, 0u);
        EXPECT_TRUE(fs::exists(bill));
        // Not even a folder may appear outside. In the second row the rule's path would continue
        // below the link, so making Utilities before checking would show here.
        EXPECT_THAT(names_in(outside.path()), IsEmpty());
        const std::string refusal =
            "The folder “~/Documents/Finance/Utilities” leads outside your home folder through a link, so the file "
            "stayed where it is.";
        // The automatic attempt leaves a failed proposal carrying the explanation, so the user can
        // learn why the file is still there.
        EXPECT_THAT(column("SELECT error FROM proposals WHERE name = 'Brightwell bill december.txt' "
                           "AND status = 'failed'"),
                    ::testing::Contains(refusal));

        // Approved by hand, it is refused the same way.
        pass(AutoApply::Never);
        std::vector<std::string> pending;
        const auto listed = list_proposals(*m_state, "all");
        ASSERT_TRUE(listed) << listed.error().full();
        for (const Proposal& proposal : *listed)
            if (proposal.name == "Brightwell bill december.txt") pending.push_back(proposal.id);
        // The failed proposal must not block a new one: the second pass has to offer the bill
        // again, once, or there would be nothing to approve by hand.
        ASSERT_EQ(pending.size(), 1u);
        const auto approved = approve(*m_state, pending, std::nullopt);
        ASSERT_TRUE(approved) << approved.error().full();
        // The call itself succeeds and the refusal is reported for the file, with the same words
        // as in the automatic case.
        EXPECT_EQ(approved->done, 0u);
        EXPECT_THAT(approved->failed, ElementsAre(NamedReason{"Brightwell bill december.txt", refusal}));
        EXPECT_TRUE(fs::exists(bill));
        EXPECT_THAT(names_in(outside.path()), IsEmpty());
        fs::remove(bill);
    }
}

// Statements and payslips of several senders, with invented names, after the
// user placed one document of the first sender into a folder of their own.
// Whom a document is from is known when a company names it (the first two
// senders are companies the watcher adopted before the placement, after it,
// or not at all) or when the reader knows the name; the third sender is never
// known. What the placement taught reaches the documents of its own sender
// and, when it named no sender, every document whose sender is not found
// either; never a document of another known sender.
enum class Adopted { Before, After, Never };

struct SenderKind {
    std::string_view name;
    std::string_view word;  // ends every sender's name
    std::string (*text)(const std::string& sender, int month);
};
// The sender's name stands in the text and not in the file name, so it can only be learned by
// reading. The month tells a sender's two documents apart.
const SenderKind SENDER_KINDS[] = {
    {"bank statement", "Bank",
     [](const std::string& sender, int month) {
         return fmt::format(
             "{0}\nCurrent account statement\nStatement period 01.{1:02}.2026 - 28.{1:02}.2026\n"
             "Date Description Amount\n03.{1:02}.2026 Card payment Grocer -12.50\nClosing balance 1,094.00\n",
             sender, month);
     }},
    {"building society statement", "Building Society",
     [](const std::string& sender, int month) {
         return fmt::format(
             "{0}\nAccount statement {1:02}/2026\nOpening balance 200.00\n"
             "04.{1:02}.2026 Standing order Rent -450.00\nClosing balance 1,750.00\n",
             sender, month);
     }},
    {"payslip", "Studios Ltd",
     [](const std::string& sender, int month) {
         return fmt::format(
             "PAYSLIP\n{0}\nEmployee Alex Doe\nPay date 28.{1:02}.2026\nBasic pay 3,100.00\nNet pay 2,450.00\n", sender,
             month);
     }},
};

class SenderLearning : public LearningFlow, public ::testing::WithParamInterface<std::tuple<size_t, Adopted>> {
protected:
    // Three names, none of them a known vendor, different for every case.
    static std::vector<std::string> invented_senders(size_t round, std::string_view word) {
        constexpr std::string_view STARTS[] = {"Quill", "Harrow", "Fen", "Oster", "Calder", "Wend", "Brisk", "Marl"};
        constexpr std::string_view ENDS[] = {"moor", "gate", "wick", "ford", "leigh", "stow", "combe"};
        std::vector<std::string> names;
        // The steps through the two lists differ, so endings vary along with the beginnings. For
        // round 0 and "Bank" this gives Quillmoor Bank, Harrowford Bank and Fencombe Bank. Three
        // neighbours out of eight beginnings can't repeat, so the names within a case differ.
        for (size_t i = 0; i < 3; ++i)
            names.push_back(fmt::format("{}{} {}", STARTS[(round * 3 + i) % std::size(STARTS)],
                                        ENDS[(round * 2 + i * 3) % std::size(ENDS)], word));
        return names;
    }

    // Writes the company straight into the table, with `auto` set as for one the watcher adopted.
    // The folder is not made on disk; later checks compare the path stored here with the one
    // proposed.
    void adopt(const std::string& name) {
        auto db = m_state->lock_db();
        ASSERT_TRUE(db->execute("INSERT INTO companies (name, path, created_at, auto) VALUES (?1, ?2, 1, '1')", name,
                                (home() / "Documents/Finance/Banks" / name).string()));
    }
};

// A sender the reader knows by name, with no company for it.
constexpr const char* READ_SENDER = "Stripe";

TEST_P(SenderLearning, APlacedDocumentTeachesItsOwnSenderOrTheDocumentsOfNone) {
    const auto [kind_index, adopted] = GetParam();
    const SenderKind& kind = SENDER_KINDS[kind_index];
    // Three kinds and three moments of adoption give rounds 0 to 8, one per case; a payslip whose
    // sender is never adopted is 2 * 3 + 2 = 8. The known name is added last, which is why index 3
    // stands for it below.
    std::vector<std::string> senders = invented_senders(kind_index * 3 + static_cast<size_t>(adopted), kind.word);
    senders.emplace_back(READ_SENDER);
    SCOPED_TRACE(fmt::format("{}: {}, {}, {}", kind.name, senders[0], senders[1], senders[2]));
    const auto adopt_named = [&] {
        for (size_t s = 0; s < 2; ++s) adopt(senders[s]);
    };
    if (adopted == Adopted::Before) adopt_named();
    // Two documents per sender; their names say nothing of the sender.
    std::vector<std::vector<std::string>> files(senders.size());
    for (size_t s = 0; s < senders.size(); ++s) {
        for (int month = 1; month <= 2; ++month) {
            files[s].push_back(fmt::format("document {}-{}.txt", s, month));
            testing::write_settled_file(home() / "Downloads" / files[s].back(), kind.text(senders[s], month),
                                        std::chrono::hours(1));
        }
    }
    pass(AutoApply::Never);
    // The case depends on the reader finding this sender without a company. The end of the key
    // proves it before any result is judged by it.
    ASSERT_THAT(pending(files[3][0]).pref_key, ::testing::EndsWith("|stripe"));
    const fs::path own = home() / "Documents/Money" / senders[0];
    const std::string placed = pending(files[0][0]).id;
    ASSERT_TRUE(correct(*m_state, placed, own.string(), std::nullopt));
    approve_all({placed});
    ASSERT_TRUE(fs::exists(own / files[0][0]));
    // The placement has been recorded without a sender at this point. Adopting the company now and
    // running another pass shows how that older choice is applied once the sender can be named.
    if (adopted == Adopted::After) adopt_named();
    pass(AutoApply::Never);

    // The placement named a sender only when its company was there already.
    const bool placement_named_sender = adopted == Adopted::Before;
    for (size_t s = 0; s < senders.size(); ++s) {
        const bool sender_known = s == 3 || (s < 2 && adopted != Adopted::Never);
        // A known sender's documents follow the placement only if they are from the first sender;
        // unknown ones only if the placement named nobody. Adopted before: sender 0 alone. Adopted
        // after: senders 0 and 2. Not adopted: 0, 1 and 2. Sender 3 is known in each case and is
        // left out of each.
        const bool taught = sender_known ? s == 0 : !placement_named_sender;
        for (const std::string& file : files[s]) {
            // This document was approved and has left Downloads, so it has no pending proposal to
            // look up.
            if (file == files[0][0]) continue;
            const Proposal proposal = pending(file);
            SCOPED_TRACE(fmt::format("{} of {} ({})", file, senders[s], proposal.pref_key));
            if (taught) {
                EXPECT_EQ(proposal.dest_dir, own.string());
                // A single placement is a weak sign and is kept at 72 or below, whereas three
                // corrections to one folder reach at least 97 in the test of picked folders.
                EXPECT_LE(proposal.confidence, 72);
                EXPECT_THAT(proposal.reasons.front(), StartsWith("You chose this folder for a similar file"));
                continue;
            }
            EXPECT_NE(proposal.dest_dir, own.string());
            EXPECT_THAT(proposal.reasons, Not(Contains(HasSubstr("similar file"))));
            // Reached for sender 1 alone, since an adopted sender 0 is taught and has left the
            // loop above. Its documents go to its own company folder, untouched by what was placed
            // for the other.
            if (s < 2 && adopted != Adopted::Never)
                EXPECT_EQ(proposal.dest_dir, (home() / "Documents/Finance/Banks" / senders[s]).string());
        }
    }
}

// The person payslips are about (a person the user files for) is the same
// on every employer's payslip: it is no sender to learn about. A payslip
// placed for one employer teaches nothing about another's, found or not.
TEST_F(LearningFlow, ThePersonOnPayslipsIsNotWhomTheyAreFrom) {
    const std::vector<std::string> employers = {"Brightmoor Looms Ltd", "Calderwick Foundry Ltd"};
    {
        auto db = m_state->lock_db();
        // Entered without `auto`, unlike the employer below, and with the name that the payslip
        // text gives as the employee. A payslip of the first employer therefore mentions two known
        // companies, and one of the second employer mentions the person alone.
        ASSERT_TRUE(db->execute("INSERT INTO companies (name, path, created_at) VALUES ('Alex Doe', ?1, 1)",
                                (home() / "Documents/People/Alex Doe").string()));
        ASSERT_TRUE(db->execute("INSERT INTO companies (name, path, created_at, auto) VALUES (?1, ?2, 1, '1')",
                                employers[0], (home() / "Documents/Work" / employers[0]).string()));
    }
    for (size_t e = 0; e < employers.size(); ++e)
        for (int month = 1; month <= 2; ++month)
            testing::write_settled_file(home() / "Downloads" / fmt::format("document {}-{}.txt", e, month),
                                        SENDER_KINDS[2].text(employers[e], month), std::chrono::hours(1));
    pass(AutoApply::Never);
    const Proposal placed = pending("document 0-1.txt");
    EXPECT_EQ(placed.pref_key, "payslip|brightmoor looms ltd");
    const fs::path person = home() / "Documents/People/Alex Doe";
    const fs::path own = home() / "Documents/Money/Brightmoor";
    // The correction is not approved here: being told the right folder is enough to teach, as the
    // next pass shows for the employer's other payslip.
    ASSERT_TRUE(correct(*m_state, placed.id, own.string(), std::nullopt));
    pass(AutoApply::Never);
    EXPECT_EQ(pending("document 0-2.txt").dest_dir, own.string());
    for (const char* file : {"document 1-1.txt", "document 1-2.txt"}) {
        const Proposal other = pending(file);
        // Nothing follows the bar, although the person was recognised. Were the person taken for
        // the sender, both employers' payslips could share a key and the placement would spread
        // from one to the other. The person still decides the folder, as the next check shows.
        EXPECT_EQ(other.pref_key, "payslip|") << file;
        EXPECT_TRUE(is_inside(person, fs::path(other.dest_dir))) << file << ": " << other.dest_dir;
        EXPECT_THAT(other.reasons, Not(Contains(StartsWith("You chose this folder for a similar file")))) << file;
    }
}

// Builds names such as "building_society_statement_AdoptedAfter". The words in WHEN must stay in
// the order of the Adopted values, as they are looked up by number.
std::string sender_case_name(const ::testing::TestParamInfo<SenderLearning::ParamType>& info) {
    constexpr std::string_view WHEN[] = {"AdoptedBefore", "AdoptedAfter", "NeverAdopted"};
    std::string name(SENDER_KINDS[std::get<0>(info.param)].name);
    std::ranges::replace(name, ' ', '_');
    return fmt::format("{}_{}", name, WHEN[static_cast<size_t>(std::get<1>(info.param))]);
}

// Three kinds by three moments of adoption make nine cases, and a new row in SENDER_KINDS adds
// three more.
INSTANTIATE_TEST_SUITE_P(Senders, SenderLearning,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(SENDER_KINDS)),
                                            ::testing::Values(Adopted::Before, Adopted::After, Adopted::Never)),
                         sender_case_name);

}  // namespace
}  // namespace vantoli
