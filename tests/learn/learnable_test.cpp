// Which folders are learned as where files of a kind go: every folder the
// user picks, hidden or not, but never the program's own data folder or the
// demo's sandbox inside it, wherever that folder lies and however a path
// into it is written.
#include "learn/learnable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantoli {
namespace {
namespace fs = std::filesystem;

TEST(Learnable, EveryFolderThePersonPicksIsLearnedButTheDataFolderAndItsSandboxNever) {
    struct Layout {
        const char* what;
        fs::path home;
        fs::path data;
    };
    const std::vector<Layout> layouts{
        {"the data folder in home", "/home/mara", "/home/mara/.local/share/com.vantoli.app"},
        {"the data folder elsewhere", "/home/tobias", "/srv/state/com.vantoli.app"},
        {"a data folder no dot hides", "/home/ines", "/home/ines/Program Data/com.vantoli.app"},
    };
    struct Case {
        const char* what;
        std::string below_home;  // a destination inside the home folder ...
        std::string below_data;  // ... or inside the data folder
        bool learned;
    };
    const std::vector<Case> cases{
        {"~/.ssh", ".ssh", "", true},
        {"a folder in ~/.ssh", ".ssh/work", "", true},
        {"~/.gnupg", ".gnupg", "", true},
        {"a tool's folder in ~/.config", ".config/ledgerly/exports", "", true},
        {"a dot folder deep in an ordinary one", "Archive/.old/2023", "", true},
        {"~/.local/share itself", ".local/share", "", true},
        {"an ordinary folder", "Documents/Finance/Bank statements", "", true},
        {"an ordinary folder written with a trailing separator", "Work/Reports/", "", true},
        {"the home folder itself", ".", "", true},
        {"the data folder", "", ".", false},
        {"the data folder with a trailing separator", "", "./", false},
        {"a folder in the data folder", "", "notes", false},
        {"the demo's sandbox", "", "demo-sandbox", false},
        {"a folder in the demo's sandbox", "", "demo-sandbox/Documents/Invoices", false},
        {"the data folder reached through ..", "", "notes/../backups", false},
    };
    for (const Layout& layout : layouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(layout.what) + ": " + c.what);
            const fs::path dest = c.below_data.empty() ? layout.home / c.below_home : layout.data / c.below_data;
            EXPECT_EQ(learnable_destination(dest, layout.home, layout.data), c.learned) << dest;
        }
    }
    // A folder beside the data folder whose name only begins like it.
    EXPECT_TRUE(learnable_destination("/srv/state/com.vantoli.app2", "/home/tobias", "/srv/state/com.vantoli.app"));
    // A way out of the home folder that ends in the data folder.
    EXPECT_FALSE(learnable_destination("/home/tobias/../../srv/state/com.vantoli.app/x", "/home/tobias",
                                       "/srv/state/com.vantoli.app"));
}

// The demo's passes run with the sandbox as their home: its own folders are
// places like any home's, the rest of the data folder is not.
TEST(Learnable, InsideTheSandboxAsHomeItsFoldersAreLearned) {
    const fs::path data = "/home/mara/.local/share/com.vantoli.app";
    const fs::path sandbox = data / "demo-sandbox";
    EXPECT_TRUE(learnable_destination(sandbox / "Documents/Invoices", sandbox, data));
    EXPECT_TRUE(learnable_destination(sandbox / ".ssh", sandbox, data));
    EXPECT_FALSE(learnable_destination(data / "notes", sandbox, data));
    EXPECT_FALSE(learnable_destination(data, sandbox, data));
}

}  // namespace
}  // namespace vantoli
