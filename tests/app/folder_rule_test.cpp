// Every way a folder comes in to be watched, scanned or filled, given the
// user's own folders and the system's: each way refuses a folder of the system
// (or a relative path, or a link leading into one) in one plain sentence and
// writes nothing, and takes the user's own, in home, on another disk or in a
// temporary folder every account shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/recording_shell.h"
#include "app/shell_services.h"
#include "base/paths.h"
#include "base/system_folders.h"
#include "bridge/bridge_dispatch.h"
#include "core/shell.h"
#include "core/skip_rules.h"
#include "engine/move_destination.h"
#include "engine/scan_commands.h"
#include "engine/settings_commands.h"
#include "engine/waiting.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"
#include "support/store_snapshot.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::write_file;

enum class WayIn { Onboarding, SettingsWatched, SettingsArchive, ScanList, ScanFolder, TypedPick, NativePick };

const char* way_in_name(WayIn way) {
    switch (way) {
        case WayIn::Onboarding:
            return "complete_onboarding";
        case WayIn::SettingsWatched:
            return "save_settings watched";
        case WayIn::SettingsArchive:
            return "save_settings archiveDir";
        case WayIn::ScanList:
            return "scan watched";
        case WayIn::ScanFolder:
            return "scan_folder";
        case WayIn::TypedPick:
            return "check_folder (typed picker)";
        case WayIn::NativePick:
            return "pick_folder (native picker)";
    }
    return "";
}

// Gives `path` to another account, as only the superuser can: false when
// the tests run as anyone else.
bool give_to_another_account(const fs::path& path) {
    constexpr uid_t NOBODY = 65534;
    return ::geteuid() == 0 && ::lchown(path.c_str(), NOBODY, NOBODY) == 0;
}

struct GivenFolder {
    std::string what;
    std::string path;  // as the user gave it
    bool users = false;
    bool in_home = false;
    bool exists = false;
    bool theirs = false;  // another account's
};

class FolderRule : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        m_baseline = testing::watching_downloads(home());
        // Nothing is ever moved here, whatever a faulty rule let through.
        m_baseline.mode = OrganizeMode::Review;
        m_baseline.auto_threshold = REVIEW_AUTO_THRESHOLD;
        open_state(home() / "data" / "vantoli.db", m_baseline);
        {
            auto db = m_state->lock_db();
            ASSERT_TRUE(save_settings_row(*db, m_baseline));
        }
        CommandTable table;
        register_settings_commands(table, {});
        register_scan_commands(table, {});
        start(std::move(table));
        m_handler = app::with_shell_services(m_state, invoke_through(*m_dispatcher));
    }

    // The user's folders, the system's and other programs': each as given.
    std::vector<GivenFolder> folders() {
        testing::write_settled_file(home() / "Scans" / "letter.txt", "a scanned letter");
        fs::create_directories(home() / "Downloads");
        if (!fs::exists(home() / "settings")) fs::create_directory_symlink("/etc", home() / "settings");
        // Another program's temporary files in /tmp: another account's when
        // the tests may make one, else the user's own.
        write_file(m_other_program.path() / "session.lock", "12345");
        const bool theirs = give_to_another_account(m_other_program.path());
        // The user's own folder in /tmp, reached as written, through a link
        // in home and through a chain of links, one of them in /tmp.
        fs::create_directories(m_users_temporary.path() / "Inbox");
        if (!fs::exists(home() / "Temporary")) {
            fs::create_directory_symlink(m_users_temporary.path() / "Inbox", home() / "Temporary");
            fs::create_directory_symlink(m_users_temporary.path() / "Inbox", m_users_temporary.path() / "Link");
            fs::create_directory_symlink(m_users_temporary.path() / "Link", home() / "Chained");
            fs::create_directory_symlink(m_other_program.path(), home() / "Theirs");
        }
        return {
            {theirs ? "another account's folder in /tmp" : "a folder of the user's own in /tmp",
             m_other_program.path().native(), !theirs, false, true, theirs},
            {theirs ? "a link in home to another account's folder in /tmp" : "a link in home to the user's /tmp folder",
             (home() / "Theirs").native(), !theirs, false, true, theirs},
            {"a link in home to a folder of the user's own in /tmp", (home() / "Temporary").native(), true, false,
             true},
            {"a chain of links into the user's own folder in /tmp", (home() / "Chained").native(), true, false, true},
            {"the user's own folder in /tmp", (m_users_temporary.path() / "Inbox").native(), true, false, true},
            {"a folder still to be made in the user's own in /tmp",
             (m_users_temporary.path() / "Inbox" / "Later").native(), true, false, false},
            {"a folder not yet made right in /tmp", m_users_temporary.path().native() + "-not-made", false, false,
             false},
            {"services", "/srv", false, false, true},
            {"settings", "/etc", false, false, true},
            {"the root", "/", false, false, true},
            {"installed software", "/opt/vantoli-test-app", false, false, false},
            {"shared data", "/usr/share", false, false, true},
            {"a relative name", "Downloads", false, false, false},
            {"a relative climb", "../x", false, false, false},
            {"a link in home to /etc", (home() / "settings").native(), false, true, true},
            {"temporary files", "/tmp", false, false, true},
            {"kept temporary files", "/var/tmp", false, false, true},
            {"a folder in home", (home() / "Scans").native(), true, true, true},
            {"a folder in home by ~", "~/Scans", true, true, true},
            {"another disk", "/media", true, false, true},
        };
    }

    // The one reply of a call through the shell's services to the commands.
    InvokeReply call(const std::string& name, const OrderedJson& args) {
        auto reply = std::make_shared<std::promise<InvokeReply>>();
        auto answered = reply->get_future();
        m_handler(name, dump_json(args), [reply](InvokeReply r) { reply->set_value(std::move(r)); });
        if (answered.wait_for(testing::COMMAND_DEADLINE) != std::future_status::ready)
            return InvokeError{"no answer", false};
        return answered.get();
    }

    InvokeReply arrive(WayIn way, const std::string& folder) {
        OrderedJson settings = to_json(m_baseline);
        switch (way) {
            case WayIn::Onboarding:
                return call("complete_onboarding", {{"watched", {folder}}, {"mode", "review"}});
            case WayIn::SettingsWatched:
                settings["watched"].push_back(folder);
                return call("save_settings", {{"settings", settings}});
            case WayIn::SettingsArchive:
                settings["archiveDir"] = folder;
                return call("save_settings", {{"settings", settings}});
            case WayIn::ScanList:
                return call("scan", {{"apply", false}, {"watched", {folder}}});
            case WayIn::ScanFolder:
                return call("scan_folder", {{"path", folder}});
            case WayIn::TypedPick:
                return call("check_folder", {{"path", folder}});
            case WayIn::NativePick: {
                m_state->set_shell(std::make_shared<testing::ChoosingShell>(folder));
                InvokeReply reply = call("pick_folder", OrderedJson::object());
                m_state->set_shell(nullptr);
                return reply;
            }
        }
        return InvokeNotFound{};
    }

    static bool taken(WayIn way, const GivenFolder& folder) {
        switch (way) {
            case WayIn::SettingsArchive:
                // The archive is emptied into the Trash in one click: only a
                // folder of home may be one.
                return folder.users && folder.in_home;
            case WayIn::ScanFolder:
                // The page hands over the picker's full path: "~" is no folder here.
                return folder.users && folder.exists && fs::path(folder.path).is_absolute();
            case WayIn::TypedPick:
                // A typed path must name a folder that is there.
                return folder.users && folder.exists;
            default:
                return folder.users;
        }
    }

    std::string snapshot() { return testing::store_snapshot(*m_state->lock_db()); }

    Settings m_baseline;
    InvokeHandler m_handler;
    testing::TempDir m_other_program{"/tmp"};
    testing::TempDir m_users_temporary{"/tmp"};
};

