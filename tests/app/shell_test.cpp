// The start-up logic both shells share: the background notice at the main
// window's close, notification clicks and the background work of setup.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_shell.h"
#include "app/startup.h"
#include "core/child_process.h"
#include "core/database.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "engine/engine_state.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Drives the shared start-up functions against a RecordingShell and an AppState over a new
// database in a temporary folder, and checks what the shell was asked to show, which events went
// out and what was stored or logged. Window closes and clicks run from case tables; the background
// work has a single scenario. Where the event sink or the log path must be set, the code runs in a
// child process, which hands its findings back through files and its exit code. A state belongs to
// one case, so no marker or pause carries over to the next.
std::shared_ptr<AppState> make_state(const fs::path& folder, Settings settings) {
    auto db = open_database(folder / "vantoli.db");
    if (!db) throw std::runtime_error(db.error().full());
    return std::make_shared<AppState>(std::move(*db), std::move(settings));
}

// Gives nullopt both when the row is unset and when reading it fails, so a case that expects no
// marker can't tell the two apart. The database is held only until the return.
std::optional<std::string> marker(AppState& state) {
    auto db = state.lock_db();
    auto value = get_setting(*db, app::BACKGROUND_NOTICE_MARKER);
    return value ? *value : std::nullopt;
}

TEST(BackgroundNotice, ComesAtTheFirstCloseAfterOnboardingOnly) {
    struct Case {
        const char* name;
        bool onboarded;
        bool marker_before;
        // Counted after two closes, so that 1 proves the second close was silent: the first one
        // stored the marker "1".
        size_t notices_after_two_closes;
        std::optional<std::string> marker_after;
    };
    const Case cases[] = {
        {"onboarded: once", true, false, 1, "1"},
        {"before onboarding: never, and the marker stays unset", false, false, 0, std::nullopt},
        {"already shown in an earlier run", true, true, 0, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Settings settings;
        settings.onboarded = c.onboarded;
        auto state = make_state(dir.path(), settings);
        // Planting the marker stands in for an earlier run. The database handle ends with this
        // block, before the closes, which reach the marker through the same state.
        if (c.marker_before) {
            auto db = state->lock_db();
            ASSERT_TRUE(set_setting_value(*db, app::BACKGROUND_NOTICE_MARKER, "1"));
        }
        // Declared after the state it refers to, so it is destroyed first, while that state still
        // exists.
        testing::ShellScope shell(*state);
        app::on_main_window_closed(*state);
        app::on_main_window_closed(*state);

        const auto notices = shell->notices();
        // An ASSERT leaves the whole test, not just this case. It has to come before notices[0] is
        // read.
        ASSERT_EQ(notices.size(), c.notices_after_two_closes);
        EXPECT_EQ(marker(*state), c.marker_after);
        if (notices.empty()) continue;
        EXPECT_EQ(notices[0].title, "Vantoli is still working");
        EXPECT_EQ(notices[0].body, app::BACKGROUND_NOTICE_BODY);
        EXPECT_EQ(notices[0].action.kind, NoticeAction::Kind::Navigate);
        EXPECT_EQ(notices[0].action.value, "home");
    }
}

TEST(NoticeAction, ClicksRevealOrShowTheMainWindow) {
    struct Case {
        const char* name;
        NoticeAction action;
        // False leaves the reveal function empty, which is how a missing file manager looks to the
        // code under test. The click then falls back to the main window: shown is 1 and nothing is
        // revealed.
        bool with_reveal;
        int shown;
        std::vector<fs::path> revealed;
    };
    const Case cases[] = {
        {"reveal", {NoticeAction::Kind::Reveal, "/h/Documents/a.pdf"}, true, 0, {"/h/Documents/a.pdf"}},
        {"reveal without a file manager", {NoticeAction::Kind::Reveal, "/h/a.pdf"}, false, 1, {}},
        {"open preferences", {NoticeAction::Kind::OpenPreferences, "general"}, true, 1, {}},
        {"none", {}, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingShell shell;
        std::vector<fs::path> revealed;
        app::RevealFn reveal;
        if (c.with_reveal) reveal = [&](const fs::path& path) { revealed.push_back(path); };
        // No state is passed and no event sink is set here, so only the window count and the
        // revealed paths are compared.
        app::run_notice_action(c.action, shell, reveal);
        EXPECT_EQ(shell.main_window_shown(), c.shown);
        EXPECT_EQ(revealed, c.revealed);
    }
}

// The event sink and the log are set once per process: a child each. Every
// action that opens a view shows the main window first, then sends its event.
TEST(NoticeAction, EachActionShowsTheMainWindowThenSendsItsEvent) {
    struct Case {
        const char* name;
        NoticeAction action;
        std::string seen;  // "{windows shown} {event} {payload}" per event
    };
    // The strings are compared byte for byte, so the order of the JSON keys counts too. Resume
    // sends two events, both with a 1 in front: the window is shown once, ahead of both. The id
    // "4x" expects no event at all.
    const Case cases[] = {
        {"navigate", {NoticeAction::Kind::Navigate, "history"}, "1 vantoli://navigate \"history\"\n"},
        {"report",
         {NoticeAction::Kind::OpenReport, "Couldn't move a file", "disk full"},
         "1 vantoli://report {\"kind\":\"problem\",\"error\":\"disk full\",\"title\":\"Couldn't move a file\"}\n"},
        {"show a date", {NoticeAction::Kind::ShowDate, "42"}, "1 vantoli://show-date 42\n"},
        {"a date id that is not a number", {NoticeAction::Kind::ShowDate, "4x"}, ""},
        {"preferences", {NoticeAction::Kind::OpenPreferences, "general"}, "1 vantoli://preferences \"general\"\n"},
        {"update",
         {NoticeAction::Kind::ShowUpdate, R"({"version":"1.2.0","current":"1.1.0","notes":null,"date":null})"},
         "1 vantoli://update-show {\"version\":\"1.2.0\",\"current\":\"1.1.0\",\"notes\":null,\"date\":null}\n"},
        {"resume", {NoticeAction::Kind::Resume, ""}, "1 vantoli://navigate \"home\"\n1 vantoli://updated null\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The child's variables are lost to the parent when it ends, so what it saw travels
        // through this file.
        const fs::path out = dir.path() / "seen.txt";
        const fs::path log = dir.path() / "vantoli.log";
        const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
            log_file_path.set(log);
            Settings settings;
            // Paused in every case, not just for Resume: another action that cleared the pause
            // would add "resumed" to the text and fail the comparison.
            settings.paused = true;
            auto state = make_state(dir.path(), settings);
            testing::RecordingShell shell;
            std::string seen;
            // The window count is read at the moment the event is sent. An action that sent its
            // event before showing the window would write 0 instead of 1.
            set_event_emitter([&](std::string_view name, const OrderedJson& payload) {
                seen += std::to_string(shell.main_window_shown()) + " " + std::string(name) + " " + dump_json(payload) +
                        "\n";
            });
            app::run_notice_action(c.action, shell, {}, state.get());
            // Resume clears the pause in memory and in the stored row.
            const bool paused_now = state->lock_settings()->paused;
            const bool stored_paused = load_settings(*state->lock_db()).value().paused;
            const bool resumed = !paused_now && !stored_paused;
            seen += resumed ? "resumed\n" : "";
            // Written even when nothing was seen, so the "4x" case compares an empty file with an
            // empty string.
            testing::write_file(out, seen);
            return 0;
        });
        ASSERT_TRUE(end.exited_with(0)) << end.describe() << read_file(dir.path() / "stderr.txt");
        const bool resume = c.action.kind == NoticeAction::Kind::Resume;
        EXPECT_EQ(read_file(out), c.seen + (resume ? "resumed\n" : ""));
        // The click is logged whatever its kind, even when the date id is refused and no event
        // follows.
        EXPECT_NE(read_file(log).find("notification clicked: "), std::string::npos);
        if (resume) EXPECT_NE(read_file(log).find(" resumed from a notification\n"), std::string::npos);
    }
}

TEST(BackgroundWork, InstallsTheShellLogsThePermissionOrganizesThisLaunchsPathsAndTellsOfPasses) {
    TempDir dir;
    const fs::path log = dir.path() / "vantoli.log";
    const fs::path file = dir.path() / "scan.pdf";
    testing::write_file(file, "%PDF");
    // Each failed step has an exit code of its own, which the parent prints: 3 the shell was not
    // installed, 4 the main window was not shown, 5 the permission was not logged, 6 the duplicate
    // notice did not arrive.
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        // The handed file lies in the home folder, as the system's own
        // folders (/tmp among them) are organized by no door.
        setenv("HOME", dir.path().c_str(), 1);
        log_file_path.set(log);
        Settings settings;
        settings.onboarded = true;
        settings.notify_moves = true;
        app::Started started{.data_folder = dir.path(), .state = make_state(dir.path(), settings)};
        auto recorder = std::make_shared<testing::RecordingShell>();
        // Laid out like argv, with the program's path first. The one path after --organize is the
        // "1 item(s)" expected in the log below.
        const std::vector<std::string> args = {"/usr/bin/vantoli", "--hidden", "--organize", file.native()};
        app::start_background_work(started, recorder, args);
        // Checked without waiting, unlike the steps after it: the shell must be in place by the
        // time start_background_work returns, whereas the rest may finish later.
        if (started.state->shell() != recorder) return 3;
        // The organize worker shows the main window when it is done.
        if (!testing::wait_for([&] { return recorder->main_window_shown() == 1; })) return 4;
        if (!testing::wait_for([&] { return read_file(log).find("notification permission") != std::string::npos; }))
            return 5;
        // The notices after passes the user did not watch reach this shell.
        pass_notices(*started.state)
            .announce_duplicates({{.name = "a.pdf", .path = "/x/a.pdf", .original = "/y/a.pdf"}});
        // Looks for the title anywhere in the list, so other notices recorded before or after it
        // do no harm.
        if (!testing::wait_for([&] {
                const auto shown = recorder->notices();
                return std::ranges::any_of(shown,
                                           [](const Notice& n) { return n.title == "You already have “a.pdf”"; });
            }))
            return 6;
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe() << read_file(dir.path() / "stderr.txt");
    const std::string text = read_file(log);
    EXPECT_NE(text.find(" notification permission: \"granted\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" organize from menu: 1 item(s) → 1 target(s)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantoli
