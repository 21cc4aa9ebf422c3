#include "base/system_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

TEST(SystemFolders, AreTheSystemsOwnButNotOtherDisksOrTheHomeFolder) {
    struct Case {
        const char* folder;
        const char* home;
        bool system;
    };
    const Case cases[] = {
        {"/", "/home/ann", true},
        {"/etc", "/home/ann", true},
        {"/etc/ssh", "/home/ann", true},
        {"/usr/share/doc", "/home/ann", true},
        {"/var/log", "/home/ann", true},
        {"/boot", "/home/ann", true},
        {"/proc/self", "/home/ann", true},
        {"/sys/kernel", "/home/ann", true},
        {"/dev", "/home/ann", true},
        {"/run/user/1000", "/home/ann", true},
        // Installed software and the system's services, wherever the system keeps them.
        {"/opt", "/home/ann", true},
        {"/opt/skills", "/home/ann", true},
        {"/snap/core/current", "/home/ann", true},
        {"/srv/www", "/home/ann", true},
        {"/nix/store", "/home/ann", true},
        {"/lib/firmware", "/home/ann", true},
        {"/sbin", "/home/ann", true},
        {"/root/notes", "/home/ann", true},
        // Every program's temporary files, in either place.
        {"/tmp", "/home/ann", true},
        {"/tmp/build-4411", "/home/ann", true},
        {"/var/tmp/cache", "/home/ann", true},
        {"/tmpfiles/notes", "/home/ann", false},
        {"/optional/notes", "/home/ann", false},
        {"/media/ann/USB stick", "/home/ann", false},
        {"/data/Scans", "/home/ann", false},
        {"/home/../etc", "/home/ann", true},
        {"/home/ann/Scans", "/home/ann", false},
        {"/etcetera/notes", "/home/ann", false},
        {"/run/media/ann/USB stick", "/home/ann", false},
        {"/var/mnt/data", "/home/ann", false},
        {"/mnt/data", "/home/ann", false},
        // A home folder under /var or /tmp is the user's; the rest of them is not.
        {"/var/home/ann/Scans", "/var/home/ann", false},
        {"/var/home/bob", "/var/home/ann", true},
        {"/tmp/guest/Downloads", "/tmp/guest", false},
        {"/tmp/other", "/tmp/guest", true},
        // The superuser's home is a home folder like any other.
        {"/root/Downloads", "/root", false},
        {"/root", "/root", false},
        {"/var/log", "/root", true},
        // A home folder that is the root or holds a system folder opens nothing.
        {"/etc", "/", true},
        {"/var/log", "/var", true},
        {"/home/ann/Scans", "", false},
        // A relative path is vouched for by nothing.
        {"Downloads", "/home/ann", true},
        {"../x", "/home/ann", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(is_system_folder(c.folder, c.home), c.system);
    }
}

// Links are judged where they lead, and a folder written inside home that
// leads out of it answers to where it leads.
TEST(SystemFolders, LinksAreJudgedWhereTheyLead) {
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "Real");
    fs::create_directory_symlink("/etc", home / "settings");
    fs::create_directory_symlink("/usr/share", home / "Shared");
    fs::create_directory_symlink(home / "Real", home / "Alias");
    fs::create_directory_symlink("/media", home / "Disks");

    EXPECT_TRUE(is_system_folder(home / "settings", home));
    EXPECT_TRUE(is_system_folder(home / "settings" / "ssh", home));
    EXPECT_TRUE(is_system_folder(home / "Shared", home));
    EXPECT_FALSE(is_system_folder(home / "Alias", home));
    EXPECT_FALSE(is_system_folder(home / "Disks", home));
    EXPECT_FALSE(is_system_folder(home / "Not made yet", home));
}

TEST(FolderRefusal, SaysInOneSentenceWhyAndNamesTheFolder) {
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "Scans");
    fs::create_directory_symlink("/etc", home / "settings");
    struct Case {
        fs::path folder;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"/srv", "Vantoli doesn't organize the system's own folders, and /srv is one of them."},
        {"/", "Vantoli doesn't organize the system's own folders, and / is one of them."},
        {"/usr/share", "Vantoli doesn't organize the system's own folders, and /usr/share lies in one of them."},
        {"/tmp", "Vantoli doesn't organize the system's own folders, and /tmp is one of them."},
        {home / "settings", "Vantoli doesn't organize the system's own folders, and ~/settings leads to /etc."},
        {"Downloads", "Choose the folder by its full path: “Downloads” isn't one."},
        {"../x", "Choose the folder by its full path: “../x” isn't one."},
        {"", "Choose the folder by its full path."},
        {home / "Scans", std::nullopt},
        {home, std::nullopt},
        {"/mnt/data", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.native());
        EXPECT_EQ(folder_refusal(c.folder, home), c.refusal);
    }
}

// The temporary folders every account shares on this machine.
std::vector<fs::path> shared_temporary_folders() {
    std::vector<fs::path> shared;
    for (const char* each : {"/tmp", "/var/tmp", "/dev/shm"}) {
        struct stat info;
        if (::stat(each, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH))
            shared.emplace_back(each);
    }
    return shared;
}

// Gives `path` (a link itself, not where it leads) to another account, as
// only the superuser can: false when the tests run as anyone else.
bool give_to_nobody(const fs::path& path) {
    constexpr uid_t NOBODY = 65534;
    return ::geteuid() == 0 && ::lchown(path.c_str(), NOBODY, NOBODY) == 0;
}

