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
#include "core/database_recovery.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/settings_commands.h"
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
        const auto summary = summary_notice(c.notices, GatheredAt::FirstLook);
        ASSERT_EQ(summary.has_value(), c.body.has_value());
        if (!summary) continue;
        EXPECT_EQ(summary->body, *c.body);
        if (c.notices.size() == 1) {
            EXPECT_EQ(summary->title, c.notices.front().title);
        } else {
            EXPECT_EQ(summary->title, "Vantoli had a first look");
            EXPECT_EQ(summary->action.kind, Kind::Navigate);
            EXPECT_EQ(summary->action.value, c.view);
            const auto later = summary_notice(c.notices, GatheredAt::LaterStart);
            ASSERT_TRUE(later);
            EXPECT_EQ(later->title, LATER_START_TITLE);
            EXPECT_EQ(later->body, summary->body);
        }
    }
}

// After setup's own tidy-up ("Tidied 266 files."), what the first look tells
// is said to be what came after it, one notice or several; reminders alone
// have nothing to do with the tidy-up and stay as they were.
TEST(SummaryNotice, AfterSetupsTidyUpItSaysItTellsWhatCameAfter) {
    using Kind = NoticeAction::Kind;
    struct Case {
        std::vector<Notice> notices;
        std::string title;
        std::string body;
        Kind action;
    };
    const std::vector<Case> cases = {
        {{titled("Organized 3 files", Kind::Navigate)},
         "Since your first tidy-up",
         "Organized 3 files — click to see it.",
         Kind::Navigate},
        {{titled("Moved “a.pdf”", Kind::Reveal)},
         "Since your first tidy-up",
         "Moved “a.pdf” — click to see it.",
         Kind::Reveal},
        {{titled("Organized 3 files"), titled("You already have 4 of these files")},
         "Since your first tidy-up",
         "Organized 3 files · You already have 4 of these files — click to see it all.",
         Kind::Navigate},
        {{titled("Bill is due in 3 days", Kind::ShowDate), titled("Organized 3 files")},
         "Since your first tidy-up",
         "Bill is due in 3 days · Organized 3 files — click to see it all.",
         Kind::Navigate},
        {{titled("Bill is due in 3 days", Kind::ShowDate)}, "Bill is due in 3 days", "body", Kind::ShowDate},
        {{titled("A", Kind::ShowDate), titled("B", Kind::ShowDate)},
         "Vantoli had a first look",
         "2 bills and dates to look at — click to see it all.",
         Kind::Navigate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notices.front().title);
        const auto summary = summary_notice(c.notices, GatheredAt::AfterFirstTidyUp);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->title, c.title);
        EXPECT_EQ(summary->body, c.body);
        EXPECT_EQ(summary->action.kind, c.action);
    }
}

// Runs of the program over one store, each opening it as start-up does, and
// the watcher loop's first cycles in them: the first look is the install's,
// told once whatever the runs and their timing.
class FirstLookAcrossRuns : public testing::AppStateHome {
protected:
    void TearDown() override {
        m_dispatcher.reset();
        m_state.reset();
        AppStateHome::TearDown();
    }

    // A new run over the store at `file`, with the settings it holds.
    void start_run(const fs::path& file) {
        m_dispatcher.reset();
        m_state.reset();
        fs::create_directories(file.parent_path());
        auto opened = open_database_with_recovery(file);
        ASSERT_TRUE(opened) << opened.error().full();
        m_restored = opened->restored.has_value();
        auto settings = load_settings(opened->db);
        ASSERT_TRUE(settings) << settings.error().full();
        m_state = std::make_shared<AppState>(std::move(opened->db), std::move(*settings));
        m_state->set_shell(m_shell);
        CommandTable table;
        register_settings_commands(table, {});
        start(std::move(table));
    }
    void onboard() {
        const std::string downloads = (home() / "Downloads").native();
        ASSERT_EQ(
            run("complete_onboarding", OrderedJson{{"watched", {downloads}}, {"mode", "balanced"}}.dump()).substr(0, 3),
            "ok ");
    }
    // One cycle of a new loop whose pass tells two things; `quit` begins the
    // program's quit while the pass runs, as a quit during the first pass does.
    void cycle(bool quit = false) {
        testing::FakeClock clock;
        WatcherLoop loop(m_state, clock,
                         {.notices = {},
                          .deadlines = {},
                          .organize = [quit](const std::shared_ptr<AppState>& state, const PassPaths&) -> PassLeft {
                              state->shell()->show_notice(titled("Organized 2 files"));
                              if (quit) state->begin_quit();
                              state->shell()->show_notice(titled("You already have 3 of these files"));
                              return std::vector<std::filesystem::path>();
                          }});
        loop.run_cycle();
    }
    std::size_t titled_count(std::string_view title) {
        const auto shown = m_shell->notifier.shown();
        return std::ranges::count_if(shown, [&](const Notification& n) { return n.title == title; });
    }

