#include "understand/ssh_key_use.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "platform/environment.h"
#include "support/temp_home.h"
#include "understand/reads.h"
#include "understand/ssh_path_pattern.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The account and machine the cases run as.
const LocalAccount ACCOUNT{.user = "kiran", .user_id = "4711", .host = "workbench.lan", .short_host = "workbench"};

class SshKeyUse : public testing::TempHome {
protected:
    PassContext context(EnvironmentVariables environment = {}) const {
        PassContext context;
        context.home = home();
        context.account = ACCOUNT;
        context.environment = std::move(environment);
        return context;
    }

    bool named(const fs::path& path, const EnvironmentVariables& environment = {}) const {
        Reads reads(0);
        return ssh_config_points_into(path, context(environment), reads);
    }

    bool in_history(const fs::path& path, const EnvironmentVariables& environment = {}) const {
        Reads reads(0);
        return used_in_shell_history(path, context(environment), reads);
    }
};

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
        {"one = with blanks around, as the client reads it", "config", "IdentityFile = ~/keys/id\n", "keys", true},
        {"two = are no separator", "config", "IdentityFile == ~/keys/id\n", "keys", false},
        {"comment", "config", "# IdentityFile ~/keys/id\n", "keys", false},
        {"host line", "config", "Host keys\n", "keys", false},
        {"keyword without a value", "config", "IdentityFile\n", "keys", false},
        {"a file of config.d", "config.d/work", "IdentityFile ~/keys/id\n", "keys", true},
        {"not UTF-8 text", "config", "# \xff\nIdentityFile ~/keys/id\n", "keys", false},
        {"another user's home", "config", "IdentityFile ~ravi/keys/id\n", "keys", false},
        {"a variable unset here that would stand for any path", "config", "IdentityFile ${NOWHERE}\n", "keys/id",
         false},
        {"a host of its own is not another host", "config", "Host alpha\n  IdentityFile ~/keys/id_%h\n", "keys/id_beta",
         false},
        {"negated hosts are not the host", "config", "Host alpha !beta\n  IdentityFile ~/keys/id_%h\n", "keys/id_beta",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home() / ".ssh" / c.file, c.text);
        EXPECT_EQ(named(home() / c.asked), c.points);
        fs::remove_all(home() / ".ssh");
    }
}

TEST_F(SshKeyUse, AbsolutePathsAndNoConfig) {
    EXPECT_FALSE(named(home() / "keys"));

    write_file(home() / ".ssh/config", "IdentityFile /srv/deploy/keys/id\n");
    EXPECT_TRUE(named("/srv/deploy/keys"));
    EXPECT_TRUE(named("/srv/deploy"));
    EXPECT_FALSE(named("/srv/deploy/key"));
}

// One way of naming a key in the SSH configuration: what it writes for a key
// in `folder` (below the home folder), the name the key must have, and the
// environment it needs.
struct Naming {
    const char* name;
    std::function<std::vector<std::pair<std::string, std::string>>(const fs::path& home, const std::string& folder)>
        files;  // below ~/.ssh, and their text
    std::string key;
    EnvironmentVariables environment{};
    // Whether the key's folder is known: a variable unset here may be any
    // folder, so a key of that name is named wherever it lies.
    bool folder_known = true;
};

std::vector<std::pair<std::string, std::string>> config(std::string text) { return {{"config", std::move(text)}}; }

