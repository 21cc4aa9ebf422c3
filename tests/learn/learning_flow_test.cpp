// What the user teaches changes later passes: a correction is proposed again
// for similar files, a confirmed destination is applied without asking until
// the user turns it down again, a rule sentence moves what it names, a
// never-move key leaves files where they are, a habit moves them without
// asking, a folder choice runs a pass over that folder alone, and patterns
// appear once enough different files went to one place. Real passes of the
// engine, wired as the program wires them, over a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/learning_engine.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "learn/folder_choices.h"
#include "learn/learn_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* REPORT_KEY = "report|";

class LearningFlow : public testing::LearnCommands {
protected:
    void SetUp() override {
        LearnCommands::SetUp();
        start(app::learning_engine());
        for (const char* folder : {"Downloads", "Work/Reports", "Clients/Acme"})
            fs::create_directories(home() / folder);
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
        return testing::write_settled_file(path, "Figures and findings of " + name + ". " + more_text + "\n",
                                           std::chrono::hours(1));
    }

    // A pass over the watched folders, as a scan runs it.
    PassStats pass(AutoApply apply) {
        const Settings settings = current_settings(*m_state);
        auto db = m_state->lock_db();
        auto stats =
            organize_pass(*db, m_state->folder_cache(), *engine_state(*m_state), settings, home(), std::nullopt, apply);
        EXPECT_TRUE(stats) << stats.error().full();
        return stats ? *stats : PassStats{};
    }

    std::vector<Proposal> pending_all() {
        auto listed = list_proposals(*m_state, "all");
        EXPECT_TRUE(listed) << listed.error().full();
        return listed ? *listed : std::vector<Proposal>{};
    }

    // The pending proposal of a file.
    Proposal pending(const std::string& name) {
        for (const Proposal& proposal : pending_all())
            if (proposal.name == name) return proposal;
        ADD_FAILURE() << "no pending proposal for " << name;
        return {};
    }

    void approve_all(const std::vector<std::string>& ids) {
        auto applied = approve(*m_state, ids, std::nullopt);
        ASSERT_TRUE(applied) << applied.error().full();
        EXPECT_EQ(applied->done, ids.size());
    }
};

