/*
 * Runs the folder watcher on real folders and checks which paths it records as pending and which
 * folders it watches. Its events arrive in their own time, so a test waits for a path to appear or
 * calls `sync` before it looks at the map. `start_watcher` goes by the settings held at that
 * moment and puts its watcher in the shared state, so a change of the list takes effect only with
 * the next call.
 */
#include "watcher/folder_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "loop_fixture.h"
#include "support/wait_for.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::wait_for;
using testing::write_file;

class FolderWatcherTest : public testing::LoopTest {
protected:
    bool recorded(const fs::path& path) { return state().pending()->lock()->contains(path); }
    std::optional<std::chrono::steady_clock::time_point> recorded_at(const fs::path& path) {
        auto map = state().pending()->lock();
        auto found = map->find(path);
        if (found == map->end()) return std::nullopt;
        return found->second;
    }
    // Empty both for a watcher without watches and when no `FolderWatcher` is stored; a test that
    // must tell these apart checks the slot itself.
    std::vector<fs::path> watched_now() {
        auto slot = state().lock_watcher();
        auto* watcher = dynamic_cast<FolderWatcher*>(slot->get());
        return watcher ? watcher->watched() : std::vector<fs::path>{};
    }
    // A file moved in after everything before it: once it is recorded, so is
    // everything the test did before. It is written outside the watched folder
    // and renamed in, so its one event can't come after it is erased.
    void sync(const char* name = "marker") {
        write_file(home() / name, "");
        fs::rename(home() / name, downloads() / name);
        ASSERT_TRUE(wait_for([&] { return recorded(downloads() / name); }));
        // Taken out again so that tests can count or compare the whole map without the marker.
        state().pending()->lock()->erase(downloads() / name);
    }
};

TEST_F(FolderWatcherTest, AFileWrittenInBurstsKeepsOneEntryWithTheTimeOfItsLastEvent) {
    start_watcher(state());
    const fs::path file = downloads() / "download.zip";
    std::chrono::steady_clock::time_point before_last;
    {
        std::ofstream out(file, std::ios::binary);
        for (int burst = 0; burst < 3; ++burst) {
            // Ends up as the time just before the third burst. An entry that kept the time of its
            // first event would be older than this and fail the last check.
            before_last = std::chrono::steady_clock::now();
            out << std::string(64 * 1024, char('a' + burst));
            out.flush();
        }
    }
    sync();
    EXPECT_EQ(state().pending()->lock()->size(), 1u);
    ASSERT_TRUE(recorded_at(file));
    EXPECT_GE(*recorded_at(file), before_last);
}

TEST_F(FolderWatcherTest, ARenameGivesBothNamesAndADeletionOrASubfolderGivesNone) {
    // These exist before the watcher starts, so their creation gives no event and only the later
    // changes count.
    write_file(downloads() / "old name.pdf", "x");
    write_file(downloads() / "deleted.pdf", "x");
    fs::create_directories(downloads() / "project");
    start_watcher(state());
    fs::rename(downloads() / "old name.pdf", downloads() / "new name.pdf");
    fs::remove(downloads() / "deleted.pdf");
    write_file(downloads() / "project" / "main.c", "int main;");
    sync();
    std::vector<fs::path> keys;
    for (const auto& [path, when] : *state().pending()->lock()) keys.push_back(path);
    EXPECT_THAT(keys, UnorderedElementsAre(downloads() / "old name.pdf", downloads() / "new name.pdf"));
}

TEST_F(FolderWatcherTest, AFolderThatAppearsLaterIsWatchedFromTheNextRebuild) {
    const fs::path desktop = home() / "Desktop";
    change_held([&](Settings& s) { s.watched = {"~/Desktop", downloads()}; });
    start_watcher(state());
    EXPECT_THAT(watched_now(), ElementsAre(downloads())) << "a missing folder is skipped; the others are watched";

    fs::create_directories(desktop);
    write_file(desktop / "early.png", "x");
    sync();
    // The marker in the watched folder has been seen by now, so this absence isn't just an event
    // still on its way.
    EXPECT_FALSE(recorded(desktop / "early.png"));

    start_watcher(state());  // as save_settings does
    write_file(desktop / "later.png", "x");
    ASSERT_TRUE(wait_for([&] { return recorded(desktop / "later.png"); }));
    EXPECT_THAT(watched_now(), UnorderedElementsAre(desktop, downloads()));
}

TEST_F(FolderWatcherTest, OfTwoQuickRebuildsTheLaterSettingsAreWatched) {
    // The older list takes longer to watch, so an unserialised rebuild of it
    // would store its watcher after the newer one.
    std::vector<fs::path> older;
    for (int i = 0; i < 300; ++i) {
        older.push_back(home() / ("A" + std::to_string(i)));
        fs::create_directories(older.back());
    }
    const fs::path newer = home() / "B";
    fs::create_directories(newer);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        change_held([&](Settings& s) { s.watched = older; });
        std::atomic<bool> first_started = false;
        std::thread first([&] {
            first_started = true;
            start_watcher(state());
        });
        // Tells only that the thread runs, not how far its rebuild has come. The two may overlap
        // in a different way each round, and the newer list must win in all of them.
        ASSERT_TRUE(wait_for([&] { return first_started.load(); }));
        change_held([&](Settings& s) { s.watched = {newer}; });
        start_watcher(state());
        first.join();
        ASSERT_THAT(watched_now(), ElementsAre(newer));
    }
}

TEST_F(FolderWatcherTest, AnEmptyListStoresAWatcherWithNoWatches) {
    change_held([](Settings& s) { s.watched.clear(); });
    start_watcher(state());
    // Checked apart from the list, which would be empty without a stored watcher too.
    ASSERT_NE(state().lock_watcher()->get(), nullptr);
    EXPECT_TRUE(watched_now().empty());
}

}  // namespace
}  // namespace vantoli