std::vector<Naming> namings(const fs::path& home) {
    return {
        {"~", [](auto&, auto& f) { return config("IdentityFile ~/" + f + "/id_tilde\n"); }, "id_tilde"},
        {"%d", [](auto&, auto& f) { return config("IdentityFile %d/" + f + "/id_pct\n"); }, "id_pct"},
        {"${HOME}",
         [](auto&, auto& f) { return config("IdentityFile ${HOME}/" + f + "/id_env\n"); },
         "id_env",
         {{"HOME", home.native()}}},
        {"${NAME} set to the folder", [](auto&, auto&) { return config("IdentityFile ${KEY_DIR}/id_var\n"); },
         "id_var"},
        {"${NAME} unset here: any such key",
         [](auto&, auto&) { return config("IdentityFile ${KEY_DIR_X}/id_unset\n"); },
         "id_unset",
         {},
         false},
        {"%u", [](auto&, auto& f) { return config("IdentityFile ~/" + f + "/%u_key\n"); }, "kiran_key"},
        {"%i, %L and %l", [](auto&, auto& f) { return config("IdentityFile ~/" + f + "/%i-%L-%l\n"); },
         "4711-workbench-workbench.lan"},
        {"%% is a percent sign", [](auto&, auto& f) { return config("IdentityFile ~/" + f + "/100%%key\n"); },
         "100%key"},
        {"%h of a Host line", [](auto&, auto& f) { return config("Host alpha\n  IdentityFile ~/" + f + "/id_%h\n"); },
         "id_alpha"},
        {"%h after HostName, lower-cased",
         [](auto&, auto& f) {
             return config("Host gh\n  HostName Git.Example.org\n  IdentityFile ~/" + f + "/%h.key\n");
         },
         "git.example.org.key"},
        {"%h of any host", [](auto&, auto& f) { return config("Host *\n  IdentityFile ~/" + f + "/%h_deploy\n"); },
         "build-7_deploy"},
        {"%r, %h and %p unknown", [](auto&, auto& f) { return config("IdentityFile ~/" + f + "/%r@%h-%p\n"); },
         "git@build-22"},
        {"~/.ssh/..", [](auto&, auto& f) { return config("IdentityFile ~/.ssh/../" + f + "/id_dots\n"); }, "id_dots"},
        {"absolute, with . and ..",
         [](const fs::path& h, auto& f) { return config("IdentityFile " + h.native() + "/" + f + "/./x/../id_abs\n"); },
         "id_abs"},
        {"relative to ~/.ssh", [](auto&, auto& f) { return config("IdentityFile ../" + f + "/id_rel\n"); }, "id_rel"},
        {"relative to the home folder", [](auto&, auto& f) { return config("IdentityFile " + f + "/id_cwd\n"); },
         "id_cwd"},
        {"quoted, with blanks", [](auto&, auto& f) { return config("  IdentityFile \"~/" + f + "/my deploy key\"\n"); },
         "my deploy key"},
        {"keyword=value", [](auto&, auto& f) { return config("identityfile=~/" + f + "/id_eq\n"); }, "id_eq"},
        {"keyword = value", [](auto&, auto& f) { return config("IdentityFile = ~/" + f + "/id_speq\n"); }, "id_speq"},
        {"a comment after the value",
         [](auto&, auto& f) { return config("IdentityFile ~/" + f + "/id_c # the work laptop\n"); }, "id_c"},
        {"~login of this user", [](auto&, auto& f) { return config("IdentityFile ~kiran/" + f + "/id_login\n"); },
         "id_login"},
        {"Include with a wildcard folder",
         [](auto&, auto& f) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"config", "Include ~/.ssh/hosts/*/conf\n"}, {"hosts/work/conf", "IdentityFile ~/" + f + "/id_inc\n"}};
         },
         "id_inc"},
        {"config.d",
         [](auto&, auto& f) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"config.d/work", "Host w\n  IdentityFile ~/" + f + "/id_cfgd\n"}};
         },
         "id_cfgd"},
        {"Include inside a Host block, with %h",
         [](auto&, auto& f) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"config", "Host beta\n  Include parts/beta.conf\n"},
                 {"parts/beta.conf", "IdentityFile ~/" + f + "/id_%h\n"}};
         },
         "id_beta"},
        {"a Match block",
         [](auto&, auto& f) { return config("Match host *.corp exec true\n  IdentityFile ~/" + f + "/%h.pem\n"); },
         "vpn.corp.pem"},
        {"CertificateFile", [](auto&, auto& f) { return config("CertificateFile ~/" + f + "/id_c2-cert.pub\n"); },
         "id_c2-cert.pub"},
    };
}

const std::vector<std::string> KEY_PLACES = {"Downloads", "Desktop", "Downloads/old-laptop/2024"};

