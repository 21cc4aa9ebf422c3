#include "understand/folder_kinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

const std::string PRIVATE_KEY = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n";
const std::string PUBLIC_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA me@box\n";

struct FileSpec {
    std::string name;
    std::string bytes;
};

// `count` files named "{stem}{i}.{ext}", each `size` bytes.
std::vector<FileSpec> many(const std::string& stem, const std::string& ext, int count, size_t size = 10) {
    std::vector<FileSpec> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({stem + std::to_string(i) + "." + ext, std::string(size, 'x')});
    }
    return files;
}

std::vector<FileSpec> join(std::initializer_list<std::vector<FileSpec>> groups) {
    std::vector<FileSpec> files;
    for (const auto& group : groups) {
        files.insert(files.end(), group.begin(), group.end());
    }
    return files;
}

// Writes the files into `folder` and counts them the way the folder walk
// does: names starting with a dot are not counted.
FolderStats make_folder(const fs::path& folder, const std::vector<FileSpec>& files) {
    fs::create_directories(folder);
    FolderStats stats;
    for (const FileSpec& file : files) {
        write_file(folder / file.name, file.bytes);
        if (file.name.starts_with('.')) {
            continue;
        }
        const std::string ext = name_extension(file.name);
        ++stats.files;
        stats.bytes += file.bytes.size();
        ++stats.ext_counts[ext];
        ++stats.kind_counts[kind_for_extension(ext)];
    }
    return stats;
}

TEST(FolderKinds, KindsByContentsAndName) {
    struct Case {
        const char* name;
        const char* folder;
        std::vector<FileSpec> files;
        const char* label;             // nullptr: no special kind
        const char* destination = "";  // below the home folder
        int confidence = 0;
        std::string reason = "";
    };
    const std::string keys_reason = " keys, certificates or connection files — kept together, contents never read";
    const Case cases[] = {
        {"one sniffed key among photos, named ssh", "ssh",
         join({{{"id_ed25519", PRIVATE_KEY}}, many("IMG_", "jpg", 20)}), "Keys & credentials", "Documents/Security", 94,
         "Holds 1 key, certificate or connection file — kept together, contents never read"},
        {"2 pem of 10 is too few", "stuff", join({many("k", "pem", 2), many("d", "docx", 8)}), nullptr},
        {"6 pem of 10 by share", "stuff", join({many("k", "pem", 6), many("d", "docx", 4)}), "Keys & credentials",
         "Documents/Security", 94, "Holds 6" + keys_reason},
        {"a public key counts by extension only",
         "keys",
         {{"id_ed25519.pub", PUBLIC_KEY}},
         "Keys & credentials",
         "Documents/Security",
         94,
         "Holds 1 key, certificate or connection file — kept together, contents never read"},
        {"an uncounted .env is still sniffed",
         "secrets",
         {{".env", "TOKEN=1\n"}},
         "Keys & credentials",
         "Documents/Security",
         94,
         "Holds 1 key, certificate or connection file — kept together, contents never read"},
        {"an extensionless file without a mark", "keys", {{"README", "just text\n"}}, nullptr},
        {"service export", "instagram-archive", join({many("p", "json", 3), many("i", "html", 2)}), "Data export",
         "Documents/Backups", 85, "Looks like a data export you downloaded (e.g. from Instagram or Google)"},
        {"service name without export files", "instagram-archive", many("p", "jpg", 5), nullptr},
        {"x is a service", "x files", many("t", "txt", 3), "Data export", "Documents/Backups", 85,
         "Looks like a data export you downloaded (e.g. from Instagram or Google)"},
        {"export with a number", "report-export_2", many("t", "csv", 1), "Data export", "Documents/Backups", 85,
         "Looks like a data export you downloaded (e.g. from Instagram or Google)"},
        {"takeout anywhere", "old Takeout", many("t", "json", 1), "Data export", "Documents/Backups", 85,
         "Looks like a data export you downloaded (e.g. from Instagram or Google)"},
        {"data export joined", "my data_export", many("t", "csv", 1), "Data export", "Documents/Backups", 85,
         "Looks like a data export you downloaded (e.g. from Instagram or Google)"},
        {"export at the start", "export 2", many("t", "csv", 1), nullptr},
        {"export without a number", "report export", many("t", "csv", 1), nullptr},
        {"service name without a separator", "twitterarchive", many("t", "json", 1), nullptr},
        {"dump named", "old dumps", join({many("db", "sql", 1), many("d", "docx", 29)}), "Database backup",
         "Documents/Backups", 84, "Holds database dumps/backups"},
        {"one dump in a misc folder", "misc", join({many("db", "sql", 1), many("d", "docx", 29)}), nullptr},
        {"databases by share", "stuff", join({many("db", "sqlite", 6), many("d", "docx", 4)}), "Database backup",
         "Documents/Backups", 84, "Holds database dumps/backups"},
        {"design project", "client work", join({many("a", "psd", 1), many("p", "png", 5), many("d", "docx", 4)}),
         "Design project", "Documents/Design", 84, "1 design source file(s) with their assets"},
        {"brand kit", "Logos", join({many("p", "png", 8), many("s", "svg", 2)}), "Brand assets",
         "Pictures/Brand Assets", 84, "A brand kit: logos and brand images"},
        {"brand name, too few pictures", "Logos", join({many("p", "png", 3), many("d", "docx", 7)}), nullptr},
        {"icons by name", "icons", join({many("p", "png", 7), many("d", "docx", 3)}), "Icon set", "Pictures/Icons", 84,
         "7 icons — kept together as a set"},
        {"small vector icons", "glyphs", join({many("s", "svg", 14), many("p", "png", 6)}), "Icon set",
         "Pictures/Icons", 84, "20 icons — kept together as a set"},
        {"too few files for the small-icons rule", "glyphs", join({many("s", "svg", 10), many("p", "png", 4)}),
         nullptr},
        {"pictures too large for icons", "glyphs", join({many("s", "svg", 14, 50'000), many("p", "png", 6, 50'000)}),
         nullptr},
        {"mostly raster pictures", "glyphs", join({many("s", "svg", 4), many("p", "png", 16)}), nullptr},
        {"website", "landing", join({many("i", "html", 3), many("s", "css", 4), many("a", "js", 3)}),
         "Website / template", "Documents/Websites", 80,
         "HTML pages with their images, fonts and styles — a website or template"},
        {"json without pages", "landing", many("d", "json", 5), nullptr},
        {"one page among texts", "landing", join({many("i", "html", 1), many("t", "txt", 9)}), nullptr},
        {"empty", "empty", {}, nullptr},
    };

    TempDir dir;
    const HomeFolders folders = HomeFolders::under(dir.path() / "home");
    Reads reads(0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / std::to_string(index++) / c.folder;
        const FolderStats stats = make_folder(folder, c.files);
        const std::optional<FolderVerdict> verdict =
            folder_kind_by_contents(folder, c.folder, stats, {}, folders, reads);
        if (c.label == nullptr) {
            EXPECT_FALSE(verdict.has_value()) << verdict->label;
            continue;
        }
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(*verdict,
                  (FolderVerdict{folders.home / c.destination, c.label, static_cast<uint8_t>(c.confidence), c.reason}));
    }
}