// A folder of the user's own in a temporary folder every account shares is
// the user's, as written and through links and chains of links; the shared
// folder itself, a name not yet taken right in it, another account's folder
// (or a link of theirs on the way) and a way out into the system's folders
// are not.
TEST(SystemFolders, AFolderOfTheUsersOwnInASharedTemporaryFolderIsTheUsers) {
    const std::vector<fs::path> places = shared_temporary_folders();
    if (places.empty()) GTEST_SKIP() << "no temporary folder every account shares";
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    int round = 0;
    for (const fs::path& place : places) {
        SCOPED_TRACE(place.native());
        const std::string links_name = "links " + std::to_string(++round);
        testing::TempDir mine(place);
        testing::TempDir theirs(place);
        const fs::path inbox = mine.path() / "Inbox";
        fs::create_directories(inbox);
        fs::create_directories(theirs.path() / "Mine");
        const fs::path shared_link = mine.path().native() + "-link";
        fs::create_directory_symlink(inbox, shared_link);
        fs::create_directory_symlink(inbox, mine.path() / "Their link");
        fs::create_directory_symlink("/etc", mine.path() / "Settings");
        const fs::path links = home / links_name;
        fs::create_directories(links);
        fs::create_directory_symlink(inbox, links / "Direct");
        fs::create_directory_symlink(links / "Direct", links / "Chain");
        fs::create_directory_symlink(shared_link, links / "Through the shared folder");
        fs::create_directory_symlink(place, links / "Shared");
        fs::create_directory_symlink(theirs.path(), links / "Theirs");
        fs::create_directory_symlink(mine.path() / "Their link", links / "Through their link");
        const bool another_account = give_to_nobody(theirs.path()) && give_to_nobody(mine.path() / "Their link");
        struct Case {
            fs::path folder;
            bool users;
        };
        std::vector<Case> cases = {
            {mine.path(), true},
            {inbox, true},
            {inbox / "Not made yet", true},
            {inbox / ".." / "Inbox", true},
            {links / "Direct", true},
            {links / "Direct" / "Not made yet", true},
            {links / "Chain", true},
            {links / "Through the shared folder", true},
            {shared_link, true},
            {place, false},
            {place / ".", false},
            {links / "Shared", false},
            {mine.path() / "..", false},
            {inbox / ".." / "..", false},
            {mine.path().native() + "-not-made", false},
            {fs::path(mine.path().native() + "-not-made") / "Inbox", false},
            {mine.path() / "Settings", false},
            {links / "Direct" / ".." / "..", false},
        };
        if (another_account) {
            cases.push_back({theirs.path(), false});
            cases.push_back({theirs.path() / "Mine", false});
            cases.push_back({links / "Theirs", false});
            cases.push_back({mine.path() / "Their link", false});
            cases.push_back({links / "Through their link", false});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder.native());
            EXPECT_EQ(is_system_folder(c.folder, home), !c.users);
            EXPECT_EQ(folder_refusal(c.folder, home).has_value(), !c.users);
        }
        // Another account's folder is told as theirs, however it is reached.
        const std::string their = theirs.path().native();
        const std::string their_link = (mine.path() / "Their link").native();
        const std::string only_yours = "which belongs to another account: Vantoli organizes only your own folders.";
        const struct Told {
            fs::path folder;
            std::string refusal;
        } told[] = {
            {theirs.path(), "“" + their + "” belongs to another account: Vantoli organizes only your own folders."},
            {theirs.path() / "Mine", "“" + their + "/Mine” lies in “" + their + "”, " + only_yours},
            {theirs.path() / "Not made yet" / "Inbox",
             "“" + their + "/Not made yet/Inbox” lies in “" + their + "”, " + only_yours},
            {links / "Theirs", "“~/" + links_name + "/Theirs” leads into “" + their + "”, " + only_yours},
            {mine.path() / "Their link",
             "“" + their_link + "” belongs to another account: Vantoli organizes only your own folders."},
            {links / "Through their link",
             "“~/" + links_name + "/Through their link” leads into “" + their_link + "”, " + only_yours},
        };
        for (const Told& c : another_account ? std::span<const Told>(told) : std::span<const Told>()) {
            SCOPED_TRACE(c.folder.native());
            EXPECT_EQ(folder_refusal(c.folder, home), c.refusal);
        }
        EXPECT_EQ(folder_refusal(links / "Shared", home), "Vantoli doesn't organize the system's own folders, and ~/" +
                                                              links_name + "/Shared leads to " + place.native() + ".");
    }
}

// A NUL ends the path for every system call: no folder holding one is taken,
// wherever the NUL lies.
TEST(FolderRefusal, APathHoldingANulIsRefused) {
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "Scans");
    using namespace std::string_literals;
    for (const std::string& folder : {home.native() + "/Scans\0/x"s, home.native() + "/Scans\0"s, "\0"s + home.native(),
                                      home.native() + "/Sc\0ans"s}) {
        SCOPED_TRACE(::testing::PrintToString(folder));
        EXPECT_EQ(folder_refusal(folder, home), "A file or folder path can't hold a NUL character.");
    }
}

}  // namespace
}  // namespace vantoli