    std::shared_ptr<NotifierShell> m_shell = std::make_shared<NotifierShell>();
    bool m_restored = false;
};

TEST_F(FirstLookAcrossRuns, TheFirstLookIsToldOncePerInstall) {
    enum class Step { Run, Onboard, Cycle, QuitInCycle, BackFromCopy };
    using enum Step;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::size_t later;  // starts after the first look that told what they did
    };
    const Case cases[] = {
        {"setup, then three restarts", {Run, Onboard, Cycle, Run, Cycle, Run, Cycle, Run, Cycle}, 3},
        {"a quit before the first cycle", {Run, Onboard, Run, Cycle, Run, Cycle}, 1},
        {"a cycle before setup was done", {Run, Cycle, Onboard, Cycle, Run, Cycle}, 1},
        {"setup done in a later run", {Run, Cycle, Run, Cycle, Onboard, Cycle, Run, Cycle}, 1},
        {"a quit during the first pass", {Run, Onboard, QuitInCycle, Run, Cycle, Run, QuitInCycle}, 2},
        {"the store put back from its copy", {Run, Onboard, Cycle, BackFromCopy, Cycle, Run, Cycle}, 2},
    };
    int home_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = home() / fmt::format("home-{}", ++home_number) / "vantoli.db";
        m_shell = std::make_shared<NotifierShell>();
        for (const Step step : c.steps) {
            switch (step) {
                case Run:
                    start_run(file);
                    break;
                case Onboard:
                    onboard();
                    break;
                case Cycle:
                case QuitInCycle:
                    cycle(step == QuitInCycle);
                    break;
                case BackFromCopy: {
                    ASSERT_TRUE(secure_store(*m_state->lock_db()));
                    m_dispatcher.reset();
                    m_state.reset();
                    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.native() + suffix);
                    write_file(file, "not a database any more");
                    start_run(file);
                    EXPECT_TRUE(m_restored);
                    break;
                }
            }
        }
        EXPECT_EQ(titled_count(FIRST_LOOK_TITLE), 1u);
        EXPECT_EQ(titled_count(LATER_START_TITLE), c.later);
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

// The first look is framed by what setup did: after its tidy-up (the
// `approve` of setup, with its label) it tells what came after; after an
// approval of another name, or none, it is the first look.
TEST_F(FirstLook, AfterSetupsTidyUpTheFirstLookTellsWhatCameAfterIt) {
    const struct {
        std::optional<std::string> label;
        std::string_view title;
    } cases[] = {
        {"First tidy-up", "Since your first tidy-up"},
        {"Approved", "Vantoli had a first look"},
        {std::nullopt, "Vantoli had a first look"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.value_or("no tidy-up"));
        m_shell = std::make_shared<NotifierShell>();
        state().set_shell(m_shell);
        ASSERT_TRUE(state().lock_db()->execute("DELETE FROM settings WHERE key = 'first_look'"));
        ASSERT_TRUE(state().lock_db()->execute("DELETE FROM sessions"));
        if (c.label) {
            const fs::path shot = downloads() / fmt::format("Screenshot 2026-09-1{} at 10.00.00.png", ++round);
            testing::write_settled_file(shot, "\x89PNG\r\n\x1a\n");
            const auto passed = scan(state(), false, std::nullopt);
            ASSERT_TRUE(passed) << passed.error().full();
            const auto pending = list_proposals(state(), "all");
            ASSERT_TRUE(pending);
            std::vector<std::string> ids;
            for (const Proposal& p : *pending) ids.push_back(p.id);
            ASSERT_FALSE(ids.empty());
            const auto tidied = approve(state(), ids, c.label);
            ASSERT_TRUE(tidied) << tidied.error().full();
            ASSERT_GE(tidied->done, 1u);
        }
        WatcherLoop loop(shared_state(), m_clock, steps_with_pass_notices());
        loop.run_cycle();
        const auto first = shown();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].title, c.title);
        EXPECT_EQ(first[0].body, "You already have 5 of these files · New folder for Telecom — click to see it all.");
    }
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
