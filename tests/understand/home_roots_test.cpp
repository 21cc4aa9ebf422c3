#include "understand/home_roots.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

class HomeRoots : public testing::TempHome {};

// The current user's own library folders, wherever their XDG settings put
// them, are as much the user's structure as the English names.
TEST_F(HomeRoots, TheUsersOwnLibraryFoldersAreRoots) {
    testing::write_file(home() / ".config/user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    fs::create_directories(home() / "Dokumente");
    fs::create_directories(home() / "Bilder");

    EXPECT_FALSE(is_not_home_root(home() / "Dokumente", home()));
    EXPECT_FALSE(is_not_home_root(home() / "Bilder/", home()));
    EXPECT_FALSE(is_not_home_root(home() / "Documents", home()));
    EXPECT_TRUE(is_not_home_root(home() / "Dokumente/Steuer", home()));
    EXPECT_TRUE(is_not_home_root(home() / "Downloads", home()));

    // Another home folder is judged by the English names alone.
    const fs::path other = home() / "other-home";
    EXPECT_TRUE(is_not_home_root(other / "Dokumente", other));
    EXPECT_FALSE(is_not_home_root(other / "Pictures", other));
}

}  // namespace
}  // namespace vantoli
