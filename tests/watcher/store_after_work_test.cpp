// Every way into the store ends its work with the same step: what it wrote
// is in the database file itself, not only in the -wal, so a kill that also
// loses the -wal keeps it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/recording_shell.h"
#include "base/time.h"
#include "core/database_keeper.h"
#include "engine/handover.h"
#include "learn_commands/learn_commands.h"
#include "loop_fixture.h"
#include "support/database_home.h"
#include "support/wait_for.h"
#include "tray/tray_menu_events.h"
#include "watcher/background_pass.h"
#include "watcher/follow_ups.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::column_texts_in_file_alone;
using testing::write_settled_file;

// A shell that runs a call when the main window is shown.
class ShowingShell final : public Shell {
public:
    explicit ShowingShell(std::function<void()> on_show) : m_on_show(std::move(on_show)) {}
    void show_main_window() override {
        if (m_on_show) m_on_show();
    }
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice&) override {}
    void quit(int) override {}

private:
    std::function<void()> m_on_show;
};

class StoreAfterWork : public testing::LoopTest {
protected:
    fs::path db_file() const { return home() / "vantoli.db"; }
};

TEST_F(StoreAfterWork, EveryWayIntoTheStoreLeavesWhatItWroteInTheDatabaseFile) {
    struct Way {
        const char* name;
        std::function<void()> work;
        const char* query;  // what the way wrote
    };
    const auto notes = [&](const char* name) { return write_settled_file(downloads() / name, "bread, milk, eggs"); };
    const Way ways[] = {
        {"a command",
         [&] {
             CommandTable table;
             register_learning_commands(table);
             start(std::move(table));
             EXPECT_EQ(run("set_habits", R"({"keys": ["invoice"], "on": true})"), "ok null");
         },
         "SELECT key FROM habits"},
        {"a tray click",
         [&] {
             auto events = TrayMenuEvents::start(shared_state(), {});
             ASSERT_TRUE(events);
             (*events)->on_tray_menu_event("pause");
             ASSERT_TRUE(testing::wait_for([&] { return current_settings(state()).paused; }));
             // Gone once the click in hand is done.
             events->reset();
             change_held([](Settings& s) { s.paused = false; });
         },
         "SELECT json_extract(value, '$.paused') FROM settings WHERE key = 'settings'"},
        {"the hand-over worker",
         [&] {
             // A reader of another connection holds the session in the -wal
             // until the pass has ended.
             auto reader = open_database(db_file());
             ASSERT_TRUE(reader);
             ASSERT_TRUE(reader->exec("BEGIN"));
             ASSERT_TRUE(reader->exec("SELECT count(*) FROM sessions"));
             state().set_shell(std::make_shared<ShowingShell>([&] { ASSERT_TRUE(reader->exec("COMMIT")); }));
             organize_handed_paths(state(), {notes("handed list.txt")});
             state().set_shell(nullptr);
         },
         "SELECT id FROM sessions"},
        {"the watcher's pass", [&] { run_organize_pass(shared_state(), std::vector<fs::path>{notes("list.txt")}); },
         "SELECT json_extract(value, '$.lastScan') FROM settings WHERE key = 'settings'"},
        {"a step of the watcher's cycle",
         [&] {
             change_held([](Settings& s) { s.paused = true; });
             LoopSteps::real().notices(state(), unix_now());
             change_held([](Settings& s) { s.paused = false; });
         },
         "SELECT value FROM settings WHERE key = 'paused_since'"},
        {"a follow-up of the watcher's pass",
         [&] {
             ASSERT_TRUE(start_follow_up(FollowUp::DatedDocs, shared_state()));
             join_follow_ups();
         },
         "SELECT value FROM settings WHERE key = 'dated_docs_left'"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.work();
        const std::vector<std::string> written = column(way.query);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(column_texts_in_file_alone(db_file(), home() / "alone.db", way.query), written);
    }
}

}  // namespace
}  // namespace vantoli