TEST_F(SshKeyUse, EveryFormTheClientExpandsNamesTheKeyItsHalvesAndItsFolderWhereverItLies) {
    for (Naming naming : namings(home())) {
        for (const std::string& place : KEY_PLACES) {
            SCOPED_TRACE(fmt::format("{}, in {}", naming.name, place));
            EnvironmentVariables environment = naming.environment;
            environment["KEY_DIR"] = (home() / place).native();
            for (const auto& [file, text] : naming.files(home(), place)) write_file(home() / ".ssh" / file, text);
            const fs::path key = home() / place / naming.key;
            write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
            EXPECT_TRUE(named(key, environment));
            const std::string stem =
                key.native().ends_with("-cert.pub") ? key.native().substr(0, key.native().size() - 9) : key.native();
            EXPECT_TRUE(named(stem + ".pub", environment)) << "the public half";
            EXPECT_TRUE(named(stem, environment)) << "the private half";
            EXPECT_TRUE(named(home() / place, environment)) << "the folder holding it";
            EXPECT_FALSE(named(home() / "Documents", environment)) << "a folder without it";
            EXPECT_FALSE(named(home() / place / "unrelated_key", environment)) << "another key beside it";
            EXPECT_EQ(named(home() / "Documents" / naming.key, environment), !naming.folder_known)
                << "the same name elsewhere";
            fs::remove_all(home() / ".ssh");
            fs::remove_all(home() / place);
        }
    }
}

TEST_F(SshKeyUse, AVariableTheConfigReadsIsRecordedWithItsValue) {
    write_file(home() / ".ssh/config", "IdentityFile ${KEY_DIR}/id_work\n");
    const PassContext set = context({{"KEY_DIR", (home() / "Desktop").native()}});
    Reads reads(0);
    EXPECT_TRUE(ssh_config_points_into(home() / "Desktop/id_work", set, reads));
    const ReadRecord record = reads.take_record();
    EXPECT_TRUE(lists_still_hold(record, set));
    EXPECT_FALSE(lists_still_hold(record, context({{"KEY_DIR", (home() / "Downloads").native()}})));
    EXPECT_FALSE(lists_still_hold(record, context()));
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
        // Keys right inside the home folder: the one-component relative
        // form is not searched, so only the spelled-out word finds them.
        {"$HOME", ".bash_history", "ssh -i $HOME/id_work box\n", home() / "id_work", true},
        {"${HOME} in double quotes", ".bash_history", "ssh-add \"${HOME}/id_ops\"\n", home() / "id_ops", true},
        {"in single quotes the shell leaves $HOME alone", ".bash_history", "echo '$HOME/id_ops'\n", home() / "id_ops",
         false},
        {"a variable set to the folder", ".zsh_history", ": 1:0;scp -i $VAULT/id_vault x y:\n", home() / "id_vault",
         true},
        {"a variable unset here: any such key", ".bash_history", "ssh -i $ELSEWHERE/id_far box\n",
         home() / "Desktop/old/id_far", true},
        {"a variable unset here does not name every file", ".bash_history", "cd $ELSEWHERE\n",
         home() / "Desktop/old/id_far", false},
        {"~/.ssh/..", ".bash_history", "chmod 600 ~/.ssh/../id_dots\n", home() / "id_dots", true},
        {"~login of this user", ".bash_history", "ssh -i ~kiran/id_login box\n", home() / "id_login", true},
        {"~login of another user", ".bash_history", "ssh -i ~ravi/id_login box\n", home() / "id_login", false},
        {"the SSH client's %d", ".bash_history", "ssh -o IdentityFile=%d/id_opt box\n", home() / "id_opt", true},
        {"the public half of a key used", ".bash_history", "ssh -i ~/Downloads/id_pair box\n",
         home() / "Downloads/id_pair.pub", true},
        {"the private half of a public key used", ".bash_history", "ssh-copy-id -i ~/Downloads/id_two.pub box\n",
         home() / "Downloads/id_two", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home() / c.file, c.text);
        EXPECT_EQ(in_history(c.asked, {{"HOME", home().native()}, {"VAULT", home().native()}}), c.used);
        fs::remove(home() / c.file);
    }
}

// A folder is asked about the keys directly inside it where a word names a
// key by a variable unset here.
TEST_F(SshKeyUse, AFolderHoldingAKeyAnUnsetVariableNamesIsUsedFromTheTerminal) {
    write_file(home() / ".bash_history", "ssh -i $ELSEWHERE/id_far box\n");
    write_file(home() / "Desktop/old/id_far", "key");
    write_file(home() / "Desktop/new/id_near", "key");
    EXPECT_TRUE(in_history(home() / "Desktop/old"));
    EXPECT_FALSE(in_history(home() / "Desktop/new"));
    EXPECT_FALSE(in_history(home() / "Desktop")) << "only the entries directly inside";
}

