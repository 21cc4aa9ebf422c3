// One reading of a `watched` entry everywhere: "~/Desktop" is the same folder
// to the watcher, to the pass that walks it and to the status that reports it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/organize_pass.h"
#include "engine/scan_commands.h"
#include "loop_fixture.h"
#include "support/wait_for.h"
#include "watcher/folder_watcher.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::write_file;

class WatchedEntries : public testing::LoopTest {};

TEST_F(WatchedEntries, AHomeShorthandNamesTheSameFolderToTheWatcherThePassAndTheStatus) {
    const fs::path desktop = home() / "Desktop";
    fs::create_directories(desktop);
    change_held([](Settings& s) { s.watched = {"~/Desktop/"}; });

    start_watcher(state());
    {
        auto slot = state().lock_watcher();
        auto* watcher = dynamic_cast<FolderWatcher*>(slot->get());
        ASSERT_NE(watcher, nullptr);
        EXPECT_THAT(watcher->watched(), ElementsAre(desktop));
    }

    const auto status = get_status(state(), {});
    ASSERT_TRUE(status) << status.error().full();
    ASSERT_EQ(status->watched.size(), 1u);
    EXPECT_EQ(status->watched[0].path, "~/Desktop/") << "shown as the user wrote it";
    EXPECT_TRUE(status->watched[0].exists);

    testing::write_settled_file(desktop / "notes.txt", "shopping list: bread, milk");
    const auto stats = organize_pass(state(), current_settings(state()), home(), std::nullopt, AutoApply::Never);
    ASSERT_TRUE(stats) << stats.error().full();
    EXPECT_EQ(stats->scanned, 1u) << "the full pass walks the folder the entry names";
}

}  // namespace
}  // namespace vantoli
