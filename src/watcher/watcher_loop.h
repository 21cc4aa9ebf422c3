// The watcher loop: the background thread that turns the paths the folder
// watcher records into organizing passes once each file has settled, runs a
// full pass over the watched folders every 20 minutes, and runs the notices
// and deadlines steps every half hour.
//
// One cycle, 8 seconds after the start and then every 3 seconds plus the time
// its work takes: a settings copy; once onboarding is complete the notices
// step and the deadlines step when their timers are due; unless organizing
// is paused, either the full pass or a pass over the settled files, never
// both. Timers read a clock that keeps counting through suspend, so a laptop
// that wakes runs what fell due while it slept.
//
// The loop holds none of its locks while it calls a pass or a step. It runs
// until stop_watcher_thread() (at quit), which wakes it from its sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/app_state.h"

namespace vantoli {

inline constexpr std::chrono::seconds LOOP_START_DELAY{8};
inline constexpr std::chrono::seconds LOOP_CYCLE_SLEEP{3};
inline constexpr std::chrono::seconds NOTICES_INTERVAL{1800};
inline constexpr std::chrono::seconds DEADLINES_INTERVAL{1800};
inline constexpr std::chrono::seconds FULL_PASS_INTERVAL{1200};
// A changed path is looked at once its last event is this old...
inline constexpr std::chrono::seconds CHANGE_QUIET_TIME{4};
// ...and leaves the map without a pass once its last event is older than this.
inline constexpr std::chrono::seconds CHANGE_FORGET_AFTER{3600};
// After the kernel dropped events, a full pass catches up at the next cycle,
// but no sooner than this after the previous one.
inline constexpr std::chrono::seconds LOST_CHANGES_PASS_GAP{60};

// What the loop reads of time and how it waits. The real one is
// system_loop_clock(); tests move time by hand and never wait.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    // Time since boot, counting suspend (CLOCK_BOOTTIME): the loop's timers.
    virtual std::chrono::nanoseconds since_boot() = 0;
    // The clock the changed-paths map is stamped with.
    virtual std::chrono::steady_clock::time_point steady() = 0;
    // Wall time: a file's age and the steps' "now".
    virtual std::chrono::system_clock::time_point wall() = 0;
    // Waits `delay`, or less when `stop` is requested; false when stopping.
    virtual bool sleep(std::chrono::seconds delay, std::stop_token stop) = 0;
};

LoopClock& system_loop_clock();

// What one cycle runs. Each defaults to the real step; tests record calls.
using PassPaths = std::optional<std::vector<std::filesystem::path>>;
// What a pass left for a later look (left to settle, gone before it was read,
// not reached before the program quit); absent when the pass failed.
using PassLeft = std::optional<std::vector<std::filesystem::path>>;
struct LoopSteps {
    std::function<void(AppState&, std::int64_t now)> notices;
    std::function<void(AppState&, std::int64_t now)> deadlines;
    std::function<PassLeft(const std::shared_ptr<AppState>&, const PassPaths&)> organize;

    static LoopSteps real();
};

// The settled-files check over the whole map, under its lock. An entry
// leaves the map when its parent is none of `watched` (compared component by
// component), when the file is gone, when its last event is more than an
// hour old, or when it has settled: its last event at least 4 whole seconds
// old and its modification at least `stability_secs` whole seconds before
// `wall_now` (a modification time in the future counts as age 0). Ages are
// whole seconds of the exact difference, so a file settled here is settled
// for the pass too. The settled paths are answered, in the map's order; every
// other entry stays for a later cycle.
std::vector<std::filesystem::path> take_settled(WatchedChanges& changes,
                                                const std::vector<std::filesystem::path>& watched,
                                                std::uint64_t stability_secs, std::chrono::steady_clock::time_point now,
                                                std::chrono::system_clock::time_point wall_now);

class WatcherLoop {
public:
    WatcherLoop(std::shared_ptr<AppState> state, LoopClock& clock, LoopSteps steps);

    // The start delay, then cycles with the sleep between them until `stop`.
    void run(std::stop_token stop);
    // One cycle, without the sleep after it.
    void run_cycle();

private:
    using Timer = std::optional<std::chrono::nanoseconds>;  // when its work last started; empty: due
    bool due(const Timer& timer, std::chrono::seconds interval, std::chrono::nanoseconds now) const;
    // A change stays in the map until a pass has dealt with its file: the
    // full pass drops only the changes from before it started whose files it
    // did not leave, and every file a pass left (whether or not the watcher
    // saw it change) goes back in, stamped with that pass's start, for the
    // settled-files check. A full pass that failed drops nothing.
    void full_pass(std::chrono::nanoseconds now);
    void settled_pass(std::vector<std::filesystem::path> settled);
    void hand_on(const std::vector<std::filesystem::path>& left, std::chrono::steady_clock::time_point started);
    // While nothing may be organized the map is emptied each cycle: the
    // full pass that follows sees those files anyway.
    void drop_changes();

    std::shared_ptr<AppState> m_state;
    LoopClock& m_clock;
    LoopSteps m_steps;
    Timer m_notices, m_deadlines, m_full_pass;
    // Changes were dropped while paused or lost by the kernel: a full pass
    // runs as soon as the lost-changes gap allows.
    bool m_full_pass_owed = false;
    // A cycle with onboarding done has run in this loop.
    bool m_looked = false;
};

// Runs a WatcherLoop on a thread of its own until destroyed.
class LoopThread {
public:
    LoopThread(std::shared_ptr<AppState> state, LoopClock& clock, LoopSteps steps);
    ~LoopThread();  // wakes the loop, asks it to stop and joins it
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    bool started() const { return m_thread.joinable(); }

private:
    std::stop_source m_stop;
    std::thread m_thread;
};

// Start-up: the folder watcher (start_watcher), then the loop on its own
// thread with the system clock. Called once; a thread that cannot start is a
// crash report.
void spawn_watcher_thread(std::shared_ptr<AppState> state);

// Quit: stops and joins the loop and the passes that follow a full pass,
// then empties the watcher slot (its thread joined, its descriptors closed).
void stop_watcher_thread(AppState& state);

}  // namespace vantoli
