/*
 * Calls the system commands by name with JSON text and checks both the reply and what the command
 * left behind: settings in memory and in the database, calls to the shell, files in a temporary
 * home, or arguments handed to fake programs. The fixture opens the state, registers the commands,
 * starts the dispatcher and puts a recording shell in place, after which run turns a reply into
 * one comparable string. Tests that set the log path, the crash path or the event emitter do so in
 * a child process, so that these do not carry over into other tests. Such a child reports back
 * through its exit code and through files.
 */
#include "bridge/system_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "base/time.h"
#include "core/child_process.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "core/shell.h"
#include "platform/desktop_open.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"
#include "support/fake_programs.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakePrograms;
using testing::read_file;
using testing::write_file;

// Writes down what the core asked of the windows, in order.
class RecordingShell final : public Shell {
public:
    void show_main_window() override { add("show main"); }
    void hide_panel() override { add("hide panel"); }
    // Tests build the expected text from a double with the same format, so the two agree however a
    // whole number such as 640 is printed.
    void resize_panel(double height) override { add(fmt::format("resize panel {}", height)); }
    void refresh_tray() override { add("refresh tray"); }
    void show_notice(const Notice& n) override {
        // The kind is written as its number, so an expected text has to cast the enum in the same
        // way.
        add(fmt::format("notice {} | {} | {} {}", n.title, n.body, static_cast<int>(n.action.kind), n.action.value));
    }
    // Only noted down: the process goes on, which lets a test read the calls after quit_app.
    void quit(int code) override { add(fmt::format("quit {}", code)); }

