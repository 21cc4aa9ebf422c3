/*
 * Checks the rules that decide which files and folders are left alone: expanding "~", judging a
 * path the user typed, matching names, extensions and protected folders, and choosing the watched
 * folders. The fixture supplies a temporary home folder, against which "~" is resolved.
 * SkipRules::from() takes the entries as the settings hold them and normalises them once, and the
 * queries then run against that form. Other tests call free functions that return a message, or
 * split a list into accepted and refused entries.
 */
#include "core/skip_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using vantoli::testing::TempHome;

class SkipRulesTest : public TempHome {};

TEST_F(SkipRulesTest, ExpandHomeOnlyForTildeAloneOrTildeSlash) {
    struct Case {
        const char* name;
        const char* text;
        fs::path expected;
    };
    // The doubled slash matters because joining home() with "/Work" would give "/Work": an
    // absolute right-hand side replaces the left. The extra slash has to go before the join.
    // "~Work" stays as it is and is not read as another user's home.
    const Case cases[] = {
        {"tilde alone", "~", home()},
        {"tilde slash", "~/Work", home() / "Work"},
        {"tilde slash, nested", "~/Documents/Taxes", home() / "Documents" / "Taxes"},
        {"doubled slash stays in the home folder", "~//Work", home() / "Work"},
        {"tilde then letters", "~Work", "~Work"},
        {"tilde then backslash", "~\\Work", "~\\Work"},
        {"absolute", "/srv/archive", "/srv/archive"},
        {"tilde later on", "/a/~/b", "/a/~/b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expand_home(c.text), c.expected);
    }
}

TEST_F(SkipRulesTest, ATypedFolderMustBeAnExistingFolder) {
    // The folders, file and links here serve both tables below. "Work link" and "Notes link" lead
    // to things that exist, "Dangling" to a path that is not created.
    fs::create_directories(home() / "Work" / "Clients");
    fs::create_directories(home() / "Odd name ~");
    std::ofstream(home() / "notes.txt") << "a file";
    fs::create_directory_symlink(home() / "Work", home() / "Work link");
    fs::create_symlink(home() / "Gone", home() / "Dangling");
    fs::create_symlink(home() / "notes.txt", home() / "Notes link");
    // problem is the complete message for the user, or nullopt when the path is accepted.
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> problem;
    };
    // The messages repeat the path as typed, with "~" unexpanded. Links are judged by what they
    // lead to, so a link to a file is called a file and a dangling one counts as missing.
    const Case cases[] = {
        {"an existing folder", (home() / "Work").native(), std::nullopt},
        {"a trailing separator", (home() / "Work").native() + "/", std::nullopt},
        {"the home folder's shorthand", "~/Work/Clients", std::nullopt},
        {"tilde alone", "~", std::nullopt},
        {"spaces around", "  ~/Work  ", std::nullopt},
        {"a link to a folder", "~/Work link", std::nullopt},
        {"a name with a tilde inside", "~/Odd name ~", std::nullopt},
        {"missing", "~/NoSuchFolder", "There's no folder at ~/NoSuchFolder."},
        {"missing, written in full", "/no/such/folder", "There's no folder at /no/such/folder."},
        {"a link to nothing", "~/Dangling", "There's no folder at ~/Dangling."},
        {"a file", "~/notes.txt", "~/notes.txt is a file, not a folder."},
        {"a link to a file", "~/Notes link", "~/Notes link is a file, not a folder."},
        {"below a file", "~/notes.txt/inside", "There's no folder at ~/notes.txt/inside."},
        {"relative", "Work", "Type the whole path of the folder, starting with ~/ or /."},
        {"tilde without a slash", "~Work", "Type the whole path of the folder, starting with ~/ or /."},
        {"blank", "  ", "Type the path of a folder."},
        // The folder rule every way in asks, before whether anything is there.
        {"a folder of the system", "/etc",
         "Vantoli doesn't organize the system's own folders, and /etc is one of them."},
        {"installed software not there", "/opt/no-such-app",
         "Vantoli doesn't organize the system's own folders, and /opt/no-such-app lies in one of them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typed_folder_problem(c.typed), c.problem);
    }

    // The same rule for a file to read, the other way round.
    const Case files[] = {
        {"a file", "~/notes.txt", std::nullopt},
        {"a link to a file", "~/Notes link", std::nullopt},
        {"missing", "~/events.ics", "There's no file at ~/events.ics."},
        {"a link to nothing", "~/Dangling", "There's no file at ~/Dangling."},
        {"a folder", "~/Work", "~/Work is a folder, not a file."},
        {"relative", "events.ics", "Type the whole path of the file, starting with ~/ or /."},
        {"blank", "", "Type the path of a file."},
    };
    // The cases are reversed: the file and the link to it pass, and the folder is refused.
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typed_file_problem(c.typed), c.problem);
    }
}