TEST_F(FolderRule, EveryWayInRefusesTheSystemsFoldersInOneSentenceAndWritesNothing) {
    for (const GivenFolder& folder : folders()) {
        for (const WayIn way : {WayIn::Onboarding, WayIn::SettingsWatched, WayIn::SettingsArchive, WayIn::ScanList,
                                WayIn::ScanFolder, WayIn::TypedPick, WayIn::NativePick}) {
            SCOPED_TRACE(std::string(way_in_name(way)) + " × " + folder.what);
            change_held([&](Settings& s) { s = m_baseline; });
            const std::string before = snapshot();
            const InvokeReply reply = arrive(way, folder.path);
            if (taken(way, folder)) {
                EXPECT_FALSE(std::holds_alternative<InvokeError>(reply)) << std::get<InvokeError>(reply).message;
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<InvokeError>(reply));
            const InvokeError& refused = std::get<InvokeError>(reply);
            EXPECT_TRUE(refused.refusal) << refused.message;
            // One plain sentence.
            EXPECT_TRUE(refused.message.ends_with('.')) << refused.message;
            EXPECT_THAT(refused.message, ::testing::Not(HasSubstr(". "))) << refused.message;
            EXPECT_THAT(refused.message, ::testing::Not(HasSubstr("invalid"))) << refused.message;
            if (!folder.users && fs::path(folder.path).is_absolute()) {
                EXPECT_THAT(refused.message,
                            HasSubstr(folder.theirs ? "belongs to another account" : "the system's own folders"));
            }
            EXPECT_EQ(snapshot(), before) << "nothing written";
            EXPECT_EQ(current_settings(*m_state), m_baseline);
        }
    }
}