TEST_F(SshKeyUse, OnlyTheEndOfALongHistoryCounts) {
    const std::string mention = "ssh -i ~/keys/id host\n";
    const std::string filler(HISTORY_TAIL_BYTES, '\n');

    write_file(home() / ".bash_history", mention + filler);
    EXPECT_FALSE(in_history(home() / "keys"));

    write_file(home() / ".bash_history", filler.substr(mention.size()) + mention + "\n");
    EXPECT_TRUE(in_history(home() / "keys"));
}

TEST_F(SshKeyUse, OnlyCredentialsAreAskedAbout) {
    write_file(home() / ".ssh/config", "IdentityFile ~/Downloads/id_work\n");
    write_file(home() / ".bash_history", "cat ~/Downloads/api.env\n");
    struct Case {
        const char* file;
        Category category;
        KeyUse use;
    };
    const Case cases[] = {
        {"Downloads/id_work", Category::SshKey, KeyUse::SshConfig},
        {"Downloads/id_work.pub", Category::SshKey, KeyUse::SshConfig},
        {"Downloads/api.env", Category::Secret, KeyUse::ShellHistory},
        {"Downloads/api.env", Category::ConfigFile, KeyUse::None},
        {"Downloads/id_work", Category::Invoice, KeyUse::None},
        {"Downloads/id_other", Category::SshKey, KeyUse::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Reads reads(0);
        EXPECT_EQ(key_use(home() / c.file, c.category, context(), reads), c.use);
    }
}

// The patterns alone, where the expansions above stand on them.
TEST(PathPattern, HolesStandForWhatTheyMayBe) {
    using Hole = PathPattern::Hole;
    const auto pattern = [](std::initializer_list<std::variant<std::string_view, Hole>> parts) {
        PathPattern built;
        for (const auto& part : parts) {
            if (const auto* text = std::get_if<std::string_view>(&part)) {
                built.add_text(*text);
            } else {
                built.add_hole(std::get<Hole>(part));
            }
        }
        return built.lexically_normal();
    };
    struct Case {
        const char* name;
        PathPattern named;
        const char* asked;
        bool is;
        bool inside;
    };
    const Case cases[] = {
        {"a name hole stays in its folder", pattern({"/h/keys/id_", Hole::Name}), "/h/keys/id_alpha", true, true},
        {"a name hole does not cross folders", pattern({"/h/keys/id_", Hole::Name}), "/h/keys/id_a/b", false, false},
        {"a text hole crosses folders", pattern({Hole::Text, "/id"}), "/h/a/b/id", true, true},
        {"a text hole alone says nothing of a folder", pattern({Hole::Text, "/id"}), "/h/a", false, false},
        {"characters of its own after a text hole", pattern({Hole::Text, "/keys/id"}), "/h/keys", false, true},
        {"\"..\" takes a component back", pattern({"/h/.ssh/../Downloads/id"}), "/h/Downloads/id", true, true},
        {"\"..\" after a text hole leaves any folders", pattern({"/h/", Hole::Text, "/../id"}), "/h/x/y/id", true,
         true},
        {"... or none", pattern({"/h/", Hole::Text, "/../id"}), "/h/id", true, true},
        {"\"..\" at the root stays there", pattern({"/../h/id"}), "/h/id", true, true},
        {"\".\" and doubled separators", pattern({"/h//./keys/id"}), "/h/keys", false, true},
        {"components, not text", pattern({"/h/keys/id"}), "/h/key", false, false},
        {"the root holds everything", pattern({"/h/keys/id"}), "/", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.named.may_be(c.asked), c.is);
        EXPECT_EQ(c.named.may_lie_inside(c.asked), c.inside);
    }
    EXPECT_FALSE(pattern({Hole::Text}).specific());
    EXPECT_FALSE(pattern({"/h/keys/", Hole::Text}).specific());
    EXPECT_TRUE(pattern({"/h/keys/", Hole::Name}).specific());
    EXPECT_TRUE(pattern({Hole::Text, "/id"}).specific());
}

}  // namespace
}  // namespace vantoli

