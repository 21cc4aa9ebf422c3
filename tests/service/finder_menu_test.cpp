/*
 * Checks that the file manager entries start the program with exactly the chosen files, and that
 * switching them off is final. The fixture gives each test its own home and state and a small
 * shell script as the program; the script writes its arguments to the file named by VTL_ARGS_OUT,
 * and `run` reads them back. The entries are taken from disk and run through sh, so it is the
 * written text that is tested, quoting included.
 */
#include "service/finder_menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/database.h"
#include "core/settings.h"
#include "platform/file_manager_menu.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class FinderMenu : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        auto db = open_database(home() / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        m_state = std::make_shared<AppState>(std::move(*db), default_settings());
        // A program whose path has spaces, quotes and a dollar sign; it
        // writes the arguments it was given, one a line.
        m_exe = home() / "odd 'dir' \"x\" $HOME %F" / "vantoli";
        write_file(m_exe, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$VTL_ARGS_OUT\"\n");
        fs::permissions(m_exe, fs::perms::owner_all);
        m_args = home() / "args.txt";
        setenv("VTL_ARGS_OUT", m_args.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VTL_ARGS_OUT");
        m_state.reset();
        TempHome::TearDown();
    }

    // The arguments the program got when `command` ran under sh.
    std::string run(const std::string& command) {
        // Output left by an earlier run would pass for this one's if the command never reached the
        // program.
        fs::remove(m_args);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return fs::exists(m_args) ? read_file(m_args) : std::string("(not run)");
    }

    std::shared_ptr<AppState> m_state;
    fs::path m_exe, m_args;
};

// Spaces, both kinds of quote and a dollar sign: a shell would split on them or expand them if an
// entry left them bare.
constexpr const char* CHOSEN[] = {"/home/u/My Files/a b.pdf", "it's \"here\" $PATH.txt"};
constexpr const char* EXPECTED_ARGS = "--organize\n/home/u/My Files/a b.pdf\nit's \"here\" $PATH.txt\n";

// Starts with a space, so it can follow a command directly; the %F branch below drops that space.
std::string chosen_for_shell() {
    std::string args;
    for (const char* path : CHOSEN) args += " " + shell_quote(path);
    return args;
}

TEST_F(FinderMenu, TheEntriesRunTheProgramWithTheChosenFiles) {
    auto on = set_finder_menu(*m_state, true, m_exe);
    ASSERT_TRUE(on) << on.error().full();
    EXPECT_TRUE(*on);
    EXPECT_TRUE(current_settings(*m_state).finder_menu);

    // Nautilus runs the script with the files as its arguments.
    EXPECT_EQ(run("sh " + shell_quote(nautilus_script_path().native()) + chosen_for_shell()), EXPECTED_ARGS);

    // KDE and Nemo: the Exec value, read as a desktop entry's string, is a
    // command line whose quoting a POSIX shell reads the same way.
    for (const fs::path& entry : {kde_service_menu_path(), nemo_action_path()}) {
        SCOPED_TRACE(entry.filename().native());
        const std::string text = read_file(entry);
        // The newline in the search makes sure the key starts a line. With “Exec=” it makes six
        // characters, so the value begins at `at + 6` and runs to the next newline.
        const size_t at = text.find("\nExec=");
        ASSERT_NE(at, std::string::npos);
        const std::string value = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
        std::string command;
        // A backslash pair gives its character, %F the chosen files, and any other % pair its
        // second character. The program's folder has a real %F in its name, which must be written
        // %%F: the first pair gives %, and the F follows as plain text.
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                const char next = value[++i];
                command += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else if (value[i] == '%' && i + 1 < value.size()) {
                const char next = value[++i];
                command += next == 'F' ? chosen_for_shell().substr(1) : std::string(1, next);
            } else {
                command += value[i];
            }
        }
        EXPECT_EQ(run(command), EXPECTED_ARGS) << value;
    }

    // Without the validator the test fails, so the check is not dropped unnoticed.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        const std::string check = "desktop-file-validate " + shell_quote(kde_service_menu_path().native()) + " 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0);
    } else {
        ADD_FAILURE() << "desktop-file-validate (desktop-file-utils) is needed to check the service menu";
    }
}

TEST_F(FinderMenu, SwitchingOffRemovesEveryEntryAndStartUpLeavesItOff) {
    ASSERT_TRUE(set_finder_menu(*m_state, true, m_exe));
    auto off = set_finder_menu(*m_state, false, m_exe);
    ASSERT_TRUE(off) << off.error().full();
    EXPECT_FALSE(*off);
    for (const fs::path& entry : {nautilus_script_path(), kde_service_menu_path(), nemo_action_path()})
        EXPECT_FALSE(fs::exists(entry)) << entry;
    EXPECT_FALSE(load_settings(*m_state->lock_db()).value().finder_menu);

    ASSERT_TRUE(register_finder_menu_at_start(*m_state, m_exe));
    EXPECT_FALSE(file_manager_menu_registered());

    // Off when it was never on: nothing to remove, still an answer.
    EXPECT_EQ(set_finder_menu(*m_state, false, m_exe), false);
}

// Whichever thread goes first, the entries must be gone once both are done. One round may miss the
// overlap, so 40 are run, each with the menu switched on afresh.
TEST_F(FinderMenu, AStartUpRegistrationRacingTheSwitchNeverBringsItBack) {
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(set_finder_menu(*m_state, true, m_exe));
        std::thread start_up([&] { (void)register_finder_menu_at_start(*m_state, m_exe); });
        ASSERT_TRUE(set_finder_menu(*m_state, false, m_exe));
        // The check has to wait for the thread, which may still be at work after the switch has
        // returned.
        start_up.join();
        ASSERT_FALSE(file_manager_menu_registered()) << "round " << round;
    }
}

// Nothing can be escaped inside single quotes, so the quoted text is closed, an escaped quote
// added and the text opened again.
TEST(FileManagerMenuQuoting, ShellArgumentsKeepEveryCharacter) { EXPECT_EQ(shell_quote("a'b c"), R"('a'\''b c')"); }

}  // namespace
}  // namespace vantoli
