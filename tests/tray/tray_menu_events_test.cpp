/*
 * Sends menu item ids to the tray's event handler and checks what comes of them. An id is parsed
 * into a request; window requests reach the shell and the page, while work on the store is carried
 * out after the click has returned, in the order of the clicks. The tests therefore poll the
 * database, the disk and a shared log instead of checking at once. That log is written from
 * several threads under a mutex by the shell, the reveal and open callbacks and the event emitter.
 * The last test drives the service that builds the menu and checks how refresh requests are
 * merged.
 */
#include "tray/tray_menu_events.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/database.h"
#include "core/events.h"
#include "core/settings_rows.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "tray/tray_service.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::wait_for;
using testing::write_file;
using Kind = TrayRequest::Kind;

// An id is either a fixed word or a word, a colon and a number. The number may have one sign and
// must take up the whole rest of the id, so "4x", " 4" and "1:2" are refused. It must also fit 64
// signed bits: 9223372036854775807 is the largest taken, and one more is refused.
TEST(TrayMenuId, IsReadAsItsRequest) {
    struct Case {
        std::string_view id;
        TrayRequest request;
    };
    // An empty request is what an id that cannot be read gives. "open" and "undo" are requests of
    // their own without a number, and differ from "open:17" and "undo:17".
    const Case cases[] = {
        // Dates
        {"date:42", {Kind::ShowDate, 42}},
        {"date:+7", {Kind::ShowDate, 7}},
        {"date:-3", {Kind::ShowDate, -3}},
        {"date:", {}},
        {"date:+", {}},
        {"date:-", {}},
        {"date:4x", {}},
        {"date:+-3", {}},
        {"date: 4", {}},
        {"date:9223372036854775807", {Kind::ShowDate, 9223372036854775807}},
        {"date:9223372036854775808", {}},
        // A recent move's items
        {"reveal:17", {Kind::Reveal, 17}},
        {"open:17", {Kind::Open, 17}},
        {"undo:17", {Kind::UndoMove, 17}},
        {"open:abc", {}},
        {"undo:", {}},
        {"reveal:1:2", {}},
        {"move:3", {}},
        // Fixed ids, compared exactly
        {"open", {Kind::Window, 0}},
        {"pending", {Kind::Window, 0}},
        {"history", {Kind::History, 0}},
        {"bills", {Kind::Bills, 0}},
        {"feedback", {Kind::Feedback, 0}},
        {"report", {Kind::Report, 0}},
        {"scan", {Kind::Scan, 0}},
        {"pause", {Kind::Pause, 0}},
        {"undo", {Kind::UndoBatch, 0}},
        {"quit", {Kind::Quit, 0}},
        {"Quit", {}},
        {"recent-title", {}},
        {"recent-none", {}},
        {"foo", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const TrayRequest got = parse_tray_menu_id(c.id);
        // Compared as integers, so that a mismatch is printed as plain numbers.
        EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.request.kind));
        EXPECT_EQ(got.number, c.request.number);
    }
}

// Writes every call of the core on the shell into one log, with the events.
class LogShell final : public Shell {
public:
    explicit LogShell(std::function<void(std::string)> note) : m_note(std::move(note)) {}
    void show_main_window() override { m_note("main window"); }
    void hide_panel() override { m_note("hide panel"); }
    // These calls are not logged, so they cannot disturb the tests that compare the log as a
    // whole.
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice&) override {}
    void quit(int code) override { m_note(fmt::format("quit {}", code)); }

private:
    // May be called from a thread other than the test's, so the function handed in has to do its
    // own locking, as TrayClicks::note does.
    std::function<void(std::string)> m_note;
};

