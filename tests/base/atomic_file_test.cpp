#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

size_t entries_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileAtomically, ReplacesTheFileWholeWithItsModeWhateverTheUmask) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "bridge.json";
    testing::write_file(file, "old contents");
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        SCOPED_TRACE(mode);
        const mode_t old_mask = ::umask(0277);
        const auto written = write_file_atomically(file, "new", mode);
        ::umask(old_mask);
        ASSERT_TRUE(written) << written.error().full();
        EXPECT_EQ(testing::read_file(file), "new");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(entries_in(dir.path()), 1u);  // no temporary left behind
    }
}

// A failure leaves what was there and no temporary beside it.
TEST(WriteFileAtomically, AFailureLeavesNothingBehind) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "report";
    fs::create_directory(folder);
    testing::write_file(folder / "kept.txt", "kept");

    const auto over_folder = write_file_atomically(folder, "x");
    ASSERT_FALSE(over_folder);
    EXPECT_TRUE(over_folder.error().sys_errno.has_value()) << over_folder.error().full();
    EXPECT_EQ(testing::read_file(folder / "kept.txt"), "kept");
    EXPECT_EQ(entries_in(dir.path()), 1u);

    EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "a.txt", "x"));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// A name is taken only while it is free; a taken one leaves both files as
// they were, and a link moves as a link.
TEST(RenameFileNoReplace, TakesOnlyAFreeName) {
    testing::TempDir dir;
    const fs::path from = dir.path() / "from.txt", taken = dir.path() / "taken.txt";
    testing::write_file(from, "moving");
    testing::write_file(taken, "staying");
    EXPECT_EQ(rename_file_no_replace(from, taken), EEXIST);
    EXPECT_EQ(testing::read_file(from), "moving");
    EXPECT_EQ(testing::read_file(taken), "staying");

    EXPECT_EQ(rename_file_no_replace(from, dir.path() / "free.txt"), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(testing::read_file(dir.path() / "free.txt"), "moving");

    fs::create_symlink(taken, dir.path() / "link");
    EXPECT_EQ(rename_file_no_replace(dir.path() / "link", dir.path() / "moved-link"), 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "moved-link"));
    EXPECT_EQ(testing::read_file(taken), "staying");

    EXPECT_EQ(rename_file_no_replace(dir.path() / "missing.txt", dir.path() / "other.txt"), ENOENT);
}

}  // namespace
}  // namespace vantoli
