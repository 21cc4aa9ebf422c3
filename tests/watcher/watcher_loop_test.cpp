/*
 * Checks when the watcher loop calls its steps and what is left in the map of pending changes
 * afterwards. The loop tests build a loop over the fixture's shared state, put changes into the
 * map by hand, run cycles and compare the recorded calls, where "full@8" is a full pass at second
 * 8. Their timing rests on one sequence: run_cycles passes through the start delay of 8 seconds
 * and leaves the clock 3 seconds after its last cycle, so a direct run_cycle that follows a single
 * cycle runs at 11. The settled-files check is also called directly, with its own map and explicit
 * times, and the last test runs a real thread.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "core/skip_rules.h"
#include "loop_fixture.h"
#include "watcher/folder_watcher.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::write_file;

class WatcherLoopTest : public testing::LoopTest {
protected:
    // The clock ends the run, since nothing asks the `never` source to stop. The start delay
    // counts as the first allowed sleep, and the sleep after the last cycle still moves the time:
    // five cycles run at 8, 11, 14, 17 and 20 and leave the clock at 23.
    void run_cycles(WatcherLoop& loop, int cycles) {
        m_clock.allow_sleeps(cycles);
        std::stop_source never;
        loop.run(never.get_token());
    }
    // Sets the time of the path's last event, replacing an earlier one. A negative age puts the
    // event ahead of the clock, for a change that is to happen during a later sleep or pass.
    void record_change(const fs::path& path, seconds age = seconds(0)) {
        (*state().pending()->lock())[path] = m_clock.steady() - age;
    }
    size_t changes() { return state().pending()->lock()->size(); }
};

TEST_F(WatcherLoopTest, FirstCycleRunsTheNoticesTheDeadlinesAndAFullPassEightSecondsAfterTheStart) {
    WatcherLoop loop(shared_state(), m_clock, recording_steps());
    run_cycles(loop, 1);
    EXPECT_THAT(calls(), ElementsAre("notices@8", "deadlines@8", "full@8"));
    // The 3 is the pause after the cycle. It is recorded although only one sleep was allowed, and
    // it is where the run ends.
    EXPECT_THAT(m_clock.sleeps(), ElementsAre(seconds(8), seconds(3)));
}

TEST_F(WatcherLoopTest, EachTimerRunsItsWorkAgainOnceItsIntervalHasPassed) {
    WatcherLoop loop(shared_state(), m_clock, recording_steps());
    // A little over an hour of three-second cycles.
    run_cycles(loop, 1240);
    // Cycles fall at 8 + 3n. The full pass comes every 1200 seconds, which is 400 cycles (8 to
    // 1208), and the notices and deadlines every 1800, which is 600 cycles (8 to 1808). The last
    // of the 1240 cycles is at 8 + 1239 * 3 = 3725, just past the turn at 3608 that all three
    // share.
    EXPECT_THAT(calls(), ElementsAre("notices@8", "deadlines@8", "full@8", "full@1208", "notices@1808",
                                     "deadlines@1808", "full@2408", "notices@3608", "deadlines@3608", "full@3608"));
}

TEST_F(WatcherLoopTest, BeforeOnboardingNothingRunsAndNothingPilesUp) {
    change_held([](Settings& s) { s.onboarded = false; });
    WatcherLoop loop(shared_state(), m_clock, recording_steps());
    record_change(downloads() / "early.pdf");
    run_cycles(loop, 5);
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(changes(), 0u) << "the first full pass after onboarding sees these files";

    // The same loop must pick up the new setting in its next cycle. The cycles before onboarding
    // used up no timer, so all three steps are due at once.
    change_held([](Settings& s) { s.onboarded = true; });
    loop.run_cycle();
    EXPECT_THAT(calls(), ElementsAre("notices@23", "deadlines@23", "full@23"));
}

TEST_F(WatcherLoopTest, WhilePausedTheStepsGoOnNoPassRunsAndAFullPassCatchesUpAfterResuming) {
    WatcherLoop loop(shared_state(), m_clock, recording_steps());
    run_cycles(loop, 1);
    clear_calls();
    change_held([](Settings& s) { s.paused = true; });
    for (int i = 0; i < 10; ++i) {
        write_file(downloads() / ("f" + std::to_string(i) + ".pdf"), "x");
        record_change(downloads() / ("f" + std::to_string(i) + ".pdf"));
        m_clock.advance(seconds(3));
        loop.run_cycle();
        EXPECT_EQ(changes(), 0u) << "the map does not grow while paused";
    }
    // The ten cycles ran from 14 to 41. Notices and deadlines are not due again before 1808, so
    // they add no calls here either.
    EXPECT_THAT(calls(), IsEmpty());

    change_held([](Settings& s) { s.paused = false; });
    // Within a minute of the last full pass the catch-up waits...
    loop.run_cycle();
    // The clock still reads 41, only 33 seconds after the full pass at 8.
    EXPECT_THAT(calls(), IsEmpty());
    // ...then runs, though the regular full pass is not due for 20 minutes.
    m_clock.advance(seconds(30));
    loop.run_cycle();
    // 41 + 30 = 71, which is 63 seconds after the last full pass. The files written during the
    // pause have no entries left in the map, so it takes a full pass to find them.
    EXPECT_THAT(calls(), ElementsAre("full@71"));
}

TEST_F(WatcherLoopTest, TheTrimAfterAFullPassKeepsWhatWasRecordedDuringIt) {
    const fs::path before = downloads() / "before.pdf";
    const fs::path during = downloads() / "during.pdf";
    WatcherLoop loop(shared_state(), m_clock, recording_steps([&](const PassPaths& paths) {
                         // Unset paths mean a full pass. This change is stamped while the step
                         // runs, so it is no older than the start of the pass and the trim must
                         // keep it; `before` was stamped 8 seconds earlier and goes.
                         if (!paths) record_change(during);
                         return PassLeft(std::in_place);
                     }));
    record_change(before);
    run_cycles(loop, 1);
    EXPECT_THAT(calls(), ElementsAre("notices@8", "deadlines@8", "full@8"));
    const auto left = *state().pending()->lock();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, during);
}

// What the first full pass leaves, one change at a time: a change stays
// until a pass has dealt with its file.
TEST_F(WatcherLoopTest, AChangeStaysUntilAPassHasDealtWithItsFile) {
    enum class Seen { Before, During, Never };
    enum class Pass { DealtWithIt, LeftIt, Failed };
    struct Case {
        std::string name;
        Seen seen;
        Pass pass;
        bool stays;
    };
    std::vector<Case> cases;
    for (Seen seen : {Seen::Before, Seen::During, Seen::Never})
        for (Pass pass : {Pass::DealtWithIt, Pass::LeftIt, Pass::Failed}) {
            const char* seen_name[] = {"seen before the pass", "seen during it", "never seen"};
            const char* pass_name[] = {"dealt with", "left", "a failed pass"};
            // Of the nine combinations six stay: all three seen during the pass, the two seen
            // before it that were left or failed, and the never seen file that the pass reports as
            // left. A failed pass names no files, so it cannot add one the watcher never saw.
            const bool stays = seen == Seen::During || (seen == Seen::Before && pass != Pass::DealtWithIt) ||
                               (seen == Seen::Never && pass == Pass::LeftIt);
            cases.push_back(
                {fmt::format("{}, {}", seen_name[static_cast<int>(seen)], pass_name[static_cast<int>(pass)]), seen,
                 pass, stays});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The map is emptied for each case, but the clock runs on. Each new loop has its own start
        // delay, so the time of the pass is taken inside the step instead of being assumed to be
        // 8.
        state().pending()->lock()->clear();
        const fs::path file = downloads() / "report.pdf";
        steady_clock::time_point started;
        WatcherLoop loop(shared_state(), m_clock, recording_steps([&](const PassPaths&) -> PassLeft {
                             started = m_clock.steady();
                             // One second after the step's own reading of the clock, so the change
                             // is clearly later than the start of the pass.
                             if (c.seen == Seen::During) record_change(file, seconds(-1));
                             // No value means the pass failed, a list names the files it left, and
                             // an empty list means it dealt with everything.
                             if (c.pass == Pass::Failed) return std::nullopt;
                             if (c.pass == Pass::LeftIt) return std::vector<fs::path>{file};
                             return std::vector<fs::path>();
                         }));
        if (c.seen == Seen::Before) record_change(file, seconds(-3));  // 3 of the 8 seconds before the pass
        run_cycles(loop, 1);
        const auto left = *state().pending()->lock();
        if (!c.stays) {
            EXPECT_THAT(left, IsEmpty());
            continue;
        }
        EXPECT_EQ(left.size(), 1u);
        // The size check above does not end the test, so the remaining cases still run; this line
        // keeps begin() from being read on an empty map.
        if (left.size() != 1) continue;
        EXPECT_EQ(left.begin()->first, file);
        // A change keeps its own time; a file the watcher never saw counts
        // from the pass.
        if (c.seen == Seen::Never) {
            // The loop read its clock just before the step did.
            EXPECT_LE(left.begin()->second, started);
            EXPECT_GT(left.begin()->second, started - seconds(1));
        } else if (c.seen == Seen::Before) {
            EXPECT_LT(left.begin()->second, started);
        }
    }
}

TEST_F(WatcherLoopTest, AFileASettledFilesPassLeftIsHandedToALaterOne) {
    int passes = 0;
    WatcherLoop loop(shared_state(), m_clock, recording_steps([&](const PassPaths& paths) -> PassLeft {
                         // A full pass is not counted, because the left side decides first. Only
                         // the first settled-files pass hands its paths back.
                         if (!paths || ++passes > 1) return std::vector<fs::path>();
                         return *paths;  // the first one leaves it
                     }));
    run_cycles(loop, 1);
    clear_calls();
    change_held([](Settings& s) { s.stability_secs = 0; });
    write_file(downloads() / "a.pdf", "a");
    record_change(downloads() / "a.pdf", seconds(10));
    // These cycles run at 14, 17, 20 and 23. The file left at 14 returns to the map with the time
    // of that pass, so at 17 it has been quiet for 3 seconds, one too few, and at 20 for 6. The
    // second pass deals with it, and 23 finds nothing.
    for (int i = 0; i < 4; ++i) {
        m_clock.advance(seconds(3));
        loop.run_cycle();
    }
    // Back from the pass at 14, quiet again 4 seconds later.
    EXPECT_THAT(calls(), ElementsAre("settled:1@14", "settled:1@20"));
    EXPECT_EQ(changes(), 0u);
}

TEST_F(WatcherLoopTest, SettledFilesGoToAPassOfTheirOwnAndNeverWithAFullPass) {
    WatcherLoop loop(shared_state(), m_clock, recording_steps());
    run_cycles(loop, 1);
    clear_calls();
    // With stability 0 only the quiet time counts. The two changes aged 10 seconds settle
    // together, while the one recorded just now stays as the single entry left.
    change_held([](Settings& s) { s.stability_secs = 0; });
    write_file(downloads() / "a.pdf", "a");
    write_file(downloads() / "b.pdf", "b");
    record_change(downloads() / "a.pdf", seconds(10));
    record_change(downloads() / "b.pdf", seconds(10));
    write_file(downloads() / "quiet soon.pdf", "q");
    record_change(downloads() / "quiet soon.pdf");
    loop.run_cycle();
    EXPECT_THAT(calls(), ElementsAre("settled:2@11"));
    EXPECT_EQ(changes(), 1u);

    // The regular full pass takes the place of the settled-files check.
    clear_calls();
    // 11 + 1200 = 1211, past 1208 when the full pass is due. c.pdf has been quiet long enough to
    // settle, so a separate settled call would show up if both ran in one cycle.
    m_clock.advance(seconds(1200));
    write_file(downloads() / "c.pdf", "c");
    record_change(downloads() / "c.pdf", seconds(10));
    loop.run_cycle();
    EXPECT_THAT(calls(), ElementsAre("full@1211"));
}

TEST_F(WatcherLoopTest, ChangesTheKernelLostBringTheFullPassForward) {
    auto watcher = ChangeWatcher::create([](const Result<ChangeEvent>&) {});
    ASSERT_TRUE(watcher);
    // Shared with the watcher, so the test can still raise the flag after the watcher has moved
    // into the state.
    auto lost = std::make_shared<std::atomic<bool>>(false);
    *state().lock_watcher() = std::make_unique<FolderWatcher>(std::move(*watcher), lost);

    WatcherLoop loop(shared_state(), m_clock, recording_steps());
    run_cycles(loop, 1);
    clear_calls();
    lost->store(true);
    m_clock.advance(seconds(60));
    loop.run_cycle();
    EXPECT_THAT(calls(), ElementsAre("full@71"));
    // The loop has to take the flag down itself, or a single loss would keep bringing full passes
    // forward.
    EXPECT_FALSE(lost->load());
}

// The settled-files check, one entry at a time.
enum class Outcome { Settled, Stays, Dropped };

// An entry settles once its last event is at least 4 seconds old and its file was written at least
// `stability` seconds ago. It is dropped when the event is more than an hour old, the file is
// gone, or the file does not lie directly in a watched folder. Otherwise it stays for a later
// check.
TEST_F(WatcherLoopTest, SettledFilesCheck) {
    struct Case {
        const char* name;
        fs::path path;  // under the home folder
        bool exists;
        int event_age;        // seconds since the last event
        double modified_age;  // seconds since the file's last write (negative: in the future)
        std::uint64_t stability;
        Outcome outcome;
    };
    const Case cases[] = {
        {"settled", "Downloads/a.pdf", true, 4, 20, 20, Outcome::Settled},
        {"event too recent", "Downloads/a.pdf", true, 3, 600, 20, Outcome::Stays},
        {"written too recently", "Downloads/a.pdf", true, 5, 10, 20, Outcome::Stays},
        {"19.2 seconds are not 20 whole seconds", "Downloads/a.pdf", true, 5, 19.2, 20, Outcome::Stays},
        {"stability 0 only waits for quiet", "Downloads/a.pdf", true, 4, 0, 0, Outcome::Settled},
        {"written in the future waits", "Downloads/a.pdf", true, 60, -100, 20, Outcome::Stays},
        {"in the future with stability 0", "Downloads/a.pdf", true, 60, -100, 0, Outcome::Settled},
        {"an hour old still counts", "Downloads/a.pdf", true, 3600, 7200, 20, Outcome::Settled},
        {"older than an hour is forgotten", "Downloads/a.pdf", true, 3601, -100, 20, Outcome::Dropped},
        {"gone", "Downloads/gone.pdf", false, 60, 600, 20, Outcome::Dropped},
        {"in a subfolder", "Downloads/sub/a.pdf", true, 60, 600, 20, Outcome::Dropped},
        {"not in a watched folder", "Elsewhere/a.pdf", true, 60, 600, 20, Outcome::Dropped},
    };
    const auto now = steady_clock::now();
    // A tenth of a second past a whole second, so that a fraction of a second
    // could tip ages counted from whole seconds of each time.
    const auto wall_now =
        std::chrono::floor<seconds>(std::chrono::system_clock::now()) + std::chrono::milliseconds(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = home() / c.path;
        fs::remove_all(home() / "Downloads");
        fs::remove_all(home() / "Elsewhere");
        fs::create_directories(home() / "Downloads");
        if (c.exists) {
            write_file(path, "x");
            const auto age =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(c.modified_age));
            // With wall_now at T + 0.1, the row with 19.2 seconds is written at T - 19.1. Rounded
            // down to whole seconds first, the two times would be T and T - 20, a false 20; the
            // real difference is still too short.
            const auto when = std::chrono::file_clock::from_sys(wall_now - age);
            fs::last_write_time(path, std::chrono::time_point_cast<fs::file_time_type::duration>(when));
        }
        WatchedChanges changes;
        (*changes.lock())[path] = now - seconds(c.event_age);
        // "~/Downloads" names the same folder as its expansion.
        Settings settings;
        settings.watched = {"~/Downloads/"};
        const auto settled = take_settled(changes, watched_folders(settings), c.stability, now, wall_now);
        const size_t left = changes.lock()->size();
        // Settled and dropped entries both leave the map, so only the returned list tells them
        // apart.
        switch (c.outcome) {
            case Outcome::Settled:
                EXPECT_THAT(settled, ElementsAre(path));
                EXPECT_EQ(left, 0u);
                break;
            case Outcome::Stays:
                EXPECT_THAT(settled, IsEmpty());
                EXPECT_EQ(left, 1u);
                break;
            case Outcome::Dropped:
                EXPECT_THAT(settled, IsEmpty());
                EXPECT_EQ(left, 0u);
                break;
        }
    }
}

TEST_F(WatcherLoopTest, AnEmptyWatchedListDropsEveryEntry) {
    write_file(downloads() / "a.pdf", "x");
    WatchedChanges changes;
    (*changes.lock())[downloads() / "a.pdf"] = steady_clock::now() - seconds(60);
    // After 60 quiet seconds and with stability 0 this file would settle in a watched folder, so
    // the empty list alone decides that it is dropped.
    EXPECT_THAT(take_settled(changes, {}, 0, steady_clock::now(), std::chrono::system_clock::now()), IsEmpty());
    EXPECT_EQ(changes.lock()->size(), 0u);
}

TEST_F(WatcherLoopTest, TheThreadStopsAtOnceWhenAsked) {
    // The system clock really sleeps: stopping must wake it.
    auto thread = std::make_unique<LoopThread>(shared_state(), system_loop_clock(), recording_steps());
    ASSERT_TRUE(thread->started());
    // Destroying the object during the 8-second start delay must end the thread. The calls are
    // read only afterwards.
    thread.reset();
    EXPECT_THAT(calls(), IsEmpty()) << "stopped during the start delay";
}

}  // namespace
}  // namespace vantoli