// A state with Downloads watched and a running event handler, whose shell and file callbacks write
// into one log instead of opening anything.
class TrayClicks : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        Settings settings = testing::watching_downloads(home());
        // With no stability wait, a pass takes a file the test has just written instead of leaving
        // it for later.
        settings.stability_secs = 0;
        fs::create_directories(home() / "Downloads");
        open_state(home() / "vantoli.db", std::move(settings));
        // Set before the handler starts, so that the first click already finds a shell.
        m_state->set_shell(std::make_shared<LogShell>([this](std::string line) { note(std::move(line)); }));
        auto events =
            TrayMenuEvents::start(m_state, {.reveal = [this](const fs::path& p) { note("reveal " + p.native()); },
                                            .open = [this](const fs::path& p) { note("open " + p.native()); }});
        ASSERT_TRUE(events) << events.error().full();
        m_events = std::move(*events);
    }
    void TearDown() override {
        // The handler goes first: its callbacks write to this object's log, and its work uses the
        // shell and the state that are taken down after it.
        m_events.reset();
        m_state->set_shell(nullptr);
        AppStateHome::TearDown();
    }

    void note(std::string line) {
        std::lock_guard lock(m_mutex);
        m_log += line + "\n";
    }
    std::string log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    // Runs one statement with bound values. A failed ASSERT here leaves this helper but not the
    // test that called it.
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto done = m_state->lock_db()->execute(text, args...);
        ASSERT_TRUE(done) << done.error().full();
    }
    // A file that the program moved from Downloads to Documents/Moved.
    int64_t moved(const std::string& session, const std::string& name) {
        // The file is written at the destination and nothing at the source, as things stand after
        // a real move, so an undo has a file to bring back and a free place for it.
        const fs::path dst = home() / "Documents" / "Moved" / name;
        write_file(dst, "moved " + name);
        // OR IGNORE lets several moves share a session: a second call with the same name keeps the
        // row that is there. The action is inserted after it, so the row id returned below is the
        // action's and not the session's.
        sql("INSERT OR IGNORE INTO sessions (id, kind, label, started_at) VALUES (?1, 'auto', 'Organized', 0)",
            session);
        sql("INSERT INTO actions (session_id, proposal_id, kind, src, dst, category, size, created_dirs, at) "
            "VALUES (?1, NULL, 'move', ?2, ?3, 'Invoice', 1, '[]', 0)",
            session, (home() / "Downloads" / name).native(), dst.native());
        return m_state->lock_db()->last_insert_rowid();
    }
    // False as well when the row is missing or the read fails, so it can be polled with wait_for.
    bool reverted(int64_t id) {
        auto row = m_state->lock_db()->query("SELECT reverted_at IS NOT NULL FROM actions WHERE id = ?1", id);
        // The undo's pass may still be writing: a read it turned away is asked again.
        return row && row->step().value_or(false) && row->int64(0) == 1;
    }
    // Reads the saved row, not the settings held in memory. The lock is kept in a variable so that
    // it lasts for the whole read.
    bool saved_paused() {
        auto db = m_state->lock_db();
        auto settings = load_settings(*db);
        return settings && settings->paused;
    }

    // Members are destroyed in reverse order, so the mutex and the log would go before the handler
    // that writes to them. TearDown resets it early for that reason.
    std::unique_ptr<TrayMenuEvents> m_events;
    std::mutex m_mutex;
    std::string m_log;
};

