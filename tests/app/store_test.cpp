// The executable's store across a kill: an applied session is in the
// database file itself, not only in its -wal; a database that can't be read
// is restored from its copy, or start-up stops with one sentence.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/launch.h"
#include "app/running_app.h"
#include "base/json.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/settings_rows.h"
#include "platform/user_dirs.h"
#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::column_texts_in_file_alone;
using testing::exited_with;
using testing::Launch;
using testing::read_file;
using testing::wait_for;
using testing::write_file;
using testing::write_settled_file;

// The ids of the sessions the running executable lists.
std::vector<std::string> session_ids(testing::RunningApp& app) {
    std::vector<std::string> ids;
    for (const auto& session : app.call("list_sessions", "{}")) ids.push_back(session.value("id", ""));
    return ids;
}

class Store : public testing::TempHome {
protected:
    fs::path db_file() const { return data_dir() / "vantoli.db"; }
};

TEST_F(Store, AnAppliedSessionOutlivesAKillAndTheLossOfTheWal) {
    const fs::path downloads = home() / "Downloads";
    write_settled_file(downloads / "Screenshot 2024-03-05 at 10.00.00.png", "\x89PNG\r\n\x1A\nnot a real picture");
    write_settled_file(downloads / "setup-foo-1.0.exe", "MZ an installer of Foo");
    {
        ASSERT_TRUE(create_private_folder(data_dir()));
        auto db = open_database(db_file());
        ASSERT_TRUE(db) << db.error().full();
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.watched = {downloads};
        ASSERT_TRUE(save_settings_row(*db, settings));
    }

    std::vector<std::string> sessions;
    {
        testing::RunningApp first(home(), "first");
        const OrderedJson stats = first.call("scan", R"({"apply":true})");
        // The watcher may have organized the files first; either way there is a session.
        sessions = session_ids(first);
        ASSERT_FALSE(sessions.empty()) << stats.dump();
        // A reader of another connection (the keeper's check after start)
        // or a checkpoint of the pass may hold the session's pages in the
        // -wal when it is applied; the command that applied it writes them
        // back before it answers, the watcher's pass as it ends.
        std::vector<std::string> listed;
        for (const auto& session : first.call("list_sessions", "{}"))
            listed.push_back(session.value("id", "") + " " + std::to_string(session.value("actionCount", 0)));
        std::sort(listed.begin(), listed.end());
        EXPECT_TRUE(wait_for([&] {
            return column_texts_in_file_alone(db_file(), home() / "alone.db",
                                              "SELECT s.id || ' ' || COUNT(a.id) FROM sessions s "
                                              "JOIN actions a ON a.session_id = s.id GROUP BY s.id ORDER BY 1") ==
                   listed;
        }));
        first.launch().signal(SIGKILL);
        ASSERT_TRUE(first.launch().wait_for_exit());
    }
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_file().native() + suffix);

    testing::RunningApp second(home(), "second");
    EXPECT_EQ(session_ids(second), sessions) << read_file(data_dir() / "vantoli.log");
    EXPECT_EQ(second.call("get_settings", "{}").value("onboarded", false), true);
    second.launch().signal(SIGTERM);
    EXPECT_TRUE(exited_with(second.launch().wait_for_exit(), 0));
}

TEST_F(Store, ADatabaseThatCannotBeReadIsRestoredOrEndsTheStartWithOneSentence) {
    enum class Copy { Kept, None, Empty };
    struct Case {
        const char* name;
        Copy copy;
        std::string database;  // the bytes the database file is left with
    };
    const Case cases[] = {{"copy kept", Copy::Kept, std::string(8192, 'x')},
                          {"no copy", Copy::None, std::string(8192, 'x')},
                          {"the file and its copy both empty", Copy::Empty, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        {
            ASSERT_TRUE(create_private_folder(data_dir()));
            auto db = open_database(db_file());
            ASSERT_TRUE(db) << db.error().full();
            Settings settings = default_settings();
            settings.onboarded = true;
            ASSERT_TRUE(save_settings_row(*db, settings));
            if (c.copy != Copy::None) {
                ASSERT_TRUE(secure_store(*db));
            }
        }
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_file().native() + suffix);
        write_file(db_file(), c.database);
        if (c.copy == Copy::Empty) write_file(database_copy_path(db_file()), "");

        if (c.copy == Copy::Kept) {
            testing::RunningApp running(home(), "restored");
            EXPECT_EQ(running.call("get_settings", "{}").value("onboarded", false), true);
            const std::string log = read_file(data_dir() / "vantoli.log");
            EXPECT_NE(log.find("so it was restored from its copy of "), std::string::npos) << log;
            running.launch().signal(SIGTERM);
            EXPECT_TRUE(exited_with(running.launch().wait_for_exit(), 0));
            continue;
        }
        Launch launch({.home = home(), .data = data_dir().parent_path(), .logs = home(), .args = {"--headless"}});
        ASSERT_TRUE(launch.started());
        const auto status = launch.wait_for_exit();
        EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status.value_or(-1);
        EXPECT_EQ(launch.error_output(), "Vantoli's database at " + db_file().native() +
                                             " can't be read, and there is no copy to restore it from; move it "
                                             "aside to start afresh.\n");
        EXPECT_EQ(read_file(db_file()), c.database) << "begun afresh";
        if (c.copy == Copy::Empty) {
            EXPECT_EQ(read_file(database_copy_path(db_file())), "");
        }
        const std::string log = read_file(data_dir() / "vantoli.log");
        EXPECT_EQ(log.find("restored from its copy"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(data_dir() / "last-crash.txt")) << "reported as a crash";
    }
}

// The unreadable settings text is kept in a row of its own before the
// defaults take over; when that row can't be written (here SQLite refuses it
// as on a full disk) the program starts on the defaults all the same.
TEST_F(Store, UnreadableSettingsWhoseCopyCannotBeKeptStartWithTheDefaults) {
    const std::string unreadable = R"({"onboarded":true,"paused":"yes"})";
    {
        ASSERT_TRUE(create_private_folder(data_dir()));
        auto db = open_database(db_file());
        ASSERT_TRUE(db) << db.error().full();
        ASSERT_TRUE(set_setting_value(*db, "settings", unreadable));
        ASSERT_TRUE(
            db->exec("CREATE TRIGGER disk_full BEFORE INSERT ON settings WHEN NEW.key = 'settings_unreadable' "
                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    {
        testing::RunningApp running(home(), "defaults");
        ASSERT_TRUE(running.ready());
        EXPECT_EQ(running.call("get_settings", "{}").value("onboarded", true), false);
        running.launch().signal(SIGTERM);
        EXPECT_TRUE(exited_with(running.launch().wait_for_exit(), 0));
    }
    const std::string log = read_file(data_dir() / "vantoli.log");
    EXPECT_NE(log.find("could not keep the unreadable settings: "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(data_dir() / "last-crash.txt")) << "reported as a crash";
    auto db = open_database(db_file());
    ASSERT_TRUE(db) << db.error().full();
    EXPECT_EQ(get_setting(*db, "settings").value(), unreadable) << "left for the next save";
}

}  // namespace
}  // namespace vantoli
