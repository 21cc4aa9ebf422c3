#include "understand/skip_reasons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantoli::testing::TempDir;
using vantoli::testing::TempHome;
using vantoli::testing::write_file;

const FileTime NOW = FileTime(std::chrono::seconds(1'700'000'000));

PathAttributes file_attributes(uint64_t size = 10, FileTime modified = NOW - 1h) {
    PathAttributes attributes;
    attributes.type = EntryType::Regular;
    attributes.size = size;
    attributes.modified = modified;
    return attributes;
}

PathAttributes typed(EntryType type) {
    PathAttributes attributes = file_attributes();
    attributes.type = type;
    return attributes;
}

std::optional<std::string> text_of(const std::optional<SkipReason>& reason) {
    if (!reason) return std::nullopt;
    return reason->text;
}

class FileSkipReasonTest : public TempHome {
protected:
    std::optional<std::string> reason(const SkipRules& rules, const fs::path& path,
                                      const PathAttributes& attributes = file_attributes(), FileTime now = NOW) {
        return text_of(file_skip_reason(rules, path, attributes, now));
    }
    SkipRules defaults() { return SkipRules::from(Settings{}); }
};

TEST_F(FileSkipReasonTest, FixedRulesInTheirOrder) {
    const SkipRules rules = defaults();
    const fs::path dir = home() / "Downloads";
    struct Case {
        const char* name;
        fs::path path;
        PathAttributes attributes;
        std::optional<std::string_view> reason;
    };
    const Case cases[] = {
        {"link to a file", dir / "a.pdf", typed(EntryType::Symlink), REASON_LINK},
        {"link to a folder, before the folder test", dir / "Projects", typed(EntryType::Symlink), REASON_LINK},
        {"hidden link is still a link", dir / ".hidden", typed(EntryType::Symlink), REASON_LINK},
        {"folder", dir / "Projects", typed(EntryType::Directory), REASON_FOLDER},
        {"dot file", dir / ".gitignore", file_attributes(), REASON_HIDDEN_FILE},
        {"office lock file", dir / "~$report.docx", file_attributes(), REASON_HIDDEN_FILE},
        {"icon file from a Mac", dir / "Icon\r", file_attributes(), REASON_HIDDEN_FILE},
        {"lone tilde is not hidden", dir / "~", file_attributes(), std::nullopt},
        {"Icon without the carriage return", dir / "Icon", file_attributes(), std::nullopt},
        {"pipe or device", dir / "fifo", typed(EntryType::Special), REASON_HIDDEN_FILE},
        {"chrome download", dir / "video.mp4.crdownload", file_attributes(), REASON_DOWNLOADING},
        {"partial", dir / "setup.exe.part", file_attributes(), REASON_DOWNLOADING},
        {"tmp", dir / "x.tmp", file_attributes(), REASON_DOWNLOADING},
        {"upper-case TMP", dir / "ARCHIVE.TMP", file_attributes(), REASON_DOWNLOADING},
        {"utorrent", dir / "file.!ut", file_attributes(), REASON_DOWNLOADING},
        {"aria2 control file", dir / "iso.aria2", file_attributes(), REASON_DOWNLOADING},
        {"never-touch exact", dir / "Thumbs.db", file_attributes(), REASON_NEVER_TOUCH},
        {"never-touch any case", dir / "THUMBS.DB", file_attributes(), REASON_NEVER_TOUCH},
        {"never-touch glob", dir / "Shortcut.LNK", file_attributes(), REASON_NEVER_TOUCH},
        {"never-touch whole name only", dir / "thumbs.db.bak", file_attributes(), std::nullopt},
        {"empty even when old", dir / "a.pdf", file_attributes(0, NOW - 24h * 400), REASON_EMPTY},
        {"hidden before empty", dir / ".x", file_attributes(0), REASON_HIDDEN_FILE},
        {"ordinary file", dir / "Invoice.pdf", file_attributes(), std::nullopt},
        {"backslash is part of the name", dir / "old\\Thumbs.db", file_attributes(), std::nullopt},
        {"backslash name keeps its extension", dir / "C:\\tmp\\x.tmp", file_attributes(), REASON_DOWNLOADING},
        {"root has no name", "/", typed(EntryType::Directory), std::nullopt},
        {"trailing separator names the last component", dir / "Thumbs.db/", file_attributes(), REASON_NEVER_TOUCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = reason(rules, c.path, c.attributes);
        if (c.reason)
            EXPECT_EQ(got, std::string(*c.reason));
        else
            EXPECT_EQ(got, std::nullopt);
    }
}

TEST_F(FileSkipReasonTest, ExcludedExtensionsAsTheUserWroteThem) {
    const auto rules = SkipRules::from({}, {}, {".ISO", "."}, 20);
    EXPECT_EQ(reason(rules, home() / "disk.iso"), "Excluded file type (.iso)");
    EXPECT_EQ(reason(rules, home() / "DISK.Iso"), "Excluded file type (.iso)");
    // An entry that is empty once its dots are gone excludes names without an extension.
    EXPECT_EQ(reason(rules, home() / "README"), "Excluded file type (.)");
    EXPECT_EQ(reason(rules, home() / "notes."), "Excluded file type (.)");
    EXPECT_EQ(reason(rules, home() / "a.pdf"), std::nullopt);
    // Hidden wins over excluded and empty.
    EXPECT_EQ(reason(rules, home() / ".x.iso", file_attributes(0)), std::string(REASON_HIDDEN_FILE));
    // A download in progress wins over excluded.
    EXPECT_EQ(reason(SkipRules::from({}, {}, {"part"}, 20), home() / "a.part"), std::string(REASON_DOWNLOADING));
}

TEST_F(FileSkipReasonTest, ProtectedFoldersByWholeComponents) {
    const auto rules = SkipRules::from({}, {"~/Documents/Taxes"}, {}, 20);
    EXPECT_EQ(reason(rules, home() / "Documents/Taxes/2023.pdf"), std::string(REASON_PROTECTED_FILE));
    EXPECT_EQ(reason(rules, home() / "Documents/Taxes/2023/Q1/a.pdf"), std::string(REASON_PROTECTED_FILE));
    EXPECT_EQ(reason(rules, home() / "Documents/Taxes 2024/a.pdf"), std::nullopt);
    EXPECT_EQ(reason(rules, home() / "Documents/a.pdf"), std::nullopt);
}

TEST_F(FileSkipReasonTest, SettlingPeriodWithSubSecondPrecision) {
    const auto rules = SkipRules::from({}, {}, {}, 20);
    const auto at = [&](FileTime modified, FileTime now) {
        return reason(rules, home() / "a.pdf", file_attributes(10, modified), now);
    };
    const std::string settling(REASON_SETTLING);
    EXPECT_EQ(at(NOW - 19500ms, NOW), settling);
    EXPECT_EQ(at(NOW - 20s, NOW), std::nullopt);
    EXPECT_EQ(at(NOW - 20s + 1ns, NOW), settling);
    // A last-write time in the future counts as just now until it has passed by the period.
    EXPECT_EQ(at(NOW + 1h, NOW), settling);
    EXPECT_EQ(at(NOW + 1h, NOW + 1h + 19s), settling);
    EXPECT_EQ(at(NOW + 1h, NOW + 1h + 20s), std::nullopt);

    const auto never = SkipRules::from({}, {}, {}, 0);
    EXPECT_EQ(reason(never, home() / "a.pdf", file_attributes(10, NOW), NOW), std::nullopt);
    EXPECT_EQ(reason(never, home() / "a.pdf", file_attributes(10, NOW + 1h), NOW), std::nullopt);

    // A period longer than the clock can count holds every file.
    const auto forever = SkipRules::from({}, {}, {}, UINT64_MAX);
    EXPECT_EQ(reason(forever, home() / "a.pdf", file_attributes(10, FileTime{}), NOW), settling);
}

TEST_F(FileSkipReasonTest, AttributesOfRealEntriesWithoutFollowingLinks) {
    const fs::path file = home() / "a.pdf";
    write_file(file, "12345");
    const fs::path folder = home() / "Folder";
    fs::create_directory(folder);
    fs::create_symlink(file, home() / "link-to-file");
    fs::create_symlink(folder, home() / "link-to-folder");
    ASSERT_EQ(::mkfifo((home() / "pipe").c_str(), 0600), 0);

    auto regular = read_path_attributes(file);
    ASSERT_TRUE(regular) << regular.error().full();
    EXPECT_EQ(regular->type, EntryType::Regular);
    EXPECT_EQ(regular->size, 5u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(regular->inode, st.st_ino);
    EXPECT_EQ(regular->modified,
              FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (regular->created) {
        EXPECT_LE(*regular->created, regular->modified + 1s);
    }

    EXPECT_EQ(read_path_attributes(folder)->type, EntryType::Directory);
    EXPECT_EQ(read_path_attributes(home() / "link-to-file")->type, EntryType::Symlink);
    EXPECT_EQ(read_path_attributes(home() / "link-to-folder")->type, EntryType::Symlink);
    EXPECT_EQ(read_path_attributes(home() / "pipe")->type, EntryType::Special);

    auto gone = read_path_attributes(home() / "missing");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().sys_errno, ENOENT);

    const SkipRules rules = defaults();
    const auto now = FileTime::clock::now() + 1h;
    EXPECT_EQ(file_skip_reason(rules, home() / "link-to-folder", *read_path_attributes(home() / "link-to-folder"), now),
              (SkipReason{std::string(REASON_LINK), SkipCode::Link}));
    EXPECT_EQ(file_skip_reason(rules, home() / "pipe", *read_path_attributes(home() / "pipe"), now),
              (SkipReason{std::string(REASON_HIDDEN_FILE), SkipCode::Hidden}));
    EXPECT_EQ(file_skip_reason(rules, file, *regular, now), std::nullopt);
    EXPECT_EQ(file_skip_reason(rules, file, *regular, FileTime::clock::now()),
              (SkipReason{std::string(REASON_SETTLING), SkipCode::Settling}));
}

TEST_F(FileSkipReasonTest, FolderTwinTest) {
    const auto rules = SkipRules::from({"node_modules"}, {"~/Documents/Taxes"}, {}, 20);
    const auto folder = typed(EntryType::Directory);
    struct Case {
        const char* name;
        fs::path path;
        PathAttributes attributes;
        std::optional<std::string_view> reason;
    };
    const Case cases[] = {
        {"link to a folder", home() / "Work", typed(EntryType::Symlink), REASON_LINK},
        {"dot folder", home() / ".cache", folder, REASON_HIDDEN_FOLDER},
        {"bundle", home() / "Photos.photoslibrary", folder, REASON_PACKAGE},
        {"bundle in upper case", home() / "Safari.APP", folder, REASON_PACKAGE},
        {"never-touch", home() / "Node_Modules", folder, REASON_NEVER_TOUCH},
        {"protected itself", home() / "Documents/Taxes", folder, REASON_PROTECTED_FOLDER},
        {"inside a protected one", home() / "Documents/Taxes/2023", folder, REASON_PROTECTED_FOLDER},
        {"holding a protected one", home() / "Documents", folder, REASON_PROTECTED_FOLDER},
        {"sibling with a longer name", home() / "Documents/Taxes 2024", folder, std::nullopt},
        {"ordinary", home() / "Downloads/Holiday", folder, std::nullopt},
        {"root", "/", folder, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = text_of(folder_skip_reason(rules, c.path, c.attributes));
        if (c.reason)
            EXPECT_EQ(got, std::string(*c.reason));
        else
            EXPECT_EQ(got, std::nullopt);
    }
}

// What follows from a skip (which ones a pass lists) reads its code: every
// kind of hidden entry shares one, and each other reason has its own.
TEST_F(FileSkipReasonTest, EachReasonCarriesItsCode) {
    const auto rules = SkipRules::from({"Thumbs.db"}, {"~/Documents/Taxes"}, {"iso"}, 20);
    const auto folder = typed(EntryType::Directory);
    const fs::path dir = home() / "Downloads";
    const struct {
        const char* name;
        std::optional<SkipReason> reason;
        SkipCode code;
    } cases[] = {
        {"link", file_skip_reason(rules, dir / "a.pdf", typed(EntryType::Symlink), NOW), SkipCode::Link},
        {"folder offered as a file", file_skip_reason(rules, dir / "a", folder, NOW), SkipCode::Folder},
        {"dot file", file_skip_reason(rules, dir / ".x", file_attributes(), NOW), SkipCode::Hidden},
        {"pipe", file_skip_reason(rules, dir / "fifo", typed(EntryType::Special), NOW), SkipCode::Hidden},
        {"dot folder", folder_skip_reason(rules, dir / ".cache", folder), SkipCode::Hidden},
        {"download", file_skip_reason(rules, dir / "a.part", file_attributes(), NOW), SkipCode::Downloading},
        {"excluded type", file_skip_reason(rules, dir / "a.iso", file_attributes(), NOW), SkipCode::ExcludedType},
        {"never-touch", file_skip_reason(rules, dir / "Thumbs.db", file_attributes(), NOW), SkipCode::NeverTouch},
        {"protected file", file_skip_reason(rules, home() / "Documents/Taxes/a.pdf", file_attributes(), NOW),
         SkipCode::Protected},
        {"protected folder", folder_skip_reason(rules, home() / "Documents", folder), SkipCode::Protected},
        {"empty", file_skip_reason(rules, dir / "a.pdf", file_attributes(0), NOW), SkipCode::Empty},
        {"settling", file_skip_reason(rules, dir / "a.pdf", file_attributes(10, NOW), NOW), SkipCode::Settling},
        {"package", folder_skip_reason(rules, dir / "Editor.app", folder), SkipCode::Package},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.reason);
        EXPECT_EQ(c.reason->code, c.code);
    }
}

TEST(PartToRename, TheOwnNameFirstThenTheFirstFolderThatIsNoText) {
    struct Case {
        const char* name;
        const char* path;
        const char* part;
    };
    const Case cases[] = {
        {"text throughout", "/h/Caf\u00E9/invoice.pdf", ""},
        {"own name", "/h/Caf\xE9/caf\xE9.pdf", "/h/Caf\xE9/caf\xE9.pdf"},
        {"a folder, the file's name being text", "/h/Caf\xE9/Sub\xFF/invoice.pdf", "/h/Caf\xE9"},
        {"a folder named with a trailing separator", "/h/Caf\xE9/", "/h/Caf\xE9"},
        {"relative", "Caf\xE9/a.pdf", "Caf\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(part_to_rename(c.path).native(), c.part);
    }
}

}  // namespace
}  // namespace vantoli