TEST_F(TrayClicks, NoClickWaitsForTheStore) {
    const int64_t id = moved("s", "a.pdf");
    // Declared outside the block that holds the lock: the destructor of a future from std::async
    // waits for its task. If the check below fails, the lock is released first and the clicks can
    // finish; inside the block, a click stuck on the store would hang the test.
    std::future<void> clicked;
    {
        auto db = m_state->lock_db();  // as a long pass would
        clicked = std::async(std::launch::async, [&] {
            for (std::string_view click : {"pause", "undo", "scan", "open", "date:3", "history"})
                m_events->on_tray_menu_event(click);
            // The "undo" above already takes back this move, the only one there is, so this click
            // meets an action that is undone.
            m_events->on_tray_menu_event(fmt::format("undo:{}", id));
            m_events->on_tray_menu_event(fmt::format("reveal:{}", id));
        });
        ASSERT_EQ(clicked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    // Once the store is free the work is done, in the order of the clicks.
    ASSERT_TRUE(wait_for([&] { return log().find("reveal ") != std::string::npos; })) << log();
    // The reveal was clicked last and the work is done in order, so its line in the log means that
    // the pause and the undos are finished. No further waiting is needed.
    EXPECT_TRUE(saved_paused());
    EXPECT_TRUE(reverted(id));
}

TEST_F(TrayClicks, PauseFlipsAndSavesEachTime) {
    for (const bool expected : {true, false}) {
        m_events->on_tray_menu_event("pause");
        ASSERT_TRUE(wait_for([&] { return saved_paused() == expected; }));
        // Checked without a wait: once the saved row has changed, the settings in memory must
        // agree with it.
        EXPECT_EQ(current_settings(*m_state).paused, expected);
    }
}

TEST_F(TrayClicks, UndoPutsBackOneMoveOrTheLastBatch) {
    // Both sessions are stored with the start time 0, so that time alone does not tell which is
    // the newest.
    const int64_t first = moved("older", "old.pdf");
    const int64_t a = moved("newer", "a.pdf");
    const int64_t b = moved("newer", "b.pdf");

    m_events->on_tray_menu_event(fmt::format("undo:{}", a));
    ASSERT_TRUE(wait_for([&] { return reverted(a); }));
    // Not polled: the file must be back by the time its row is marked as undone.
    EXPECT_TRUE(fs::exists(home() / "Downloads" / "a.pdf"));
    EXPECT_FALSE(reverted(b));

    // The rest of the newest session that still stands, and nothing older.
    m_events->on_tray_menu_event("undo");
    ASSERT_TRUE(wait_for([&] { return reverted(b); }));
    EXPECT_TRUE(fs::exists(home() / "Downloads" / "b.pdf"));
    EXPECT_FALSE(reverted(first));
    EXPECT_TRUE(fs::exists(home() / "Documents" / "Moved" / "old.pdf"));

    // The files that came back are planned afresh, as after the history's undo.
    ASSERT_TRUE(wait_for([&] {
        auto row = m_state->lock_db()->query("SELECT COUNT(*) FROM files WHERE path = ?1",
                                             (home() / "Downloads" / "b.pdf").native());
        // The undo's pass may still be writing: a read it turned away is asked again.
        return row && row->step().value_or(false) && row->int64(0) == 1;
    }));

    // An action already undone stays as it is.
    m_events->on_tray_menu_event(fmt::format("undo:{}", a));
    // Serves as a marker. The work is done in order, so once this reveal is logged the repeated
    // undo before it has been dealt with, and a.pdf must still be in Downloads.
    m_events->on_tray_menu_event(fmt::format("reveal:{}", a));
    ASSERT_TRUE(wait_for([&] { return log().find("reveal ") != std::string::npos; }));
    EXPECT_TRUE(fs::exists(home() / "Downloads" / "a.pdf"));
}

TEST_F(TrayClicks, ShowAndOpenHandTheDestinationOnAndAnUnknownActionNothing) {
    const int64_t id = moved("s", "Bill 03.pdf");
    const std::string dst = (home() / "Documents" / "Moved" / "Bill 03.pdf").native();
    // No action has the id 999. These clicks come first, so when the last "open" is logged they
    // have been handled too, and the comparison of the whole log shows that they wrote nothing.
    m_events->on_tray_menu_event("reveal:999");
    m_events->on_tray_menu_event("open:999");
    m_events->on_tray_menu_event(fmt::format("reveal:{}", id));
    m_events->on_tray_menu_event(fmt::format("open:{}", id));
    ASSERT_TRUE(wait_for([&] { return log().find("open ") != std::string::npos; })) << log();
    EXPECT_EQ(log(), fmt::format("reveal {}\nopen {}\n", dst, dst));
}

TEST_F(TrayClicks, TidyUpRunsAPassOverTheWatchedFolders) {
    // Written straight into the watched folder without any row, so the row waited for below has to
    // come from a pass.
    write_file(home() / "Downloads" / "notes.txt", "shopping list");
    m_events->on_tray_menu_event("scan");
    ASSERT_TRUE(wait_for([&] {
        auto row = m_state->lock_db()->query("SELECT COUNT(*) FROM files WHERE name = 'notes.txt'");
        // The undo's pass may still be writing: a read it turned away is asked again.
        return row && row->step().value_or(false) && row->int64(0) == 1;
    }));
}

// The event sink is set once per process: the window and event ids run in a
// child, which writes what the shell and the page saw.
TEST_F(TrayClicks, WindowItemsShowTheWindowThenSendTheView) {
    const fs::path out = home() / "seen.txt";
    // No worker of ours may be running (or still starting) when the process
    // forks: a lock it held would stay held in the child for good.
    m_events.reset();
    // The child works on a copy of this object's memory, so its log never reaches the parent; it
    // is handed over through the file. The exit code tells what went wrong: 2 when the handler did
    // not start, 1 when the last event did not come in time.
    const auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        set_event_emitter([&](std::string_view name, const OrderedJson& payload) {
            note(fmt::format("{} {}", name, dump_json(payload)));
        });
        // No reveal or open callback is needed: no id sent here names an action by a number.
        auto events = TrayMenuEvents::start(m_state, {});
        if (!events) return 2;
        m_events = std::move(*events);
        for (std::string_view id : {"date:42", "date:4x", "pending", "open", "history", "bills", "feedback", "report",
                                    "recent-title", "open:abc", "foo", "quit"}) {
            // A marker before each click shows which lines belong to it. The exact text expected
            // below needs these ids to be carried out before the call returns. "quit" is only
            // logged by the shell, so the child runs on.
            note(fmt::format("> {}", id));
            m_events->on_tray_menu_event(id);
        }
        // Store work ends in "vantoli://updated" even when it changed nothing.
        note("> undo");
        m_events->on_tray_menu_event("undo");
        // The undo is store work and ends after its click has returned, so its event is waited for
        // before the log is written out.
        if (!wait_for([&] { return log().ends_with("vantoli://updated null\n"); })) return 1;
        write_file(out, log());
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(read_file(out),
              "> date:42\nmain window\nvantoli://show-date 42\n"
              "> date:4x\n"
              "> pending\nmain window\n"
              "> open\nmain window\n"
              "> history\nmain window\nvantoli://navigate \"history\"\n"
              "> bills\nmain window\nvantoli://navigate \"bills\"\n"
              "> feedback\nmain window\nvantoli://report {\"kind\":\"feedback\"}\n"
              "> report\nmain window\nvantoli://report {\"kind\":\"problem\"}\n"
              "> recent-title\n> open:abc\n> foo\n"
              "> quit\nquit 0\n"
              "> undo\nvantoli://updated null\n");
}

// The first build is held at a gate while five more requests arrive. After the release one build
// answers all five, which makes two builds and not six, and a request made later gets a build of
// its own.
TEST(TrayRefresh, RequestsDuringABuildAreServedByOneMoreBuild) {
    testing::TempDir dir;
    auto db = open_database(dir.path() / "vantoli.db");
    ASSERT_TRUE(db);
    auto state = std::make_shared<AppState>(std::move(*db), default_settings());

    std::mutex mutex;
    std::vector<std::string> shown;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> builds{0};
    std::atomic<bool> final_phase{false};
    // Declared after the variables its callbacks capture by reference, so it is destroyed before
    // them.
    auto service = TrayService::start(
        state,
        [&](TrayMenu menu) {
            std::lock_guard lock(mutex);
            shown.push_back(menu.tooltip);
        },
        {},
        [&](AppState&) {
            const int n = ++builds;
            if (n == 1) gate.wait();
            return TrayMenu{.tooltip = final_phase ? "final" : fmt::format("build {}", n)};
        });
    ASSERT_TRUE(service);
    (*service)->request_refresh();
    // The first build must have begun before the five requests are made; otherwise they could be
    // merged into it.
    ASSERT_TRUE(wait_for([&] { return builds.load() == 1; }));
    for (int i = 0; i < 5; ++i) (*service)->request_refresh();
    release.set_value();
    ASSERT_TRUE(wait_for([&] { return builds.load() == 2; }));
    final_phase = true;
    (*service)->request_refresh();
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return shown;
    };
    ASSERT_TRUE(wait_for([&] { return !seen().empty() && seen().back() == "final"; }));
    // The whole list is compared, so both a surplus build and a lost request would show.
    EXPECT_EQ(seen(), std::vector<std::string>({"build 1", "build 2", "final"}));
}

}  // namespace
}  // namespace vantoli
