// The watcher as the running program has it: real inotify on a temporary
// Downloads, the loop's cycles on a clock the test moves, and the real pass.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "loop_fixture.h"
#include "support/wait_for.h"
#include "watcher/background_pass.h"
#include "watcher/folder_watcher.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::ElementsAre;
using testing::set_age;
using testing::wait_for;
using testing::write_file;

class WatcherFlow : public testing::LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        m_clock.keep_wall_clock_real();
        start_watcher(state());
        m_loop.emplace(shared_state(), m_clock,
                       recording_steps([this](const PassPaths& paths) { run_organize_pass(shared_state(), paths); }));
        // The first cycle's full pass finds an empty Downloads.
        m_clock.allow_sleeps(1);
        std::stop_source never;
        m_loop->run(never.get_token());
        clear_calls();
    }
    void TearDown() override {
        m_loop.reset();
        *state().lock_watcher() = nullptr;
        LoopTest::TearDown();
    }
    void cycle(seconds later = LOOP_CYCLE_SLEEP) {
        m_clock.advance(later);
        m_loop->run_cycle();
    }
    size_t recorded() { return state().pending()->lock()->size(); }
    std::chrono::steady_clock::time_point recorded_at(const fs::path& path) {
        auto map = state().pending()->lock();
        auto found = map->find(path);
        return found == map->end() ? std::chrono::steady_clock::time_point() : found->second;
    }
    // Makes the file's last write `age` old, and waits until the watcher
    // has recorded that change too.
    void written_ago(const fs::path& path, seconds age) {
        const auto asked = std::chrono::steady_clock::now();
        set_age(path, age);
        ASSERT_TRUE(wait_for([&] { return recorded_at(path) >= asked; }));
        m_clock.steady_from_now();
    }
    size_t files_under(const fs::path& folder) {
        size_t count = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) ++count;
        return count;
    }

    std::optional<WatcherLoop> m_loop;
};

TEST_F(WatcherFlow, AFileWrittenInBurstsIsOrganizedOnlyOnceItHasSettled) {
    const fs::path file = downloads() / "notes.txt";
    {
        std::ofstream out(file);
        for (int burst = 0; burst < 3; ++burst) {
            out << "shopping list, part " << burst << "\n" << std::flush;
            ASSERT_TRUE(wait_for([&] { return recorded() == 1; }));
        }
    }
    // Quiet for 4 seconds but written 19 seconds ago: not settled (stabilitySecs 20).
    written_ago(file, seconds(19));
    cycle(seconds(4));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(recorded(), 1u);
    // Written 20 seconds ago but its last change too recent.
    written_ago(file, seconds(20));
    cycle(seconds(3));
    EXPECT_TRUE(fs::exists(file));
    // Quiet for 4 seconds more: settled, and organized in a pass of its own.
    cycle(seconds(1));
    EXPECT_THAT(calls(), ElementsAre("settled:1@19"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(files_under(home() / "Documents"), 1u);
    // The move out is a change of the old name too; the next cycle finds it
    // gone and drops it without a pass.
    ASSERT_TRUE(wait_for([&] { return recorded() == 1; }));
    cycle();
    EXPECT_EQ(recorded(), 0u);
    EXPECT_THAT(calls(), ElementsAre("settled:1@19"));
}

TEST_F(WatcherFlow, TenThousandFilesDroppedAtOnceAreAllOrganized) {
    constexpr int COUNT = 10'000;
    const fs::path staging = home() / "staging";
    fs::create_directories(staging);
    for (int i = 0; i < COUNT; ++i) {
        const fs::path file = staging / fmt::format("note {:05}.txt", i);
        write_file(file, fmt::format("note {}\n", i));
        set_age(file, seconds(3600));  // finished downloads
    }
    // Dropped at once: moved in one after the other as fast as rename goes.
    for (int i = 0; i < COUNT; ++i)
        fs::rename(staging / fmt::format("note {:05}.txt", i), downloads() / fmt::format("note {:05}.txt", i));
    write_file(staging / "last.txt", "the last one");
    set_age(staging / "last.txt", seconds(3600));
    fs::rename(staging / "last.txt", downloads() / "last.txt");
    // Either every event arrived, or the kernel reported the loss and a full pass catches up.
    wait_for([&] { return state().pending()->lock()->contains(downloads() / "last.txt"); }, seconds(20));

    for (int i = 0; i < 60 && files_under(downloads()) > 0; ++i) cycle();
    EXPECT_EQ(files_under(downloads()), 0u);
    EXPECT_EQ(files_under(home() / "Documents"), size_t(COUNT + 1)) << "nothing lost";
}

}  // namespace
}  // namespace vantoli
