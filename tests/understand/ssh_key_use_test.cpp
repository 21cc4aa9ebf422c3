#include "understand/ssh_key_use.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/temp_home.h"
#include "understand/reads.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

bool ssh_config_points_into(const fs::path& path, const fs::path& home) {
    Reads reads(0);
    return vantoli::ssh_config_points_into(path, home, reads);
}

bool used_in_shell_history(const fs::path& path, const fs::path& home) {
    Reads reads(0);
    return vantoli::used_in_shell_history(path, home, reads);
}

class SshKeyUse : public testing::TempHome {};

TEST_F(SshKeyUse, ConfigLinesThatNameKeys) {
    struct Case {
        const char* name;
        const char* file;  // below ~/.ssh
        std::string text;
        const char* asked;  // below the home folder
        bool points;
    };
    const Case cases[] = {
        {"the folder of the key", "config", "Host box\n  IdentityFile ~/keys/id_ed25519\n", "keys", true},
        {"the key itself", "config", "IdentityFile ~/keys/id_ed25519\n", "keys/id_ed25519", true},
        {"a shorter name is another folder", "config", "IdentityFile ~/keys/id_ed25519\n", "key", false},
        {"a longer name is another folder", "config", "IdentityFile ~/keys/id_ed25519\n", "keys2", false},
        {"keyword joined by =", "config", "identityfile=~/keys/id\n", "keys", true},
        {"quoted value, indented", "config", "\t  IdentityFile \"~/keys/id\"\n", "keys", true},
        {"certificate file", "config", "CertificateFile ~/keys/id-cert.pub\n", "keys", true},
        {"windows line ends", "config", "IdentityFile ~/keys/id\r\n", "keys", true},
        {"spaced = makes the value start with =", "config", "IdentityFile = ~/keys/id\n", "keys", false},
        {"comment", "config", "# IdentityFile ~/keys/id\n", "keys", false},
        {"host line", "config", "Host keys\n", "keys", false},
        {"keyword without a value", "config", "IdentityFile\n", "keys", false},
        {"a file of config.d", "config.d/work", "IdentityFile ~/keys/id\n", "keys", true},
        {"not UTF-8 text", "config", "# \xff\nIdentityFile ~/keys/id\n", "keys", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home() / ".ssh" / c.file, c.text);
        EXPECT_EQ(ssh_config_points_into(home() / c.asked, home()), c.points);
        fs::remove_all(home() / ".ssh");
    }
}

TEST_F(SshKeyUse, AbsolutePathsAndNoConfig) {
    EXPECT_FALSE(ssh_config_points_into(home() / "keys", home()));

    write_file(home() / ".ssh/config", "IdentityFile /srv/deploy/keys/id\n");
    EXPECT_TRUE(ssh_config_points_into("/srv/deploy/keys", home()));
    EXPECT_TRUE(ssh_config_points_into("/srv/deploy", home()));
    EXPECT_FALSE(ssh_config_points_into("/srv/deploy/key", home()));
}

TEST_F(SshKeyUse, ShellHistoryMentions) {
    const std::string absolute = (home() / "Keys").string();
    std::string backslashed = absolute;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');

    struct Case {
        const char* name;
        const char* file;  // below the home folder
        std::string text;
        fs::path asked;
        bool used;
    };
    const Case cases[] = {
        {"tilde form, any case", ".zsh_history", ": 1700000000:0;ssh -i ~/keys/id host\n", home() / "Keys", true},
        {"a bare folder name is too common", ".bash_history", "cd keys\n", home() / "Keys", false},
        {"two components relative to home", ".local/share/fish/fish_history", "- cmd: cd documents/keys\n  when: 1\n",
         home() / "Documents/Keys", true},
        {"absolute form", ".bash_history", "scp -i " + absolute + "/id a b\n", home() / "Keys", true},
        {"absolute form with backslashes", ".local/share/powershell/PSReadLine/ConsoleHost_history.txt",
         "ssh -i " + backslashed + "\\id box\n", home() / "Keys", true},
        {"outside home: absolute only", ".bash_history", "ls /srv/keys\n", "/srv/keys", true},
        {"outside home: no relative form", ".bash_history", "ls srv/keys\n", "/srv/keys", false},
        {"bad bytes elsewhere", ".bash_history", "echo \xff\xfe\nssh -i ~/keys/id\n", home() / "Keys", true},
        {"not mentioned", ".zsh_history", "ls ~/Documents\n", home() / "Keys", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home() / c.file, c.text);
        EXPECT_EQ(used_in_shell_history(c.asked, home()), c.used);
        fs::remove(home() / c.file);
    }
}

TEST_F(SshKeyUse, OnlyTheEndOfALongHistoryCounts) {
    const std::string mention = "ssh -i ~/keys/id host\n";
    const std::string filler(HISTORY_TAIL_BYTES, '\n');

    write_file(home() / ".bash_history", mention + filler);
    EXPECT_FALSE(used_in_shell_history(home() / "keys", home()));

    write_file(home() / ".bash_history", filler.substr(mention.size()) + mention + "\n");
    EXPECT_TRUE(used_in_shell_history(home() / "keys", home()));
}

}  // namespace
}  // namespace vantoli