TEST(FolderKinds, WebsitesGoToTheWorkspaceFolderForThem) {
    TempDir dir;
    const HomeFolders folders = HomeFolders::under(dir.path() / "home");
    const fs::path site = dir.path() / "landing";
    const FolderStats stats = make_folder(site, join({many("i", "html", 2), many("s", "css", 2)}));
    const std::vector<FolderEntry> inventory{
        {folders.home / "Projects", "projects", 1, false},
        {folders.home / "Projects/static", "static", 2, false},
        {folders.home / "Projects/sites", "sites", 2, false},
    };
    Reads reads(0);
    const auto verdict = folder_kind_by_contents(site, "landing", stats, inventory, folders, reads);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->destination, folders.home / "Projects/sites");
}

TEST(FolderKinds, CountFilesWithExts) {
    FolderStats stats;
    stats.ext_counts = {{"png", 3}, {"svg", 2}, {"", 4}};
    const std::string_view exts[] = {"png", "svg", "ico"};
    EXPECT_EQ(count_files_with_exts(stats, exts), 5u);
}

// Keys still in use are asked about first; the SSH configuration wins over
// the shell history.
class FolderKindsKeysInUse : public testing::TempHome {};

TEST_F(FolderKindsKeysInUse, KeysInUseAreAskedAbout) {
    const fs::path keys = home() / "Downloads/keys";
    const FolderStats stats = make_folder(keys, {{"id_ed25519", PRIVATE_KEY}, {"id_ed25519.pub", PUBLIC_KEY}});
    PassContext context;
    context.home = home();
    Reads reads(0);

    auto verdict = folder_kind_by_contents(keys, "keys", stats, context, reads);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->confidence, 94);
    EXPECT_EQ(verdict->reason, "Holds 2 keys, certificates or connection files — kept together, contents never read");
    EXPECT_EQ(verdict->destination, home() / "Documents/Security");

    write_file(home() / ".bash_history", "ssh -i ~/downloads/keys/id_ed25519 box\n");
    verdict = folder_kind_by_contents(keys, "keys", stats, context, reads);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->confidence, 60);
    EXPECT_EQ(verdict->reason,
              "You've used keys from this folder in the Terminal — moving it would break those commands, so asking "
              "first");

    write_file(home() / ".ssh/config", "Host box\n  IdentityFile ~/Downloads/keys/id_ed25519\n");
    verdict = folder_kind_by_contents(keys, "keys", stats, context, reads);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->confidence, 60);
    EXPECT_EQ(verdict->reason,
              "Your SSH config points to keys in here — moving them would break logins, so asking first");
    EXPECT_EQ(verdict->label, "Keys & credentials");
}

}  // namespace
}  // namespace vantoli