namespace vantoli {
namespace {

// A link on the way to a key, as the user made it: where it is (below the
// home folder) and what it holds, a target written absolute or relative.
struct LinkLayout {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link below home -> target as written ("~/" = home)
    std::string key;                                         // below ~/Downloads
    std::string config;                                      // the IdentityFile value
    std::string history;                                     // a history line that uses it
    std::string made{};                                      // a folder below home the links lead into
};

std::vector<LinkLayout> link_layouts() {
    return {
        {"a folder link in home", {{"dl-link", "~/Downloads"}}, "id_a", "~/dl-link/id_a", "ssh -i ~/dl-link/id_a box"},
        {"a folder link inside ~/.ssh",
         {{".ssh/dl", "~/Downloads"}},
         "id_b",
         "~/.ssh/dl/id_b",
         "ssh -i ~/.ssh/dl/id_b box"},
        {"a relative link, named relative to ~/.ssh",
         {{".ssh/dl", "../Downloads"}},
         "id_c",
         "dl/id_c",
         "ssh -i \"$HOME/.ssh/dl/id_c\" box"},
        {"a chain of two links",
         {{"k1", "~/k2"}, {"k2", "~/Downloads"}},
         "id_d",
         "%d/k1/id_d",
         "scp -i ~/k1/id_d a b:"},
        {"a chain of relative links",
         {{"Work/keys", "../k2"}, {"k2", "Downloads"}},
         "id_e",
         "${HOME}/Work/keys/id_e",
         "ssh -i Work/keys/id_e box"},
        {"a link to the key itself, of another name",
         {{".ssh/work", "~/Downloads/id_f"}},
         "id_f",
         "~/.ssh/work",
         "ssh-add ~/.ssh/work"},
        {"\"..\" taken after the link",
         {{".ssh/deep", "~/Downloads/sub/inner"}},
         "sub/id_g",
         "~/.ssh/deep/../id_g",
         "ssh -i ~/.ssh/deep/../id_g box",
         "Downloads/sub/inner"},
    };
}

TEST_F(SshKeyUse, AKeyNamedThroughLinksIsNamedWhereItLies) {
    for (const LinkLayout& layout : link_layouts()) {
        for (const bool in_config : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", layout.name, in_config ? "config" : "history"));
            const fs::path key = home() / "Downloads" / layout.key;
            write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
            write_file(key.native() + ".pub", "ssh-ed25519 AAAA me@box\n");
            write_file(home() / "Downloads/other_key", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
            fs::create_directories(home() / "Desktop");
            if (!layout.made.empty()) fs::create_directories(home() / layout.made);
            for (const auto& [link, target] : layout.links) {
                fs::create_directories((home() / link).parent_path());
                const fs::path to = target.starts_with("~/") ? home() / target.substr(2) : fs::path(target);
                fs::create_symlink(to, home() / link);
            }
            if (in_config)
                write_file(home() / ".ssh/config", "Host box\n  IdentityFile " + layout.config + "\n");
            else
                write_file(home() / ".bash_history", "ls\n" + layout.history + "\n");
            const EnvironmentVariables environment{{"HOME", home().native()}};
            const auto used = [&](const fs::path& path) {
                return in_config ? named(path, environment) : in_history(path, environment);
            };
            EXPECT_TRUE(used(key)) << "the key";
            EXPECT_TRUE(used(key.native() + ".pub")) << "its public half";
            EXPECT_TRUE(used(home() / "Downloads")) << "the folder holding it";
            EXPECT_FALSE(used(home() / "Downloads/other_key")) << "another key beside it";
            EXPECT_FALSE(used(home() / "Desktop")) << "another folder";
            for (const char* gone : {".ssh", ".bash_history", "Downloads", "Desktop", "dl-link", "k1", "k2", "Work"})
                fs::remove_all(home() / gone);
        }
    }
}

// What the links lead to is part of the answer: a link that leads
// elsewhere later, or that comes into being later, makes it another.
TEST_F(SshKeyUse, TheAnswerStandsOnWhereTheLinksLead) {
    write_file(home() / "Downloads/id_work", "key");
    write_file(home() / "Desktop/id_work", "key");
    write_file(home() / ".ssh/config", "IdentityFile ~/keys/id_work\n");
    const PassContext now = context();
    Reads before(0);
    EXPECT_FALSE(ssh_config_points_into(home() / "Downloads/id_work", now, before));
    const ReadRecord none = before.take_record();

    fs::create_directory_symlink(home() / "Downloads", home() / "keys");
    EXPECT_FALSE(stamps_still_hold(none, 0)) << "the link made since";
    Reads through(0);
    EXPECT_TRUE(ssh_config_points_into(home() / "Downloads/id_work", now, through));
    const ReadRecord record = through.take_record();
    EXPECT_TRUE(stamps_still_hold(record, 0));

    fs::remove(home() / "keys");
    fs::create_directory_symlink(home() / "Desktop", home() / "keys");
    EXPECT_FALSE(stamps_still_hold(record, 0)) << "the link leads elsewhere";
    Reads elsewhere(0);
    EXPECT_FALSE(ssh_config_points_into(home() / "Downloads/id_work", now, elsewhere));
}

}  // namespace
}  // namespace vantoli

namespace vantoli {
namespace {

// Each form of a path (as written, "~/...", relative to the home folder) is
// found wherever a line holds it, whatever stands around it, and nowhere
// else: the answer is the plain search of every line, on a generated history.
TEST_F(SshKeyUse, TheFormsOfAPathAreFoundWhereverALineHoldsThem) {
    std::mt19937 random(20261218);
    const std::vector<std::string> parts{"a", "b", "ab", "ba", "key", "Key", "c", "cab", "bc"};
    const auto pick = [&](const auto& from) { return from[random() % from.size()]; };
    const auto relative = [&] {
        std::string path = pick(parts);
        for (size_t depth = random() % 3; depth > 0; --depth) path += "/" + pick(parts);
        return path;
    };
    // Lines of words and paths in every form, glued to text or not; none the
    // shell would expand, and no path of them is there to follow.
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i) {
        std::string line;
        for (size_t words = 1 + random() % 4; words > 0; --words) {
            const std::string path = relative();
            const std::vector<std::string> forms{path, "~/" + path, home().native() + "/" + path, "x" + path,
                                                 pick(parts)};
            line += pick(std::vector<std::string>{"", " ", "=", "|"}) + pick(forms);
        }
        lines.push_back(line);
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    write_file(home() / ".bash_history", text);

    const auto plain_search = [&](const std::string& asked) {
        const std::string lower = to_lower(asked);
        const std::string tilde = "~/" + lower;
        const std::string absolute = to_lower(home().native()) + "/" + lower;
        return std::ranges::any_of(lines, [&](const std::string& line) {
            const std::string lowered = to_lower(line);
            return lowered.find(absolute) != std::string::npos || lowered.find(tilde) != std::string::npos ||
                   (lower.find('/') != std::string::npos && lowered.find(lower) != std::string::npos);
        });
    };
    int found = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string asked = relative();
        SCOPED_TRACE(asked);
        const bool expected = plain_search(asked);
        found += expected ? 1 : 0;
        EXPECT_EQ(in_history(home() / asked), expected);
    }
    EXPECT_GT(found, 20) << "the generated cases hold both answers";
    EXPECT_LT(found, 180) << "the generated cases hold both answers";
}

// A word holding a variable unset here names every key it may be, whatever
// else the history holds: on a generated history of such words, each line
// with names of its own, the answer for generated keys and folders is the
// one every word's pattern gives when asked plainly (the path or a folder
// holding it, the other halves of a key pair, a folder's own entries). The
// variables asked are recorded as the environment's names, not one by one.
TEST_F(SshKeyUse, AWordWithAVariableUnsetHereNamesEveryKeyItMayBeAmongManyOthers) {
    using Hole = PathPattern::Hole;
    std::mt19937 random(20261219);
    const auto pick = [&](const auto& from) { return from[random() % from.size()]; };
    std::vector<std::string> folders;
    for (int i = 0; i < 40; ++i) folders.push_back(fmt::format("f{}", i));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        for (const char* end : {"", ".pub", "-cert.pub"}) names.push_back(fmt::format("id_{}{}", i, end));
    std::vector<std::string> parts = folders;
    parts.push_back("..");
    const EnvironmentVariables environment{{"HOME", home().native()}, {"SET_A", home().native() + "/f1"}};
    // Lines are compared lower-cased.
    const std::string lower_home = to_lower(home().native());

    // Each word as the history holds it and as the pattern it stands for.
    std::vector<std::string> lines;
    std::vector<PathPattern> patterns;
    for (int line = 0; line < 1'500; ++line) {
        std::string word;
        PathPattern pattern;
        const auto variable = [&](bool braces) {
            const std::string name = fmt::format("UNSET_{}_{}", line, random() % 1000);
            word += braces ? "${" + name + "}" : "$" + name;
            pattern.add_hole(Hole::Text);
        };
        const auto literal = [&](const std::string& part) {
            word += part;
            pattern.add_text(part);
        };
        switch (random() % 4) {
            case 0:
                variable(random() % 2 == 0);
                break;
            case 1:
                word += "~";
                pattern.add_text(lower_home);
                break;
            case 2:
                word += "$SET_A";
                pattern.add_text(lower_home + "/f1");
                break;
            default:
                literal("/srv");
                break;
        }
        for (size_t components = 1 + random() % 3; components > 0; --components) {
            literal("/");
            switch (random() % 5) {
                case 0:
                    variable(true);
                    break;
                case 1:
                    literal(pick(parts));
                    variable(true);
                    break;
                case 2:
                    variable(true);
                    literal(pick(parts));
                    break;
                default:
                    literal(pick(parts));
                    break;
            }
        }
        if (random() % 3 != 0) literal("/" + pick(names));
        // Only words with a variable unset here: the others are found as
        // text, or followed to where they lead.
        if (!pattern.has_holes()) continue;
        lines.push_back(fmt::format("cp {} $UNSET_DEST_{}/", word, line));
        const PathPattern normal = pattern.lexically_normal();
        if (normal.specific()) patterns.push_back(normal);
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    write_file(home() / ".bash_history", text);

    // Keys and folders of keys where the words may lead, and elsewhere.
    std::vector<fs::path> asked;
    for (int i = 0; i < 150; ++i) {
        fs::path path = home();
        for (size_t depth = 1 + random() % 3; depth > 0; --depth) path /= pick(folders);
        path /= pick(names);
        // A name taken already by a file on the way, or by a folder at the end.
        bool free = !fs::is_directory(path);
        for (fs::path folder = path.parent_path(); free && folder != home(); folder = folder.parent_path())
            free = !fs::exists(folder) || fs::is_directory(folder);
        if (!free) continue;
        write_file(path, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        asked.push_back(path);
        asked.push_back(path.parent_path());
    }
    const auto halves = [](const std::string& path) {
        std::string stem = path;
        for (const std::string suffix : {"-cert.pub", ".pub"})
            if (stem.ends_with(suffix) && stem.size() > suffix.size()) {
                stem.resize(stem.size() - suffix.size());
                break;
            }
        std::vector<std::string> all;
        for (std::string half : {stem, stem + ".pub", stem + "-cert.pub"})
            if (half != path) all.push_back(half);
        return all;
    };
    // The lines as text (the path as written, "~/..." or, with two
    // components or more, relative to the home folder; a public half's
    // private one too), then every pattern.
    const auto in_a_line = [&](const std::string& lower) {
        const std::string relative = lower.substr(lower_home.size() + 1);
        return std::ranges::any_of(lines, [&](const std::string& line) {
            const std::string lowered = to_lower(line);
            return lowered.find(lower) != std::string::npos || lowered.find("~/" + relative) != std::string::npos ||
                   (relative.find('/') != std::string::npos && lowered.find(relative) != std::string::npos);
        });
    };
    const auto plainly = [&](const fs::path& path) {
        const std::string lower = to_lower(path.native());
        if (in_a_line(lower) || (lower.ends_with(".pub") && in_a_line(halves(lower)[0]))) return true;
        std::vector<std::string> entries;
        if (fs::is_directory(path))
            for (const auto& entry : fs::directory_iterator(path)) entries.push_back(to_lower(entry.path().native()));
        return std::ranges::any_of(patterns, [&](const PathPattern& named) {
            if (named.may_lie_inside(lower)) return true;
            if (std::ranges::any_of(halves(lower), [&](const std::string& half) { return named.may_be(half); }))
                return true;
            return named.spans_folders() &&
                   std::ranges::any_of(entries, [&](const std::string& entry) { return named.may_be(entry); });
        });
    };
    int used = 0;
    for (const fs::path& path : asked) {
        SCOPED_TRACE(path.native());
        const bool expected = plainly(path);
        used += expected ? 1 : 0;
        Reads reads(0);
        EXPECT_EQ(used_in_shell_history(path, context(environment), reads), expected);
        EXPECT_LE(reads.record().lists.size(), 3U) << "the names asked, recorded as the environment's names";
    }
    EXPECT_GT(used, int(asked.size()) / 10) << "the generated cases hold both answers";
    EXPECT_LT(used, int(asked.size()) * 9 / 10) << "the generated cases hold both answers";

    // A variable set later, whatever its name, makes the answer another.
    Reads reads(0);
    (void)used_in_shell_history(asked.front(), context(environment), reads);
    const ReadRecord record = reads.take_record();
    EXPECT_TRUE(lists_still_hold(record, context(environment)));
    EnvironmentVariables more = environment;
    more["UNSET_7_1"] = "/srv";
    EXPECT_FALSE(lists_still_hold(record, context(more)));
}

// A key's record holds what decides it: the histories, the key itself and
// where the history's paths lead as one number, however many paths it names.
TEST_F(SshKeyUse, AKeysRecordHoldsTheHistoryNotEveryPathItNames) {
    write_file(home() / "Downloads/id_loose", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    std::vector<size_t> sizes;
    for (const int paths : {5, 400}) {
        std::string text;
        for (int i = 0; i < paths; ++i) {
            write_file(home() / fmt::format("notes/n{}.txt", i), "note");
            text += fmt::format("cat ~/notes/n{}.txt /etc/n{} src/n{}/main.c\n", i, i, i);
        }
        write_file(home() / ".bash_history", text);
        Reads reads(0);
        EXPECT_FALSE(used_in_shell_history(home() / "Downloads/id_loose", context(), reads));
        const ReadRecord record = reads.take_record();
        EXPECT_EQ(record.leads.size(), 1U);
        sizes.push_back(record.stamps.size());
    }
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], 10U);
}

// A decision on the histories stands while they read the same and their
// paths lead where they led; a change to either makes it another, seen by
// the next pass, and a file a path names written again changes nothing.
TEST_F(SshKeyUse, ADecisionOnTheHistoryStandsUntilItOrWhereItsPathsLeadChanges) {
    struct Case {
        const char* name;
        bool linked_before;  // ~/keys leads to Downloads before the change
        std::function<void(const fs::path& home)> change;
        bool stands;
        bool used_after;
    };
    const auto append = [](const fs::path& file, const std::string& line) {
        std::ofstream(file, std::ios::app) << line;
    };
    const Case cases[] = {
        {"nothing", false, [](const fs::path&) {}, true, false},
        {"a file it names written again", false,
         [](const fs::path& home) { write_file(home / "notes/todo.txt", "milk, bread and eggs\n"); }, true, false},
        {"a link it names comes into being", false,
         [](const fs::path& home) { fs::create_directory_symlink(home / "Downloads", home / "keys"); }, false, true},
        {"a line naming the key", false,
         [&](const fs::path& home) { append(home / ".bash_history", "scp ~/Downloads/id_work box:\n"); }, false, true},
        {"a line naming another", false,
         [&](const fs::path& home) { append(home / ".bash_history", "scp ~/Desktop/id_work box:\n"); }, false, false},
        {"the link leads elsewhere", true,
         [](const fs::path& home) {
             fs::remove(home / "keys");
             fs::create_directory_symlink(home / "Desktop", home / "keys");
         },
         false, false},
        {"the link goes", true, [](const fs::path& home) { fs::remove(home / "keys"); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home() / "Downloads/id_work", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        write_file(home() / "Desktop/id_work", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        write_file(home() / "notes/todo.txt", "milk\n");
        write_file(home() / ".bash_history", "ls\nssh -i ~/keys/id_work box\nvim ~/notes/todo.txt\n");
        if (c.linked_before) fs::create_directory_symlink(home() / "Downloads", home() / "keys");
        // Stamps old enough to be trusted, as a pass a while after the writes takes them.
        const int64_t now = unix_now() + 60;
        const fs::path key = home() / "Downloads/id_work";
        PassStamps first_pass;
        Reads before(now, &first_pass);
        EXPECT_EQ(used_in_shell_history(key, context(), before), c.linked_before);
        const ReadRecord record = before.take_record();
        EXPECT_TRUE(record.repeatable);

        c.change(home());
        PassStamps next_pass;
        EXPECT_EQ(stamps_still_hold(record, now, &next_pass), c.stands);
        Reads after(now, &next_pass);
        EXPECT_EQ(used_in_shell_history(key, context(), after), c.used_after);
        for (const char* gone : {"keys", "Downloads", "Desktop", "notes", ".bash_history"})
            fs::remove_all(home() / gone);
    }
}

}  // namespace
}  // namespace vantoli