// A settings row stored earlier (by hand, or by a version before the rule)
// watches nothing the rule refuses: each such entry waits with the rule's
// sentence and is never walked, and a refused archive folder gives way to the
// usual one, so no move can fill it.
TEST_F(FolderRule, AStoredRowIsHeldToTheRuleAtStart) {
    const std::vector<GivenFolder> given = folders();
    Settings crafted = m_baseline;
    crafted.watched.clear();
    for (const GivenFolder& folder : given) crafted.watched.emplace_back(folder.path);
    crafted.archive_dir = "/srv/Vantoli Archive";
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(save_settings_row(*db, crafted));
    }
    m_dispatcher.reset();
    m_state.reset();
    open_state_with_stored_settings(home() / "data" / "vantoli.db");
    CommandTable table;
    register_scan_commands(table, {});
    start(std::move(table));

    const Settings loaded = current_settings(*m_state);
    EXPECT_EQ(loaded.watched, crafted.watched) << "kept for the user to see and remove";
    EXPECT_EQ(loaded.archive_dir, default_settings().archive_dir);
    std::vector<fs::path> users;
    for (const GivenFolder& folder : given)
        if (folder.users) users.push_back(watched_folder(folder.path));
    EXPECT_EQ(watched_folders(loaded), users);

    ASSERT_THAT(run("scan", R"({"apply": false})"), ::testing::StartsWith("ok "));
    const std::vector<std::string> recorded = column("SELECT path FROM files");
    EXPECT_THAT(recorded, ::testing::Contains((home() / "Scans" / "letter.txt").native()));
    for (const std::string& path : recorded)
        EXPECT_TRUE(std::ranges::any_of(users, [&](const fs::path& folder) { return is_inside(folder, path); }))
            << path;
    size_t refused = 0, dropped = 0;
    for (const GivenFolder& folder : given) {
        SCOPED_TRACE(folder.what);
        const fs::path named = watched_folder(folder.path);
        const auto reason = folder_refusal(named, home());
        EXPECT_EQ(reason.has_value(), !folder.users);
        const auto waits =
            column("SELECT reason FROM waiting WHERE kind = 'never' AND path = '" + named.native() + "'");
        if (reason)
            EXPECT_EQ(waits, std::vector<std::string>{*reason});
        else
            EXPECT_TRUE(waits.empty());
        // A refused folder that is not there waits like a file that is gone: not listed.
        if (reason && (folder.exists || !named.is_absolute())) ++refused;
        if (reason && !folder.exists && named.is_absolute()) ++dropped;
    }
    EXPECT_EQ(answer("waiting").size(), refused) << "every refused entry is listed, the relative ones too";

    // A second pass notes again only the waits the listing dropped.
    ASSERT_THAT(run("scan", R"({"apply": false})"), ::testing::StartsWith("ok "));
    EXPECT_EQ(column("SELECT COUNT(*) FROM waiting"), std::vector<std::string>{std::to_string(refused + dropped)});

    // Moves go nowhere the stored row names but the rule refuses.
    const MovePlaces places(home(), crafted);
    for (const char* dest : {"/srv/Vantoli Archive", "/etc/cron.d", "/tmp", "/usr/share/doc"}) {
        SCOPED_TRACE(dest);
        EXPECT_TRUE(places.refusal(dest).has_value());
    }
    EXPECT_FALSE(places.refusal(home() / "Scans").has_value());
}

// Once the user removes a refused entry, its wait goes with it.
TEST_F(FolderRule, ARefusedEntryRemovedTakesItsWaitAlong) {
    change_held([&](Settings& s) { s.watched.push_back("/srv"); });
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(note_refused_watched_folders(*db, current_settings(*m_state), home(), 1000));
    }
    EXPECT_EQ(column("SELECT path FROM waiting"), std::vector<std::string>{"/srv"});
    OrderedJson settings = to_json(m_baseline);
    const InvokeReply reply = call("save_settings", {{"settings", settings}});
    EXPECT_TRUE(std::holds_alternative<InvokeOk>(reply));
    EXPECT_TRUE(column("SELECT path FROM waiting").empty());
}

// The desktop's user-dirs.dirs names the library folders files are moved
// into: an entry the rule refuses is read as the usual name in home.
TEST_F(FolderRule, TheDesktopsFolderListIsHeldToTheRule) {
    for (const GivenFolder& folder : folders()) {
        SCOPED_TRACE(folder.what);
        std::string value = folder.path;
        if (value.starts_with("~/")) value = "$HOME/" + value.substr(2);
        write_file(home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + value + "\"\n");
        const auto documents = user_dir(UserDir::Documents);
        ASSERT_TRUE(documents.has_value());
        if (folder.users && fs::path(value).is_absolute()) {
            EXPECT_EQ(*documents, fs::path(folder.path));
        } else if (!folder.users) {
            EXPECT_EQ(*documents, home() / "Documents");
        }
    }
    // When the usual name itself leads into the system's folders, there is none.
    write_file(home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/etc\"\n");
    fs::create_directory_symlink("/etc", home() / "Documents");
    EXPECT_FALSE(user_dir(UserDir::Documents).has_value());
}

}  // namespace
}  // namespace vantoli
