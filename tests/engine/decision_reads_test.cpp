// What a decision read besides its file (the SSH configuration, the shell
// histories, the environment variables a configuration line names) is part
// of what a reused answer stands on: a kept plan, a pass answered at once
// and the memos of the last run all give way to a change of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/memo_file.h"
#include "engine/pass_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::PassTest;
using testing::write_file;
using testing::write_settled_file;

constexpr std::string_view PRIVATE_KEY =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n-----END OPENSSH PRIVATE "
    "KEY-----\n";

// A change in the same clock tick as a look is not trusted to be seen: what
// was just written is left to settle (PassTest::let_settle) before the passes
// that reuse.
using DecisionReads = PassTest;

enum class Reuse { KeptPlan, AnswerAtOnce, Restart };

TEST_F(DecisionReads, AKeyNamedAfterAPassIsHeldWhateverAnswerTheNextPassReuses) {
    struct Change {
        const char* what;
        std::function<void(const fs::path& home, const fs::path& key)> make;
        std::string_view reason;
        // What the home holds before the first pass besides the config's Include.
        std::function<void(const fs::path& home, const fs::path& key)> before{};
    };
    const Change changes[] = {
        {"the SSH config names it",
         [](const fs::path& home, const fs::path& key) {
             write_file(home / ".ssh/config", "Host build-box\n  IdentityFile " + key.native() + "\n");
         },
         "Your SSH config points to this key"},
        {"a file the config includes names it",
         [](const fs::path& home, const fs::path& key) {
             write_file(home / ".ssh/hosts/work.conf",
                        "Host w\n  IdentityFile ~/Downloads/" + key.filename().native() + "\n");
         },
         "Your SSH config points to this key"},
        {"the shell history uses it",
         [](const fs::path& home, const fs::path& key) {
             write_file(home / ".bash_history", "ls\nssh -i " + key.native() + " deploy@host\n");
         },
         "You've used this from the Terminal"},
        {"the variable a config line names it by comes to lead to it",
         [](const fs::path&, const fs::path& key) { setenv("VANTOLI_DECISION_KEYS", key.parent_path().c_str(), 1); },
         "Your SSH config points to this key",
         [](const fs::path& home, const fs::path& key) {
             setenv("VANTOLI_DECISION_KEYS", (home / "Elsewhere").c_str(), 1);
             write_file(home / ".ssh/hosts/env.conf",
                        "Host e\n  IdentityFile ${VANTOLI_DECISION_KEYS}/" + key.filename().native() + "\n");
         }},
    };
    const Reuse reuses[] = {Reuse::KeptPlan, Reuse::AnswerAtOnce, Reuse::Restart};
    int round = 0;
    for (const Change& change : changes) {
        for (const Reuse reuse : reuses) {
            SCOPED_TRACE(::testing::Message() << change.what << ", reuse " << static_cast<int>(reuse));
            const fs::path key = write_settled_file(downloads() / ("svc-login-" + std::to_string(++round)),
                                                    std::string(PRIVATE_KEY), std::chrono::hours(200));
            write_file(home() / ".ssh/config", "Include hosts/*.conf\n");
            if (change.before) change.before(home(), key);
            let_settle();
            ASSERT_TRUE(pass(AutoApply::Never));
            const auto before = proposal_for(key);
            ASSERT_TRUE(before);
            ASSERT_GT(before->confidence, 60) << before->reasons.front();

            EngineState restarted;
            restarted.clock = engine().clock;
            if (reuse == Reuse::AnswerAtOnce) {
                ASSERT_TRUE(pass(AutoApply::Never));
                ASSERT_TRUE(engine().ledger.lock()->has_value()) << "the next pass would not be answered at once";
            } else if (reuse == Reuse::Restart) {
                const fs::path file = home().parent_path() / ("memos-" + std::to_string(round));
                ASSERT_TRUE(save_memos(engine(), file, MemoSave::Now));
                load_memos_once(restarted, file);
                ASSERT_GT(restarted.analysis.plans.size(), 0u);
            }

            change.make(home(), key);
            auto after_pass = reuse == Reuse::Restart ? organize_pass(db(), folders(), restarted, settings(), home(),
                                                                      std::nullopt, AutoApply::Never)
                                                      : pass(AutoApply::Never);
            ASSERT_TRUE(after_pass);
            const auto after = proposal_for(key);
            ASSERT_TRUE(after);
            EXPECT_LE(after->confidence, 60);
            EXPECT_TRUE(after->reasons.front().starts_with(change.reason)) << after->reasons.front();

            // Each round starts from a home that names no key.
            fs::remove_all(home() / ".ssh");
            fs::remove(home() / ".bash_history");
            unsetenv("VANTOLI_DECISION_KEYS");
            fs::remove(key);
            ASSERT_TRUE(pass(AutoApply::Never));
        }
    }
}

}  // namespace
}  // namespace vantoli
