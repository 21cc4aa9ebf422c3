// Which folders may be the archive, through both doors that take one: storing
// it with save_settings and emptying it with trash_archive. Emptying must
// never send the program's own store, a hidden folder of home (keys) or a
// folder outside home to the Trash.
#include "core/archive_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "base/system_folders.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "engine/settings_commands.h"
#include "fsops/trash.h"
#include "platform/user_dirs.h"
#include "storage/storage_commands.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class ArchiveFolder : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        // The cache root in the test's home too; TempHome sees to the others.
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) m_saved_cache = cache;
        ::unsetenv("XDG_CACHE_HOME");
        // The store where the program keeps it, so that emptying the data
        // root would take it.
        Settings settings = default_settings();
        settings.allow_trash = true;
        open_state(data_dir() / "vantoli.db", settings);
        CommandTable table;
        register_settings_commands(table, {});
        register_storage_commands(table);
        start(std::move(table));
    }

    std::string save_archive(const std::string& archive) {
        return run("save_settings", OrderedJson{{"settings", {{"archiveDir", archive}, {"allowTrash", true}}}}.dump());
    }
    // An archive folder stored by an earlier version, which judged none.
    void hold_archive(const std::string& archive) {
        change_held([&](Settings& s) { s.archive_dir = archive; });
    }
    fs::path held_archive() { return current_settings(*m_state).archive_dir; }

    void TearDown() override {
        if (m_saved_cache)
            ::setenv("XDG_CACHE_HOME", m_saved_cache->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        AppStateHome::TearDown();
    }

    std::optional<std::string> m_saved_cache;
};

