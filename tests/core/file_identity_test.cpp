// One rule tells whether a stamp is too recent to trust: its latest time lies
// within two whole seconds of the moment it is judged at, or after it.
#include "core/file_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "core/files_present.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

constexpr int64_t SECOND_NS = 1'000'000'000;

TEST(FileIdentity, AStampIsTooRecentUntilTwoWholeSecondsAfterItsLatestTime) {
    std::vector<int64_t> latest_times;
    for (const int64_t second : {int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{1'700'000'000}, int64_t{1'797'496'717}})
        for (const int64_t part : {int64_t{0}, int64_t{1}, SECOND_NS / 2, SECOND_NS - 1})
            latest_times.push_back(second * SECOND_NS + part);
    for (const int64_t latest : latest_times) {
        const int64_t whole = latest >= 0 ? latest / SECOND_NS : -((-latest + SECOND_NS - 1) / SECOND_NS);
        for (int64_t after = -2; after <= 5; ++after) {
            SCOPED_TRACE(::testing::Message() << latest << " ns judged at " << whole + after);
            const bool expected = after <= STAMP_SETTLE_SECONDS;
            EXPECT_EQ(too_recent(latest, whole + after), expected);
            // Whichever of its two times is the later one counts.
            const FileIdentity written{.device = 1, .inode = 2, .size = 3, .modified_ns = latest, .changed_ns = 0};
            const FileIdentity changed{.device = 1, .inode = 2, .size = 3, .modified_ns = 0, .changed_ns = latest};
            if (latest >= 0) {
                EXPECT_EQ(written.too_recent_at(whole + after), expected);
                EXPECT_EQ(changed.too_recent_at(whole + after), expected);
            }
        }
    }
}

TEST(FileIdentity, AStampIsWhatStatTellsWithASizeForRegularFilesAlone) {
    const testing::TempDir dir;
    const fs::path file = dir.path() / "notes.txt";
    testing::write_file(file, "twelve bytes");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const FileIdentity stamp = FileIdentity::of(info);
    EXPECT_EQ(stamp, (FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino), 12, nanoseconds_of(info.st_mtim),
                                   nanoseconds_of(info.st_ctim)}));
    EXPECT_EQ(stamp.last_ns(), std::max(stamp.modified_ns, stamp.changed_ns));

    ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
    EXPECT_EQ(FileIdentity::of(info).size, 0u);
    EXPECT_EQ(FileIdentity::of(info).inode, uint64_t(info.st_ino));
}

// A folder's stamp is kept for its files' answers only once it is old enough
// at the moment of the look, by the same rule.
TEST(FileIdentity, AFolderStampIsTrustedByTheSameRule) {
    const testing::TempDir dir;
    const fs::path folder = dir.path() / "Downloads";
    testing::write_file(folder / "scan.pdf", "x");
    testing::write_file(dir.path() / "plain.txt", "x");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    const FileIdentity stamp = FileIdentity::of(info);
    const int64_t whole = stamp.last_ns() / SECOND_NS;
    for (int64_t after = 0; after <= STAMP_SETTLE_SECONDS + 2; ++after) {
        SCOPED_TRACE(after);
        const auto trusted = trusted_folder_stamp(folder.native(), whole + after);
        EXPECT_EQ(trusted, after > STAMP_SETTLE_SECONDS ? std::optional(stamp) : std::nullopt);
        EXPECT_EQ(trusted_folder_stamp((dir.path() / "plain.txt").native(), whole + after), std::nullopt);
        EXPECT_EQ(trusted_folder_stamp((dir.path() / "missing").native(), whole + after), std::nullopt);
    }
}

}  // namespace
}  // namespace vantoli