    // Hands out a copy made under the lock, so the caller can walk through it while further calls
    // are added. Two calls give two separate vectors, whose iterators must not be mixed.
    std::vector<std::string> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Each override ends here, which gives calls of different kinds one common order.
    void add(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Guards m_calls, for reading as well as for adding.
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class SystemCommandsTest : public testing::AppStateHome {
protected:
    // The order counts: the base set-up comes before home() is used, and the table is filled
    // before it is moved into start. The fixture keeps its own pointer to the shell so that tests
    // can read the calls later.
    void SetUp() override {
        AppStateHome::SetUp();
        open_state_with_stored_settings(home() / "vantoli.db");
        CommandTable table;
        register_system_commands(table);
        start(std::move(table));
        m_shell = std::make_shared<RecordingShell>();
        m_state->set_shell(m_shell);
    }

    // The reply, as "ok <json>" or "error <text>", taken without waiting.
    std::string run(std::string_view name, std::string args = "{}") {
        std::optional<Reply> reply;
        // The callback writes to a local variable by reference, so it must not run after this
        // method has returned. A name that is not registered comes back as false and is reported
        // as "not found", apart from an error the command itself gives.
        const bool handled = m_dispatcher->invoke(name, std::move(args), [&](Reply r) { reply = std::move(r); });
        if (!handled) return "not found";
        if (!reply) return "no answer";  // every system command answers before invoke returns
        return (reply->kind == Reply::Kind::Ok ? "ok " : "error ") + reply->text;
    }

    std::string home_text() const { return home().native(); }

    std::shared_ptr<RecordingShell> m_shell;
};

TEST_F(SystemCommandsTest, GetSettingsAnswersTheWholeRecordInItsOrder) {
    // Changed in memory first, so that the reply is seen to come from the held settings.
    change_held([](Settings& s) { s.paused = true; });
    const std::string reply = run("get_settings");
    // Stops the test on an error reply, since the next line cuts off the three characters of "ok "
    // and parses the rest as JSON.
    ASSERT_TRUE(reply.starts_with("ok ")) << reply;
    const OrderedJson settings = parse_json(reply.substr(3)).value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : settings.items()) keys.push_back(key);
    // ElementsAre checks order and number, so a new setting fails here until its key is added at
    // the right place.
    EXPECT_THAT(keys,
                ElementsAre("onboarded", "watched", "mode", "autoThreshold", "reviewThreshold", "paused", "renameFiles",
                            "dateLayout", "privacyMode", "protectedPaths", "neverTouch", "excludedExts", "staleDays",
                            "autoInstitutions", "notifyMoves", "finderMenu", "organizeFolders", "sortMessyFolders",
                            "folderQuietDays", "autoCleanup", "stabilitySecs", "archiveDir", "allowTrash", "useAi",
                            "splitSalesPurchases", "shareUsage", "theme", "readExistingDates", "remindDates",
                            "acceptedTerms", "acceptedAt", "lastScan"));
    EXPECT_EQ(settings["paused"], true);
    // A setting without a value is sent as null; its key is not left out, as the list above also
    // demands.
    EXPECT_EQ(settings["acceptedTerms"], nullptr);
}

// There are three outcomes. With nothing accepted both flags are false, with the same version
// "accepted" is true, and with a different text "updated" is true. The comparison is for equality,
// not for age: "2026-10-17b" and even an empty string count as another version.
TEST_F(SystemCommandsTest, LegalStatusComparesTheAcceptedVersion) {
    struct Case {
        const char* name;
        std::optional<std::string> accepted;
        const char* reply;
    };
    const Case cases[] = {
        {"never accepted", std::nullopt, R"(ok {"version":"2026-10-17","accepted":false,"updated":false})"},
        {"current", "2026-10-17", R"(ok {"version":"2026-10-17","accepted":true,"updated":false})"},
        {"older", "2025-01-01", R"(ok {"version":"2026-10-17","accepted":false,"updated":true})"},
        {"other length", "2026-10-17b", R"(ok {"version":"2026-10-17","accepted":false,"updated":true})"},
        {"empty", "", R"(ok {"version":"2026-10-17","accepted":false,"updated":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the value afresh, so none depends on the one before.
        change_held([&](Settings& s) { s.accepted_terms = c.accepted; });
        EXPECT_EQ(run("legal_status"), c.reply);
    }
}

TEST_F(SystemCommandsTest, AcceptTermsStoresTheAcceptanceInMemoryAndInTheRow) {
    // Taken before the command so that the stored time can be held between two readings of the
    // clock. An exact value could fail when the second changes in between.
    const int64_t before = unix_now();
    EXPECT_EQ(run("accept_terms", R"({"shareUsage":false})"), "ok null");
    const Settings held = current_settings(*m_state);
    EXPECT_EQ(held.accepted_terms, "2026-10-17");
    EXPECT_FALSE(held.share_usage);
    ASSERT_TRUE(held.accepted_at);
    EXPECT_GE(*held.accepted_at, before);
    EXPECT_LE(*held.accepted_at, unix_now());
    // Compares the whole record, so a field that reached only memory or only the row would show.
    EXPECT_EQ(stored(), held);
    EXPECT_EQ(run("legal_status"), R"(ok {"version":"2026-10-17","accepted":true,"updated":false})");

    // A second acceptance overwrites the time.
    change_held([](Settings& s) { s.accepted_at = 1; });
    // A yes is kept only by a copy that can count installs at all.
    EXPECT_EQ(run("accept_terms", R"({"shareUsage":true})"), "ok null");
    // The time was set to 1 just before. Without that, the time of the first acceptance would pass
    // this check even if the second had not written one.
    EXPECT_GE(current_settings(*m_state).accepted_at.value(), before);
    // The expected value depends on the build: a yes is stored as true only where
    // usage_pings_configured() says so, and as false elsewhere.
    EXPECT_EQ(stored().share_usage, usage_pings_configured());
    EXPECT_EQ(current_settings(*m_state).share_usage, usage_pings_configured());

    // A bad argument changes nothing.
    const Settings unchanged = current_settings(*m_state);
    // A string is refused and not converted, and the check after it shows that neither the version
    // nor the time was touched.
    EXPECT_EQ(run("accept_terms", R"({"shareUsage":"yes"})"), "error “shareUsage” should be true or false.");
    EXPECT_EQ(current_settings(*m_state), unchanged);
}

TEST_F(SystemCommandsTest, AFailedSaveLeavesTheAcceptanceOutOfMemory) {
    {
        // The inner scope gives the database lock back before the command runs, as the command has
        // to write to the same database.
        auto db = m_state->lock_db();
        // Both kinds of write are blocked, so the save fails whether it inserts the row or updates
        // it.
        ASSERT_TRUE(db->exec(
            "CREATE TRIGGER full_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
            "CREATE TRIGGER full_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }
    const Settings before = current_settings(*m_state);
    const std::string reply = run("accept_terms", R"({"shareUsage":false})");
    EXPECT_TRUE(reply.starts_with("error ")) << reply;
    EXPECT_THAT(reply, ::testing::HasSubstr("disk full"));
    // Memory may change only after the row has been written. In the other order the program would
    // treat the terms as accepted until the next start and then ask again.
    EXPECT_EQ(current_settings(*m_state), before);
    EXPECT_EQ(run("legal_status"), R"(ok {"version":"2026-10-17","accepted":false,"updated":false})");
}

TEST_F(SystemCommandsTest, AcceptTermsWritesOneLogLine) {
    const fs::path log = home() / "vantoli.log";
    auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        log_file_path.set(log);
        // The reply is checked inside the child and passed on as the exit code, 0 for the expected
        // one.
        return run("accept_terms", R"({"shareUsage":false})") == "ok null" ? 0 : 1;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    // Only the end is compared, which leaves the front of the line open to whatever the log puts
    // before the message.
    EXPECT_THAT(read_file(log), ::testing::EndsWith(" terms 2026-10-17 accepted (count install: false)\n"));
}

// The child asks four times: with no path set, with a report, again after that report was taken,
// and with a file of nothing but white space. Only the second call gets the text; the others get
// null.
TEST_F(SystemCommandsTest, TakeCrashHandsTheReportOutOnce) {
    const fs::path crash = home() / "last-crash.txt";
    const fs::path replies = home() / "replies.txt";
    auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        std::string seen = run("take_crash") + "\n";  // before start-up set the path
        crash_file_path.set(crash);
        write_file(crash, "Vantoli stopped\n\n");
        seen += run("take_crash") + "\n";
        seen += run("take_crash") + "\n";
        write_file(crash, " \n\t\n");
        seen += run("take_crash") + "\n";
        // A blank report is answered like a missing one, yet its file is removed all the same.
        seen += fs::exists(crash) ? "still there" : "deleted";
        // The replies travel through a file, because variables changed in the child do not reach
        // the parent.
        write_file(replies, seen);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    // The reply is JSON, so line breaks of the report appear as a backslash and an n, while the
    // plain line breaks are those added between replies.
    EXPECT_EQ(read_file(replies), "ok null\nok \"Vantoli stopped\\n\\n\"\nok null\nok null\ndeleted");
}

// Heights are held between 160 and 640: 100 becomes 160, 1000 becomes 640, and 300.5 passes
// through unrounded. State and shell must both get the limited value, not the one asked for.
TEST_F(SystemCommandsTest, PanelCommandsSteerTheShell) {
    struct Case {
        const char* name;
        const char* args;
        double stored;
    };
    const Case cases[] = {
        {"below the least", R"({"height":100})", 160},
        {"above the most", R"({"height":1000})", 640},
        {"fraction kept", R"({"height":300.5})", 300.5},
        {"bounds kept", R"({"height":640})", 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run("panel_resize", c.args), "ok null");
        EXPECT_EQ(m_state->panel_height(), c.stored);
        EXPECT_EQ(m_shell->calls().back(), fmt::format("resize panel {}", c.stored));
    }
    // Counted beforehand so that a refused height can be shown to reach neither the state, which
    // stays at 640 from the last case, nor the shell.
    const size_t calls = m_shell->calls().size();
    EXPECT_EQ(run("panel_resize", R"({"height":"tall"})").substr(0, 6), "error ");
    EXPECT_EQ(m_state->panel_height(), 640);
    EXPECT_EQ(m_shell->calls().size(), calls);

    EXPECT_EQ(run("panel_hide"), "ok null");
    EXPECT_EQ(run("panel_open_main", R"({"view":null})"), "ok null");
    EXPECT_EQ(run("quit_app"), "ok null");
    // One copy serves both iterators below. The last four calls are one from panel_hide, two from
    // panel_open_main, which hides the panel before showing the window, and one from quit_app.
    const auto all = m_shell->calls();
    EXPECT_THAT(std::vector(all.end() - 4, all.end()), ElementsAre("hide panel", "hide panel", "show main", "quit 0"));
}

TEST_F(SystemCommandsTest, PanelOpenMainNavigatesToTheView) {
    const fs::path events = home() / "events.txt";
    auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        // Stands in for the windows and writes event name and payload to a file for the parent to
        // read. The payload is dumped as JSON, which is why the expected view has quotes around
        // it.
        set_event_emitter([&](std::string_view name, const OrderedJson& payload) {
            write_file(events, fmt::format("{} {}", name, dump_json(payload)));
        });
        return run("panel_open_main", R"({"view":"review"})") == "ok null" ? 0 : 1;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_EQ(read_file(events), R"(vantoli://navigate "review")");
}

TEST_F(SystemCommandsTest, TestNotificationRevealsTheDownloadsFolder) {
    // A folder name that is neither the default nor plain ASCII shows that the path is read from
    // this file, with $HOME replaced, and arrives unchanged.
    write_file(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    EXPECT_EQ(run("test_notification"), "ok null");
    EXPECT_THAT(m_shell->calls(),
                ElementsAre(fmt::format("notice Notifications are on | Vantoli will tell you where files go — click "
                                        "to see your Downloads | {} {}/Téléchargements",
                                        static_cast<int>(NoticeAction::Kind::Reveal), home_text())));
}

TEST_F(SystemCommandsTest, ArchiveInfoCountsWithoutFollowingLinks) {
    // The tilde has to be expanded: the expected reply names the full path below the home.
    change_held([](Settings& s) { s.archive_dir = "~/Archive"; });
    const fs::path archive = home() / "Archive";
    // The doubled braces are how fmt writes a single one; the plain pairs take path, files and
    // bytes.
    auto expect_totals = [&](int files, int bytes) {
        EXPECT_EQ(run("archive_info"),
                  fmt::format(R"(ok {{"path":"{}","files":{},"bytes":{}}})", archive.native(), files, bytes));
    };
    {
        SCOPED_TRACE("missing folder");
        expect_totals(0, 0);
    }
    write_file(archive / ".hidden", "0123456789");
    // Folders do not count as files, so the total stays at one file and 10 bytes.
    fs::create_directories(archive / "empty");
    {
        SCOPED_TRACE("hidden file and empty folder");
        expect_totals(1, 10);
    }
    write_file(archive / "2024" / "Q1" / "a.pdf", "abc");
    write_file(home() / "Elsewhere" / "big.bin", std::string(1000, 'x'));
    fs::create_directory_symlink(home() / "Elsewhere", archive / "link");
    {
        SCOPED_TRACE("nested file and a link counted as itself");
        // The size of a symbolic link is the length of the path it holds, here the home path plus
        // the 10 characters of "/Elsewhere". The 1000 bytes behind the link must not appear, so
        // the sum is 10 + 3 + that length, over three files.
        const auto link_size = home().native().size() + std::string("/Elsewhere").size();
        expect_totals(3, static_cast<int>(10 + 3 + link_size));
    }
    EXPECT_EQ(folder_totals(archive / ".hidden"), FolderTotals{}) << "a file is no folder to count";
}

// The list is searched in order and only one file is opened, even when several exist. A list
// without an existing file, the empty list included, is refused.
TEST_F(SystemCommandsTest, PreviewOpensTheFirstPathThatStillExists) {
    const std::string missing = (home() / "gone.pdf").native();
    const std::string first = (home() / "a.pdf").native();
    const std::string second = (home() / "b.pdf").native();
    write_file(first, "a");
    write_file(second, "b");
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::optional<std::string> opened;  // none: refused
    };
    const Case cases[] = {
        {"missing then existing", {missing, second}, second},
        {"two existing", {first, second}, first},
        {"only missing", {missing}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that a call recorded for an earlier case cannot be taken for
        // one of this case.
        FakePrograms fakes;
        fakes.install("xdg-open");
        const std::string reply = run("preview_files", dump_json(OrderedJson{{"paths", c.paths}}));
        if (!c.opened) {
            EXPECT_EQ(reply, "error The file is no longer there.");
            continue;
        }
        EXPECT_EQ(reply, "ok null");
        // The reply can arrive before the started program has recorded its call, so the test
        // waits. It stops here if none comes, as front() below needs one.
        ASSERT_TRUE(fakes.wait_for_calls("xdg-open", 1));
        const auto calls = fakes.calls("xdg-open");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls.front().args, std::vector<std::string>{*c.opened});
    }
}

TEST_F(SystemCommandsTest, OpeningCommandsStartTheDesktopsPrograms) {
    // Spaces, quotes and $(...) would be split or run if the path passed through a command shell.
    // Finding it again as one unchanged argument shows that it does not.
    const std::string odd = (home() / "a \"b\" $(touch x) 'c'.pdf").native();
    {
        SCOPED_TRACE("open_file");
        FakePrograms fakes;
        fakes.install("xdg-open");
        // The file does not exist yet at this point: open_file hands the path on without looking,
        // unlike preview_files.
        EXPECT_EQ(run("open_file", dump_json(OrderedJson{{"path", odd}})), "ok null");
        ASSERT_TRUE(fakes.wait_for_calls("xdg-open", 1));
        EXPECT_EQ(fakes.calls("xdg-open").front().args, std::vector<std::string>{odd});
    }
    {
        SCOPED_TRACE("open_trash");
        FakePrograms fakes;
        fakes.install("xdg-open");
        EXPECT_EQ(run("open_trash"), "ok null");
        ASSERT_TRUE(fakes.wait_for_calls("xdg-open", 1));
        EXPECT_EQ(fakes.calls("xdg-open").front().args, std::vector<std::string>{"trash:///"});
    }
    {
        SCOPED_TRACE("reveal");
        FakePrograms fakes;
        fakes.install("gdbus");
        write_file(odd, "x");
        EXPECT_EQ(run("reveal", dump_json(OrderedJson{{"path", odd}})), "ok null");
        ASSERT_EQ(fakes.calls("gdbus").size(), 1u);  // waited for
        // Counted from zero, so this is the ninth argument, a list in text form with one file URI.
        // With fewer arguments at() throws and the test fails.
        EXPECT_EQ(fakes.calls("gdbus").front().args.at(8), "['" + file_uri(odd) + "']");
    }
    {
        SCOPED_TRACE("nothing to start");
        // No program is installed in this set, so the start itself fails, and the system's error 2
        // has to reach the reply.
        FakePrograms fakes;
        EXPECT_EQ(run("open_file", R"({"path":"/a.pdf"})"),
                  "error Could not start xdg-open: No such file or directory (os error 2)");
    }
}

TEST_F(SystemCommandsTest, SuggestedFoldersListEachExistingFolderOnce) {
    const std::string h = home_text();
    {
        SCOPED_TRACE("Downloads and Desktop are one folder");
        // Both entries name one folder, which must be listed once, under its own name Inbox and
        // with the "recommended" of Downloads.
        write_file(home() / ".config" / "user-dirs.dirs",
                   "XDG_DOWNLOAD_DIR=\"$HOME/Inbox\"\nXDG_DESKTOP_DIR=\"$HOME/Inbox\"\n");
        fs::create_directories(home() / "Inbox");
        fs::create_directories(home() / "Documents");
        EXPECT_EQ(run("suggested_folders"),
                  fmt::format(R"(ok [{{"path":"{0}/Inbox","name":"Inbox","recommended":true}},)"
                              R"({{"path":"{0}/Documents","name":"Documents","recommended":false}}])",
                              h));
    }
    // Without this file the default names apply. Inbox still exists but is no longer listed, while
    // Documents remains from the block above and is expected again.
    fs::remove(home() / ".config" / "user-dirs.dirs");
    {
        SCOPED_TRACE("missing folders skipped, screenshots with its slash");
        fs::create_directories(home() / "Downloads");
        fs::create_directories(home() / "Pictures" / "Screenshots");
        // Something exists at this path but is not a folder, so it has to be skipped just like a
        // missing one.
        write_file(home() / "Desktop", "a file, not a folder");
        EXPECT_EQ(run("suggested_folders"),
                  fmt::format(R"(ok [{{"path":"{0}/Downloads","name":"Downloads","recommended":true}},)"
                              R"({{"path":"{0}/Documents","name":"Documents","recommended":false}},)"
                              R"({{"path":"{0}/Pictures/Screenshots","name":"Screenshots","recommended":false}}])",
                              h));
    }
}

TEST_F(SystemCommandsTest, CapabilitiesReportTheFileManagerEntries) {
    // Runs the command anew on each call, so the menu file written below is noticed without a
    // restart.
    auto reply = [&] { return parse_json(run("capabilities").substr(3)).value(); };
    OrderedJson first = reply();
    EXPECT_EQ(first.begin().key(), "ocr");
    EXPECT_TRUE(first["ocr"].is_boolean());
    EXPECT_EQ(first["finderMenu"], false);
    write_file(home() / ".local/share/kio/servicemenus/com.vantoli.app.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(reply()["finderMenu"], true);
}

// The replies to set_autostart give the state after the change, so true follows switching on and
// false follows switching off.
TEST_F(SystemCommandsTest, AutostartAnswersTheStateReadBack) {
    EXPECT_EQ(run("get_autostart"), "ok false");
    EXPECT_EQ(run("set_autostart", R"({"enabled":true})"), "ok true");
    EXPECT_EQ(run("get_autostart"), "ok true");
    EXPECT_EQ(run("set_autostart", R"({"enabled":false})"), "ok false");
    EXPECT_EQ(run("get_autostart"), "ok false");

    // A plain file takes the place of the folder, so the entry cannot be written. The folder left
    // by the steps above has to go first. The failure must come back as an error, and the state
    // must still read as off.
    fs::remove_all(home() / ".config" / "autostart");
    write_file(home() / ".config" / "autostart", "in the way");
    EXPECT_THAT(run("set_autostart", R"({"enabled":true})"),
                ::testing::StartsWith("error Could not switch on start at login: "));
    EXPECT_EQ(run("get_autostart"), "ok false");
}

// Both expected values come from build settings, so the test holds for builds with and without a
// service address.
TEST_F(SystemCommandsTest, AppInfoTellsTheVersionAndWhetherPingsCanBeSent) {
    EXPECT_EQ(run("app_info"), fmt::format(R"(ok {{"version":"{}","statsEnabled":{}}})", VANTOLI_VERSION,
                                           std::string_view(VANTOLI_SERVICE_BASE).empty() ? "false" : "true"));
}

}  // namespace
}  // namespace vantoli