TEST_F(ArchiveFolder, RefusedWhenStoredAndWhenEmptied) {
    // Outside home, on ground of the user's own where there is some.
    const auto ground = testing::OwnGround::make();
    std::optional<testing::TempDir> outside_dir;
    if (ground)
        outside_dir.emplace(ground->path());
    else
        outside_dir.emplace();
    const testing::TempDir& outside = *outside_dir;
    fs::create_directory_symlink(home() / ".ssh", home() / "Keys link");
    // A link in home to a folder outside it, named alone or on the way.
    fs::create_directory_symlink(outside.path(), home() / "outlink");
    fs::create_directories(home() / "Kept archive");
    fs::create_directory_symlink(home() / "Kept archive", home() / "Archive link");
    struct Case {
        std::string archive;  // as the user's settings hold it
        fs::path kept;        // a file inside that must stay
        const char* why;      // none: accepted
    };
    const std::string own = "it holds Vantoli's own data or lies inside it";
    const std::string roots = "it holds or lies inside a folder where programs keep their data, settings or caches";
    const std::string hidden = "it is a hidden folder of your home folder or lies inside one";
    const Case cases[] = {
        {"~/.local/share", home() / ".local/share/notes/todo.txt", own.c_str()},
        {"~/.local/share/com.vantoli.app", fs::path(), own.c_str()},
        {"~/.local/share/com.vantoli.app/old", data_dir() / "old/kept.txt", own.c_str()},
        {"~/.local", home() / ".local/state/kept.txt", own.c_str()},
        {"~/.local/share/gnome-shell", home() / ".local/share/gnome-shell/kept.txt", roots.c_str()},
        {"~/.config", home() / ".config/autostart/app.desktop", roots.c_str()},
        {"~/.cache/thumbnails", home() / ".cache/thumbnails/a.png", roots.c_str()},
        {"~/.ssh", home() / ".ssh/id_ed25519", hidden.c_str()},
        {"~/.gnupg/private-keys-v1.d", home() / ".gnupg/private-keys-v1.d/k.key", hidden.c_str()},
        {"~/Documents/../.ssh", home() / ".ssh/authorized_keys", hidden.c_str()},
        {"~/Keys link", home() / ".ssh/known_hosts", hidden.c_str()},
        {outside.path().native(), outside.path() / "theirs.txt", "it lies outside your home folder"},
        {"~/outlink", outside.path() / "linked.txt", "it lies outside your home folder"},
        {"~/outlink/Archive", outside.path() / "Archive/linked.txt", "it lies outside your home folder"},
        {"~", home() / "notes.txt", "your home folder is in it"},
        {"~/Documents", home() / "Documents/letter.txt", "it is one of your own folders or holds one"},
        {"~/.local2-archive", home() / ".local2-archive/dup.pdf", hidden.c_str()},
        // Folders of their own, a sibling whose name merely starts alike included.
        {"~/Documents2", home() / "Documents2/dup.pdf", nullptr},
        {"~/Documents/Vantoli Archive", home() / "Documents/Vantoli Archive/2024-01/dup.pdf", nullptr},
        {"~/Old stuff/archive.d", home() / "Old stuff/archive.d/dup.pdf", nullptr},
        {"~/Archive link", home() / "Kept archive/dup.pdf", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const fs::path archive = expand_home(c.archive);
        if (!c.kept.empty()) write_file(c.kept, "kept");
        const Settings held_before = current_settings(*m_state);
        const Settings stored_before = stored();

        const std::string saved = save_archive(c.archive);
        if (c.why == nullptr) {
            EXPECT_TRUE(saved.starts_with("ok ")) << saved;
            EXPECT_EQ(held_archive(), c.archive);
        } else {
            // A folder outside home that the folder rule refuses (the
            // system's temporary files, where the test keeps it) is told so
            // first, in the rule's words.
            const auto by_rule = folder_refusal(archive, home());
            EXPECT_EQ(saved, by_rule ? "error " + *by_rule
                                     : fmt::format("error Vantoli can't keep its archive in {}: {}.", archive.native(),
                                                   c.why));
            EXPECT_EQ(current_settings(*m_state), held_before);
            EXPECT_EQ(stored(), stored_before);
        }

        hold_archive(c.archive);
        const std::string emptied = run("trash_archive");
        if (c.why == nullptr) {
            EXPECT_EQ(emptied, "ok null");
            EXPECT_FALSE(fs::exists(c.kept));
            EXPECT_TRUE(fs::is_directory(archive));
        } else {
            EXPECT_EQ(emptied, fmt::format("error Vantoli won't empty {}: {}.", archive.native(), c.why));
            if (!c.kept.empty()) {
                EXPECT_EQ(read_file(c.kept), "kept");
            }
        }
        hold_archive("~/Documents/Vantoli Archive");
    }
    // Only the accepted archives' files went to the Trash.
    EXPECT_EQ(list_trash().value().size(), 4u);
    EXPECT_TRUE(fs::exists(data_dir() / "vantoli.db"));
}

TEST_F(ArchiveFolder, ALibraryFolderKeptElsewhereThroughALinkIsJudgedAlikeWhenStoredAndWhenEmptied) {
    // Documents on another disk, as people keep it, and a link to a folder
    // outside home that is no library folder.
    const auto ground = testing::OwnGround::make();
    if (!ground) GTEST_SKIP() << "no folder of the user's own outside home";
    testing::TempDir disk(ground->path());
    testing::TempDir elsewhere(ground->path());
    fs::create_directories(disk.path() / "Documents");
    fs::remove_all(home() / "Documents");
    fs::create_directory_symlink(disk.path() / "Documents", home() / "Documents");
    fs::create_directory_symlink(elsewhere.path(), home() / "Shared");
    struct Case {
        std::string archive;
        fs::path kept;  // a file inside
        bool accepted;
    };
    const Case cases[] = {
        {"~/Documents/Vantoli Archive", disk.path() / "Documents/Vantoli Archive/2024-01/dup.pdf", true},
        {"~/Documents/Old/archive", disk.path() / "Documents/Old/archive/dup.pdf", true},
        {"~/Shared/Archive", elsewhere.path() / "Archive/theirs.pdf", false},
        {"~/Documents/../Shared/Archive", elsewhere.path() / "Archive/theirs.pdf", false},
        {"~/Documents", disk.path() / "Documents/letter.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        write_file(c.kept, "kept");
        hold_archive("~/Somewhere else");
        const bool saved = save_archive(c.archive).starts_with("ok ");
        hold_archive(c.archive);
        const bool emptied = run("trash_archive") == "ok null";
        EXPECT_EQ(saved, c.accepted);
        EXPECT_EQ(emptied, c.accepted);
        EXPECT_EQ(fs::exists(c.kept), !c.accepted);
    }
}

TEST_F(ArchiveFolder, ATrashThatLeadsOutOfHomeTakesNothing) {
    testing::TempDir outside;
    fs::create_directories(home() / ".local" / "share");
    fs::create_directory_symlink(outside.path(), home() / ".local" / "share" / "Trash");
    const fs::path kept = home() / "Documents" / "Vantoli Archive" / "2024-01" / "dup.pdf";
    write_file(kept, "kept");
    write_file(home() / "Downloads" / "big.iso", "big");

    const std::string emptied = run("trash_archive");
    EXPECT_EQ(emptied,
              "error The Trash at ~/.local/share/Trash leads outside your home folder, so nothing was moved to it.");
    // Nor through the clearing's own move to the Trash.
    const auto moved = move_to_trash(home() / "Downloads" / "big.iso");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(is_refusal(moved.error()));
    EXPECT_EQ(read_file(kept), "kept");
    EXPECT_TRUE(fs::exists(home() / "Downloads" / "big.iso"));
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(ArchiveFolder, TheXdgRootsCountWhereverTheyAre) {
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (home() / "Data").c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (home() / "Settings").c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_CACHE_HOME", (home() / "Scratch").c_str(), 1), 0);
    const std::string roots = "it holds or lies inside a folder where programs keep their data, settings or caches";
    struct Case {
        const char* archive;
        std::string why;  // empty: accepted
    };
    const Case cases[] = {
        {"~/Data", "it holds Vantoli's own data or lies inside it"},
        {"~/Data/com.vantoli.app/kept", "it holds Vantoli's own data or lies inside it"},
        {"~/Data/fonts", roots},
        {"~/Settings", roots},
        {"~/Settings/editor", roots},
        {"~/Scratch", roots},
        {"~/Settings2", ""},
        {"~/Data archive", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string reply = save_archive(c.archive);
        if (c.why.empty()) {
            EXPECT_TRUE(reply.starts_with("ok ")) << reply;
        } else {
            EXPECT_EQ(reply, fmt::format("error Vantoli can't keep its archive in {}: {}.",
                                         expand_home(c.archive).native(), c.why));
        }
    }
}

TEST_F(ArchiveFolder, AnArchiveStoredEarlierDoesNotBlockOtherPreferences) {
    hold_archive("~/.ssh");
    const std::string reply =
        run("save_settings", OrderedJson{{"settings", {{"archiveDir", "~/.ssh"}, {"paused", true}}}}.dump());
    ASSERT_TRUE(reply.starts_with("ok ")) << reply;
    EXPECT_TRUE(current_settings(*m_state).paused);
}

}  // namespace
}  // namespace vantoli
