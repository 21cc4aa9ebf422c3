// The watcher as the running program has it: real inotify on a temporary
// Downloads (or changes recorded as it records them), the loop's cycles on a
// clock the test moves, and the real pass.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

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
        start_watcher(state());
        // The first cycle's full pass finds an empty Downloads.
        start_organizing_loop();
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

// In balanced mode a folder made a moment ago and filled with mv, and one
// unpacked with its stored times, both of files months old, stay whole
// where the user put them.
TEST_F(WatcherFlow, AFolderJustFilledWithOldFilesStaysWhereItIs) {
    const fs::path moved = downloads() / "Grant application";
    const fs::path unpacked = downloads() / "letters-2019";
    fs::create_directories(moved);
    for (int i = 0; i < 5; ++i) {
        const fs::path staged = home() / "staging" / fmt::format("draft {}.pdf", i);
        testing::write_settled_file(staged, fmt::format("%PDF-1.4 draft {}", i), std::chrono::hours(24 * 45));
        fs::rename(staged, moved / staged.filename());
        testing::write_settled_file(unpacked / fmt::format("letter {}.pdf", i), fmt::format("%PDF-1.4 letter {}", i),
                                    std::chrono::hours(24 * 220));
    }
    written_ago(unpacked, std::chrono::hours(24 * 220));
    written_ago(moved, seconds(60));  // made a minute ago, as far as the settling goes
    cycle(seconds(5));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls().front().substr(0, 10), "settled:2@");
    EXPECT_EQ(files_under(moved), 5u);
    EXPECT_EQ(files_under(unpacked), 5u);
    EXPECT_EQ(files_under(home() / "Documents"), 0u);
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

// Files that arrive around the loop's first full pass, through the real loop
// and the real pass: each is organized once it has settled, whenever it came.
// The changes are recorded on the loop's clock as the watcher records them;
// no watcher runs, so a file the test ages ages as if time had passed.
class EarlyArrivals : public testing::LoopTest {
protected:
    enum class Arrival {
        BeforeTheStart,   // there when the program started: no change seen
        InTheStartDelay,  // a change seen some seconds after the start
        AsThePassWalks,   // a change seen as the pass begins
        AfterTheWalk,     // a change seen while the pass records
        AfterThePass,     // a change seen at a later cycle
    };
    struct Arriving {
        std::string name;
        Arrival arrival;
        int seconds_after_start = 0;  // InTheStartDelay
        bool settled_at_the_pass = false;
    };
    static std::vector<Arriving> arrivals() {
        std::vector<Arriving> all;
        for (bool settled : {true, false}) {
            const char* state = settled ? "settled" : "still settling";
            all.push_back({fmt::format("there before the start, {}", state), Arrival::BeforeTheStart, 0, settled});
            for (int second : {1, 4, 7})
                all.push_back({fmt::format("{} s after the start, {}", second, state), Arrival::InTheStartDelay, second,
                               settled});
            all.push_back({fmt::format("as the pass walks, {}", state), Arrival::AsThePassWalks, 0, settled});
            all.push_back({fmt::format("while the pass records, {}", state), Arrival::AfterTheWalk, 0, settled});
            all.push_back({fmt::format("after the pass, {}", state), Arrival::AfterThePass, 0, settled});
        }
        return all;
    }

    void SetUp() override {
        LoopTest::SetUp();
        // The pass reads the real wall clock: files are aged by their times.
        m_clock.keep_wall_clock_real();
    }
    void record_change(const fs::path& path, seconds from_now = seconds(0)) {
        (*state().pending()->lock())[path] = m_clock.steady() + from_now;
    }
    // Written with its last change just now (settling) or long ago.
    void drop(const fs::path& file, bool settled) {
        write_file(file, "shopping list: " + file.stem().native() + "\n");
        set_age(file, settled ? testing::SETTLED_AGE : seconds(0));
    }
    // Where the files named `name` are, outside Downloads.
    std::vector<fs::path> organized(const std::string& name) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(home()))
            if (entry.path().filename() == name && entry.path().parent_path() != downloads())
                found.push_back(entry.path());
        return found;
    }
};

TEST_F(EarlyArrivals, AFileThatArrivesAroundTheFirstPassIsOrganizedOnceItHasSettled) {
    for (const Arriving& c : arrivals()) {
        SCOPED_TRACE(c.name);
        state().pending()->lock()->clear();
        const std::string name = c.name + ".txt";
        const fs::path file = downloads() / name;
        const auto on_the_pass = [&](const PassPaths& paths) -> PassLeft {
            if (!paths && c.arrival == Arrival::AsThePassWalks) {
                drop(file, c.settled_at_the_pass);
                record_change(file);
            }
            PassLeft left = run_organize_pass(shared_state(), paths);
            if (!paths && c.arrival == Arrival::AfterTheWalk) {
                m_clock.advance(seconds(1));  // the pass takes its time
                drop(file, c.settled_at_the_pass);
                record_change(file);
            }
            return left;
        };
        WatcherLoop loop(
            shared_state(), m_clock,
            {.notices = {}, .deadlines = {}, .organize = [&](const std::shared_ptr<AppState>&, const PassPaths& paths) {
                 return on_the_pass(paths);
             }});
        if (c.arrival == Arrival::BeforeTheStart || c.arrival == Arrival::InTheStartDelay)
            drop(file, c.settled_at_the_pass);
        if (c.arrival == Arrival::InTheStartDelay) record_change(file, seconds(c.seconds_after_start));

        // The start delay and the first cycle, with its full pass.
        m_clock.allow_sleeps(1);
        std::stop_source never;
        loop.run(never.get_token());
        if (c.arrival == Arrival::AfterThePass) {
            drop(file, c.settled_at_the_pass);
            record_change(file);
        }
        if (!c.settled_at_the_pass) {
            EXPECT_TRUE(fs::exists(file)) << "the pass organized a file that had not settled";
            if (!fs::exists(file)) continue;
            // Its last change ages with no new event, as it does when time passes.
            set_age(file, seconds(60));
        }

        for (int cycle = 0; cycle < 4 && fs::exists(file); ++cycle) {
            m_clock.advance(LOOP_CYCLE_SLEEP);
            loop.run_cycle();
        }
        EXPECT_FALSE(fs::exists(file)) << "left in Downloads";
        EXPECT_EQ(organized(name).size(), 1u);
    }
}

}  // namespace
}  // namespace vantoli
