#include "base/system_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace vantoli
