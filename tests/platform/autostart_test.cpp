/*
 * Checks that start at login is switched by writing and removing a desktop entry in the user's
 * configuration folder. set_autostart_enabled puts the path of the running program into the entry,
 * quoted by exec_argument, and autostart_enabled answers from the entry on disk, so the tests can
 * write one by hand and ask again. The last test does the same for the file manager menu, which
 * also counts as registered by the files found under home.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_manager_menu.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(ExecArgument, QuotesAndEscapesAsDesktopEntriesRequire) {
    struct Case {
        const char* name;
        const char* argument;
        const char* written;
    };
    // Two layers apply: inside quotes a backslash goes before a double quote, backtick, dollar or
    // backslash, and then each backslash is doubled for the entry file. So one backslash becomes
    // two and then four, and a dollar gets two in front. A percent sign is doubled because a
    // single one starts a field code, and needs no quotes.
    const Case cases[] = {
        {"plain path", "/usr/bin/vantoli", "/usr/bin/vantoli"},
        {"space", "/opt/My Apps/vantoli", R"("/opt/My Apps/vantoli")"},
        {"dollar and backtick", "/opt/$x`y`/v", R"("/opt/\\$x\\`y\\`/v")"},
        {"double quote", R"(/opt/a"b/v)", R"("/opt/a\\"b/v")"},
        {"backslash takes four", R"(/opt/a\b/v)", R"("/opt/a\\\\b/v")"},
        {"percent doubled", "/opt/100%/v", "/opt/100%%/v"},
        {"single quote", "/opt/it's/v", R"("/opt/it's/v")"},
        {"line break", "/opt/a\nb/v", R"("/opt/a\nb/v")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exec_argument(c.argument), c.written);
    }
}

class AutostartTest : public testing::TempHome {
protected:
    // Spelled out here, so that a change of the path in autostart_entry_path shows up.
    fs::path entry() const { return home() / ".config" / "autostart" / "com.vantoli.app.desktop"; }
};

TEST_F(AutostartTest, SwitchingOnWritesTheEntryAndOffRemovesIt) {
    EXPECT_EQ(autostart_entry_path(), entry());
    EXPECT_FALSE(autostart_enabled());

    auto on = set_autostart_enabled(true);
    ASSERT_TRUE(on) << on.error().full();
    EXPECT_TRUE(autostart_enabled());
    // The code under test runs in this process, so the entry has to name the test program itself.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(read_file(entry()), "[Desktop Entry]\nType=Application\nName=Vantoli\nExec=" +
                                      exec_argument(exe.native()) + " --hidden\nX-GNOME-Autostart-enabled=true\n");
    // Only the entry is left in the folder: the temporary file was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(set_autostart_enabled(false));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(autostart_enabled());
    EXPECT_TRUE(set_autostart_enabled(false)) << "switching off twice is no failure";
}

TEST_F(AutostartTest, XdgConfigHomeDecidesWhereTheEntryGoes) {
    // Does not exist yet: switching on has to create the folders on the way.
    const fs::path config = home() / "elsewhere";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_TRUE(set_autostart_enabled(true));
    EXPECT_TRUE(fs::exists(config / "autostart" / "com.vantoli.app.desktop"));
}

TEST_F(AutostartTest, AnEntrySwitchedOffInsideReadsAsOff) {
    struct Case {
        const char* name;
        const char* text;
        bool on;
    };
    // An entry counts as on unless its [Desktop Entry] group says otherwise, so a missing
    // X-GNOME-Autostart-enabled is no obstacle. Hidden=true in another group has no effect, and
    // without the group the entry is off.
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=vantoli --hidden\n", true},
        {"copied launcher", "# from the menu\n[Desktop Entry]\nName=Vantoli\nExec=vantoli\n", true},
        {"hidden", "[Desktop Entry]\nExec=vantoli\nHidden=true\n", false},
        {"hidden with blanks", "[Desktop Entry]\nExec=vantoli\nHidden = true\n", false},
        {"desktop switch off", "[Desktop Entry]\nExec=vantoli\nX-GNOME-Autostart-enabled=false\n", false},
        {"hidden in another group", "[Desktop Entry]\nExec=vantoli\n[Desktop Action x]\nHidden=true\n", true},
        {"no entry group", "Exec=vantoli\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(entry(), c.text);
        EXPECT_EQ(autostart_enabled(), c.on);
    }
}

TEST_F(AutostartTest, AFailedWriteIsOneSentenceAndChangesNothing) {
    // A plain file in the folder's place makes the write fail for root as well, which taking away
    // permissions would not.
    write_file(home() / ".config" / "autostart", "a file where the folder should be");
    auto on = set_autostart_enabled(true);
    ASSERT_FALSE(on);
    EXPECT_TRUE(on.error().outermost().starts_with("Could not switch on start at login: ")) << on.error().full();
    EXPECT_TRUE(on.error().outermost().ends_with(".")) << on.error().full();
    EXPECT_FALSE(autostart_enabled());
}

TEST_F(AutostartTest, FileManagerMenuCountsEitherEntry) {
    EXPECT_FALSE(file_manager_menu_registered());
    write_file(home() / ".local/share/nautilus/scripts/Organize with Vantoli", "#!/bin/sh\n");
    EXPECT_TRUE(file_manager_menu_registered());
    // Removes by function what was written by literal path, so the next check also proves that the
    // two agree.
    fs::remove(nautilus_script_path());
    EXPECT_FALSE(file_manager_menu_registered());
    write_file(home() / ".local/share/kio/servicemenus/com.vantoli.app.desktop", "[Desktop Entry]\n");
    EXPECT_TRUE(file_manager_menu_registered());
}

}  // namespace
}  // namespace vantoli