TEST_F(LearningFlow, ACorrectionIsProposedAgainAndAConfirmationAppliesItUntilTheUserTurnsItDown) {
    SCOPED_TRACE("a correction");
    download("Quarterly report 1.txt");
    pass(AutoApply::Never);
    const Proposal first = pending("Quarterly report 1.txt");
    ASSERT_EQ(first.pref_key, REPORT_KEY);
    ASSERT_NE(first.dest_dir, reports().string());
    ASSERT_TRUE(correct(*m_state, first.id, "~/Work/Reports", std::nullopt));

    download("Quarterly report 2.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    const Proposal second = pending("Quarterly report 2.txt");
    EXPECT_EQ(second.dest_dir, reports().string());
    EXPECT_THAT(second.reasons.front(), StartsWith("You chose this folder for a similar file"));

    SCOPED_TRACE("approvals make a pattern, but nothing moves by itself yet");
    // The pass planned the corrected file again, to where it was corrected.
    const Proposal replanned = pending("Quarterly report 1.txt");
    EXPECT_EQ(replanned.dest_dir, reports().string());
    approve_all({replanned.id, second.id});
    download("Quarterly report 3.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    const Proposal third = pending("Quarterly report 3.txt");
    EXPECT_EQ(third.dest_dir, reports().string());
    EXPECT_EQ(ok("patterns"), OrderedJson::array()) << "two files are no pattern";
    EXPECT_EQ(call("confirm_destination", {{"key", REPORT_KEY}, {"dest", reports().string()}}).error,
              "Review at least three different files for this destination first");
    approve_all({third.id});
    EXPECT_EQ(ok("patterns"),
              OrderedJson::array({OrderedJson{
                  {"key", REPORT_KEY},
                  {"dest", reports().string()},
                  {"approvals", 3},
                  {"examples", {"Quarterly report 1.txt", "Quarterly report 2.txt", "Quarterly report 3.txt"}}}}));

    SCOPED_TRACE("confirmed: the next one moves without asking");
    ok("confirm_destination", {{"key", REPORT_KEY}, {"dest", reports().string()}});
    EXPECT_EQ(ok("patterns"), OrderedJson::array());
    download("Quarterly report 4.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 4.txt"));

    SCOPED_TRACE("turned down twice after the confirmation: asking again");
    download("Quarterly report 5.txt");
    download("Quarterly report 6.txt");
    pass(AutoApply::Never);
    ASSERT_TRUE(ignore(*m_state, {pending("Quarterly report 5.txt").id, pending("Quarterly report 6.txt").id}));
    download("Quarterly report 7.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    const Proposal held = pending("Quarterly report 7.txt");
    EXPECT_EQ(held.dest_dir, reports().string());
    EXPECT_EQ(held.reasons.front(), "You turned down this destination 2 times — asking instead");

    SCOPED_TRACE("confirmed again: the dismissals before it stop counting");
    ok("confirm_destination", {{"key", REPORT_KEY}, {"dest", reports().string()}});
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 7.txt"));

    SCOPED_TRACE("the ignored files are looked at again once released");
    EXPECT_EQ(ok("forget_ignored"), 2);
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 2u);
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 5.txt"));
    EXPECT_TRUE(fs::exists(reports() / "Quarterly report 6.txt"));

    SCOPED_TRACE("a correction of the key takes the confirmation back");
    download("Quarterly report 8.txt");
    pass(AutoApply::Never);
    ASSERT_TRUE(correct(*m_state, pending("Quarterly report 8.txt").id, "~/Work/Old reports", std::nullopt));
    for (const OrderedJson& preference : ok("preferences")) EXPECT_EQ(preference["confirmed"], false);
    download("Quarterly report 9.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    EXPECT_EQ(pending("Quarterly report 9.txt").dest_dir, reports().string());
}

TEST_F(LearningFlow, RulesNeverMoveKeysAndHabitsDecideWhatThePassDoes) {
    SCOPED_TRACE("a rule sentence");
    const OrderedJson rule = ok("add_rule", {{"text", "Anything related to Acme goes inside my Clients/Acme folder"}});
    EXPECT_EQ(rule["dest"], (home() / "Clients/Acme").string());
    download("Acme kickoff notes.txt");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u);
    EXPECT_TRUE(fs::exists(home() / "Clients/Acme/Acme kickoff notes.txt"));
    download("Kickoff minutes.txt", "Downloads", "Agreed with ACME's team on the next steps.");
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 1u) << "named in the text only";
    EXPECT_TRUE(fs::exists(home() / "Clients/Acme/Kickoff minutes.txt"));
    const std::string by_rule = "[\"Your rule: “" + rule["text"].get<std::string>() + "”\"";
    EXPECT_THAT(column("SELECT reasons FROM proposals ORDER BY created_at, name"),
                ElementsAre(StartsWith(by_rule), StartsWith(by_rule)));

    SCOPED_TRACE("a never-move key sets its proposals aside and leaves the next file where it is");
    download("Quarterly report 1.txt");
    pass(AutoApply::Never);
    const Proposal report = pending("Quarterly report 1.txt");
    ok("set_never", {{"keys", {report.pref_key}}, {"on", true}, {"dismiss", {report.id}}});
    EXPECT_EQ(ok("never_list"), OrderedJson::array({REPORT_KEY}));
    EXPECT_THAT(pending_all(), IsEmpty());

    download("Quarterly report 2.txt");
    const PassStats kept = pass(AutoApply::Allowed);
    EXPECT_EQ(kept.proposals, 0u);
    EXPECT_THAT(kept.skipped,
                Contains(NamedReason{"Quarterly report 2.txt", "You asked Vantoli never to move reports like this"}));
    EXPECT_TRUE(fs::exists(home() / "Downloads/Quarterly report 2.txt"));

    SCOPED_TRACE("a habit of a never-move key still leaves the file");
    ok("set_habits", {{"keys", {REPORT_KEY}}, {"on", true}});
    EXPECT_EQ(pass(AutoApply::Allowed).auto_applied, 0u);
    EXPECT_TRUE(fs::exists(home() / "Downloads/Quarterly report 2.txt"));

    SCOPED_TRACE("never-move off and a habit: both files move without asking, even where nothing else would");
    ok("set_never", {{"keys", {REPORT_KEY}}, {"on", false}, {"dismiss", OrderedJson::array()}});
    EXPECT_EQ(ok("forget_ignored"), 1);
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
    const OrderedJson kept = ok("set_folder_choice", {{"path", bundle.string() + "/"}, {"choice", "keep"}});
    EXPECT_EQ(kept["scanned"], 1);
    EXPECT_EQ(kept["skipped"][0]["name"], "Reports bundle");
    EXPECT_TRUE(fs::exists(bundle / "Quarterly report 9.txt"));

    SCOPED_TRACE("sort: what is inside is filed, and nothing outside the folder is looked at");
    const OrderedJson sorted = ok("set_folder_choice", {{"path", bundle.string()}, {"choice", "sort"}});
    EXPECT_EQ(ok("folder_choices"), OrderedJson::array({OrderedJson{{"path", bundle.string()}, {"choice", "sort"}}}));
    EXPECT_EQ(sorted["scanned"], 1);
    EXPECT_EQ(sorted["autoApplied"], 1);
    EXPECT_FALSE(fs::exists(bundle / "Quarterly report 9.txt"));
    EXPECT_TRUE(fs::exists(home() / "Downloads/Quarterly report 10.txt"));

    SCOPED_TRACE("outside the home folder nothing is stored and no pass runs");
    const testing::TempDir elsewhere;
    EXPECT_EQ(call("set_folder_choice", {{"path", elsewhere.path().string()}, {"choice", "sort"}}).error,
              FOLDER_CHOICE_OUTSIDE_HOME);
    EXPECT_EQ(ok("folder_choices").size(), 1u);
}

}  // namespace
}  // namespace vantoli
