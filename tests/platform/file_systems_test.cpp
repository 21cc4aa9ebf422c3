/*
 * Checks that file_system_kind tells kernel-made, missing and local folders apart.
 */
#include "platform/file_systems.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantoli {
namespace {

TEST(FileSystems, KernelFoldersAreMadeUpAMissingFolderUnknownATemporaryOneLocal) {
    EXPECT_EQ(file_system_kind("/proc"), FileSystemKind::MadeUp);
    EXPECT_EQ(file_system_kind("/proc/self"), FileSystemKind::MadeUp);
    // A missing path gives a kind of its own, not an error.
    EXPECT_EQ(file_system_kind("/no/such/folder/here"), FileSystemKind::Unknown);
    EXPECT_EQ(file_system_kind(std::filesystem::temp_directory_path().string()), FileSystemKind::Local);
}

}  // namespace
}  // namespace vantoli