TEST_F(SkipRulesTest, SettingsEntriesAreHeldNormalised) {
    // Name patterns match without regard to case. Extensions lose their leading dots and are
    // lowercased, so "..tmp" becomes "tmp". The empty folder entry is dropped, as kept it might
    // protect everything, and "~Work" remains a literal path.
    auto rules = SkipRules::from({"Thumbs.db", "*.TMP", "~$*"}, {"~/Documents/Taxes", "/srv/Shared", "~Work", ""},
                                 {".PDF", "..tmp", "Iso"}, 45);
    EXPECT_EQ(rules.stability_secs(), 45u);
    EXPECT_TRUE(rules.invalid_never_touch().empty());

    struct NameCase {
        const char* name;
        bool never;
    };
    // A pattern must match the whole name, so "thumbs.db.old" is not held back by "Thumbs.db". The
    // name with the byte FF is not valid UTF-8 and must still match "*.TMP", since Linux file
    // names can hold such bytes.
    const NameCase names[] = {
        {"thumbs.db", true},   {"Thumbs.db", true}, {"THUMBS.DB", true},     {"thumbs.db.old", false},
        {"cache.tmp", true},   {"Cache.Tmp", true}, {"~$budget.xlsx", true}, {"budget.xlsx", false},
        {"caf\xFF.tmp", true}, {"", false},
    };
    for (const auto& c : names) {
        // The leading :: is needed because plain testing would find vantoli::testing here.
        // PrintToString makes the empty name and the odd byte visible in the trace.
        SCOPED_TRACE(::testing::PrintToString(c.name));
        EXPECT_EQ(rules.never_touch(c.name), c.never);
    }

    EXPECT_EQ(rules.excluded_exts(), (std::vector<std::string>{"pdf", "tmp", "iso"}));
    EXPECT_TRUE(rules.excluded_ext("pdf"));
    // The queried extension is normalised like the entries, so "PDF" and ".tmp" match the stored
    // "pdf" and "tmp".
    EXPECT_TRUE(rules.excluded_ext("PDF"));
    EXPECT_TRUE(rules.excluded_ext(".tmp"));
    EXPECT_FALSE(rules.excluded_ext("docx"));
    EXPECT_FALSE(rules.excluded_ext(""));

    EXPECT_EQ(rules.protected_folders(),
              (std::vector<fs::path>{home() / "Documents" / "Taxes", "/srv/Shared", "~Work"}));
    struct PathCase {
        const char* name;
        fs::path path;
        bool is_protected;
    };
    // Protection covers the folder and what lies below it, compared by whole path components.
    // "Taxes2" begins with the same letters as "Taxes" but is another folder.
    const PathCase paths[] = {
        {"the protected folder", home() / "Documents" / "Taxes", true},
        {"inside it", home() / "Documents" / "Taxes" / "2023" / "return.pdf", true},
        {"sibling with a longer name", home() / "Documents" / "Taxes2" / "a.pdf", false},
        {"its parent", home() / "Documents", false},
        {"absolute entry", "/srv/Shared/team/x.docx", true},
        {"a tilde-letter entry is not the home folder", home() / "Work" / "a.pdf", false},
        {"an empty entry protects nothing", "/tmp/a.pdf", false},
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules.is_protected(c.path), c.is_protected);
    }
}

