// What the user gets right after setup and at each start: every step of the
// loop is due at once then, and what they tell comes as one notice. Counted
// through the recording notifier, as a desktop's notification service would
// see them.
#include "watcher/gathered_notices.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "lifeadmin/deadlines.h"
#include "platform/notifier.h"
#include "tray/post_pass_notices.h"
#include "watcher/deadlines_step.h"
#include "watcher/institutions.h"
#include "watcher/loop_fixture.h"
#include "watcher/notices_step.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

// A shell whose notices go to the recording notifier, as the desktop's go to
// the notification service.
class NotifierShell final : public Shell {
public:
    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice& notice) override {
        (void)notifier.show({.title = notice.title, .body = notice.body}, {});
    }
    void quit(int) override {}

    RecordingNotifier notifier;
};

Notice titled(std::string title, NoticeAction::Kind kind = NoticeAction::Kind::Navigate) {
    return {.title = std::move(title), .body = "body", .action = {.kind = kind, .value = "1"}};
}

TEST(SummaryNotice, NamesWhatCameAndCountsTheReminders) {
    using Kind = NoticeAction::Kind;
    struct Case {
        std::vector<Notice> notices;
        std::optional<std::string> body;  // none: no notice
        std::string view;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, ""},
        {{titled("Bill is due in 3 days", Kind::ShowDate)}, "body", ""},
        {{titled("Bill is due in 3 days", Kind::ShowDate), titled("Passport expires in 20 days", Kind::ShowDate)},
         "2 bills and dates to look at — click to see it all.",
         "bills"},
        {{titled("Bill is due in 3 days", Kind::ShowDate), titled("You already have 5 of these files")},
         "Bill is due in 3 days · You already have 5 of these files — click to see it all.",
         "home"},
        {{titled("A", Kind::ShowDate), titled("B", Kind::ShowDate), titled("C", Kind::ShowDate),
          titled("You already have 5 of these files"), titled("New folder for Telecom"), titled("Organized 4 files")},
         "3 bills and dates to look at · You already have 5 of these files · New folder for Telecom +1 more — click "
         "to see it all.",
         "home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notices.size());
        const auto summary = summary_notice(c.notices);
        ASSERT_EQ(summary.has_value(), c.body.has_value());
        if (!summary) continue;
        EXPECT_EQ(summary->body, *c.body);
        if (c.notices.size() == 1) {
            EXPECT_EQ(summary->title, c.notices.front().title);
        } else {
            EXPECT_EQ(summary->title, "Vantoli had a first look");
            EXPECT_EQ(summary->action.kind, Kind::Navigate);
            EXPECT_EQ(summary->action.value, c.view);
        }
    }
}

class FirstLook : public testing::LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        state().set_shell(m_shell);
    }

    // Five bills due in three days, their documents in Documents.
    void five_bills() {
        const std::int64_t now = unix_now();
        const std::string due = format_day(std::chrono::sys_days{local_date(now)} + std::chrono::days{3});
        for (int i = 1; i <= 5; ++i) {
            const fs::path path = home() / "Documents" / ("bill" + std::to_string(i) + ".pdf");
            write_file(path, "bill " + std::to_string(i));
            ASSERT_TRUE(state().lock_db()->execute(
                "INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, 'due', ?2, ?3, 0)", path, due,
                "Bill " + std::to_string(i)));
        }
    }

    // The real notices and deadlines steps; the pass tells what a first pass
    // over a new user's files told: copies already there and a new folder.
    LoopSteps steps_with_pass_notices() {
        return {.notices = run_notices_step,
                .deadlines = run_deadlines_step,
                .organize = [home = home()](const std::shared_ptr<AppState>& state, const PassPaths&) -> PassLeft {
                    std::vector<KnownCopy> copies;
                    for (int i = 1; i <= 5; ++i)
                        copies.push_back({.name = fmt::format("copy{}.pdf", i),
                                          .path = (home / "Downloads" / fmt::format("copy{}.pdf", i)).native(),
                                          .original = (home / "Documents" / fmt::format("copy{}.pdf", i)).native()});
                    announce_duplicates(*state->shell(), copies);
                    state->shell()->show_notice(
                        institution_notice({.name = "Telecom", .folder = home / "Documents" / "Telecom", .moved = 3}));
                    return std::vector<std::filesystem::path>();
                }};
    }

    std::vector<Notification> shown() { return m_shell->notifier.shown(); }

    std::shared_ptr<NotifierShell> m_shell = std::make_shared<NotifierShell>();
};

TEST_F(FirstLook, RightAfterSetupOneNoticeStandsForEverythingTheStepsTold) {
    five_bills();
    {
        auto held = state().lock_settings();
        held->onboarded = false;
    }
    WatcherLoop loop(shared_state(), m_clock, steps_with_pass_notices());
    loop.run_cycle();
    EXPECT_TRUE(shown().empty());

    // Onboarding is done while the loop runs.
    {
        auto held = state().lock_settings();
        held->onboarded = true;
    }
    loop.run_cycle();
    const auto first = shown();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].title, "Vantoli had a first look");
    EXPECT_EQ(first[0].body,
              "5 bills and dates to look at · You already have 5 of these files · New folder for Telecom — click to "
              "see it all.");
    // The shell is the program's own again: later notices come one by one.
    EXPECT_EQ(state().shell(), m_shell);
    state().shell()->show_notice(titled("Organized 2 files"));
    EXPECT_EQ(shown().size(), 2u);
}

TEST_F(FirstLook, ARestartShowsNoReminderStageAgain) {
    five_bills();
    {
        WatcherLoop loop(shared_state(), m_clock, steps_with_pass_notices());
        loop.run_cycle();
    }
    ASSERT_EQ(shown().size(), 1u);

    // The next start, with the stages as the first run stored them.
    WatcherLoop restarted(shared_state(), m_clock,
                          {.notices = run_notices_step, .deadlines = run_deadlines_step, .organize = {}});
    restarted.run_cycle();
    EXPECT_EQ(shown().size(), 1u);
}

}  // namespace
}  // namespace vantoli
