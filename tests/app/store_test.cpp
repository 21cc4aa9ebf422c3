// The executable's store across a kill: an applied session is in the
// database file itself, not only in its -wal; a database that can't be read
// is restored from its copy, or start-up stops with one sentence.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/launch.h"
#include "base/json.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/user_dirs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::exited_with;
using testing::Launch;
using testing::read_file;
using testing::wait_for;
using testing::write_file;

void settled_file(const fs::path& path, const std::string& bytes) {
    write_file(path, bytes);
    const auto when = std::chrono::file_clock::now() - 72h;
    fs::last_write_time(path, std::chrono::time_point_cast<fs::file_time_type::duration>(when));
}

// The running executable with the address and token of its bridge.
class Running {
public:
    Running(const fs::path& home, const std::string& name) {
        const fs::path bridge = data_dir() / "bridge.json";
        fs::remove(bridge);
        m_launch = std::make_unique<Launch>(testing::LaunchSpec{
            .home = home, .data = data_dir().parent_path(), .logs = home, .args = {"--headless"}, .name = name});
        if (!m_launch->started() || !wait_for([&] { return fs::exists(bridge); })) {
            ADD_FAILURE() << "no bridge file: " << m_launch->error_output();
            return;
        }
        const OrderedJson published = parse_json(read_file(bridge)).value_or(OrderedJson());
        const std::string url = published.value("url", "");
        m_token = published.value("token", "");
        const std::string prefix = "http://127.0.0.1:";
        if (url.starts_with(prefix)) m_port = std::stoi(url.substr(prefix.size()));
    }

    OrderedJson call(const std::string& name, const std::string& body) {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(120s);
        const auto res =
            client.Post("/invoke/" + name, {{"Authorization", "Bearer " + m_token}}, body, "application/json");
        EXPECT_TRUE(res) << name;
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << name << ": " << res->body;
        return parse_json(res->body).value_or(OrderedJson());
    }

    std::vector<std::string> session_ids() {
        std::vector<std::string> ids;
        for (const auto& session : call("list_sessions", "{}")) ids.push_back(session.value("id", ""));
        return ids;
    }

    Launch& launch() { return *m_launch; }

private:
    std::unique_ptr<Launch> m_launch;
    int m_port = 0;
    std::string m_token;
};

class Store : public testing::TempHome {
protected:
    fs::path db_file() const { return data_dir() / "vantoli.db"; }
};

TEST_F(Store, AnAppliedSessionOutlivesAKillAndTheLossOfTheWal) {
    const fs::path downloads = home() / "Downloads";
    settled_file(downloads / "Screenshot 2024-03-05 at 10.00.00.png", "\x89PNG\r\n\x1A\nnot a real picture");
    settled_file(downloads / "setup-foo-1.0.exe", "MZ an installer of Foo");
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
        Running first(home(), "first");
        const OrderedJson stats = first.call("scan", R"({"apply":true})");
        // The watcher may have organized the files first; either way there is a session.
        sessions = first.session_ids();
        ASSERT_FALSE(sessions.empty()) << stats.dump();
        first.launch().signal(SIGKILL);
        ASSERT_TRUE(first.launch().wait_for_exit());
    }
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_file().native() + suffix);

    Running second(home(), "second");
    EXPECT_EQ(second.session_ids(), sessions);
    EXPECT_EQ(second.call("get_settings", "{}").value("onboarded", false), true);
    second.launch().signal(SIGTERM);
    EXPECT_TRUE(exited_with(second.launch().wait_for_exit(), 0));
}

TEST_F(Store, ADatabaseThatCannotBeReadIsRestoredOrEndsTheStartWithOneSentence) {
    struct Case {
        const char* name;
        bool copy;
    };
    const Case cases[] = {{"copy kept", true}, {"no copy", false}};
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
            if (c.copy) {
                ASSERT_TRUE(secure_store(*db));
            }
        }
        write_file(db_file(), std::string(8192, 'x'));

        if (c.copy) {
            Running running(home(), "restored");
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
        EXPECT_EQ(read_file(db_file()), std::string(8192, 'x'));
        EXPECT_FALSE(fs::exists(data_dir() / "last-crash.txt")) << "reported as a crash";
    }
}

}  // namespace
}  // namespace vantoli