// The watched folders are those the folder rule lets in, judged in the home
// folder of whoever reads them: the user's, or a pass's own (the demo's
// sandbox, wherever the data folder lies).
TEST_F(SkipRulesTest, WatchedFoldersAreThoseTheFolderRuleLetsIn) {
    // A sandbox in /tmp that is not the user's: another account's (only the
    // superuser can give it away), or else one not made yet.
    testing::TempDir made("/tmp");
    constexpr uid_t NOBODY = 65534;
    // The && order keeps chown from running unless the process is the superuser. If either test
    // fails, the suffix gives a path beside the temporary folder that has not been created.
    const fs::path sandbox = ::geteuid() == 0 && ::chown(made.path().c_str(), NOBODY, NOBODY) == 0
                                 ? made.path()
                                 : fs::path(made.path().native() + "-not-made");
    Settings settings;
    // Judged in the user's home, "/srv", the relative "Desktop" and the sandbox folder are
    // refused, and the other two pass. Accepted and refused entries together make up the five that
    // named_watched_folders() returns unjudged.
    settings.watched = {"~/Downloads", "/srv", "Desktop", sandbox / "Downloads", "/media"};
    EXPECT_EQ(watched_folders(settings), (std::vector<fs::path>{home() / "Downloads", "/media"}));
    EXPECT_EQ(named_watched_folders(settings).size(), 5u);
    std::vector<std::string> refused;
    for (const RefusedWatchedFolder& each : refused_watched_folders(settings)) refused.push_back(each.entry.native());
    EXPECT_EQ(refused, (std::vector<std::string>{"/srv", "Desktop", (sandbox / "Downloads").native()}));
    // The user's own Downloads stays theirs, wherever it lies (in a
    // temporary folder every account shares, or beside the sandbox).
    EXPECT_EQ(watched_folders(settings, sandbox),
              (std::vector<fs::path>{home() / "Downloads", sandbox / "Downloads", "/media"}));
}

TEST_F(SkipRulesTest, AnInvalidPatternDisablesOnlyItself) {
    auto rules = SkipRules::from({"*.bak", "[abc", "desktop.ini", "{x,y"}, {}, {}, 0);
    // A bracket or brace left open makes a pattern invalid. Such entries are reported as written
    // and in order, while "*.bak" and "desktop.ini" go on working.
    ASSERT_EQ(rules.invalid_never_touch().size(), 2u);
    EXPECT_EQ(rules.invalid_never_touch()[0].name, "[abc");
    EXPECT_EQ(rules.invalid_never_touch()[1].name, "{x,y");
    EXPECT_TRUE(rules.never_touch("old.BAK"));
    EXPECT_TRUE(rules.never_touch("Desktop.ini"));
    // A broken pattern is not tried as a literal name either, so it does not match even its own
    // text.
    EXPECT_FALSE(rules.never_touch("[abc"));
    EXPECT_FALSE(rules.never_touch("a"));

    // With no valid pattern left the rules must match nothing, the same as default-constructed
    // ones, instead of holding back every file.
    auto none = SkipRules::from({"[", "]["}, {}, {}, 0);
    EXPECT_FALSE(none.never_touch("["));
    EXPECT_FALSE(none.never_touch("anything"));
    EXPECT_FALSE(SkipRules{}.never_touch("anything"));
}

TEST(NamedReason, SerialisesNameThenReason) {
    // The curly quotes and the dash are not JSON syntax and are written as plain UTF-8.
    // OrderedJson keeps name ahead of reason, which the text comparison depends on.
    OrderedJson list = std::vector<NamedReason>{{"a.pdf", "Locked"}, {"b “x”.txt", "Gone — moved"}};
    EXPECT_EQ(dump_json(list), R"([{"name":"a.pdf","reason":"Locked"},{"name":"b “x”.txt","reason":"Gone — moved"}])");
}

}  // namespace
}  // namespace vantoli
