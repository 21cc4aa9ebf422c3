/*
 * Drives the background cycle that decides when recorded file changes are ready and hands them to
 * the organizing pass. Each cycle copies the settings, runs the timed steps that are due, then
 * runs either a full pass or a pass over the paths take_settled() removes from the shared pending
 * map. Paths a pass could not finish return to that map, which is also where new changes appear,
 * so each access takes its lock. Starting sets up the folder watcher before the loop thread;
 * stopping joins the loop before taking the watcher apart.
 */
#include "watcher/watcher_loop.h"

#include <time.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <source_location>
#include <system_error>
#include <utility>

#include "core/crash_report.h"
#include "core/database_keeper.h"
#include "core/skip_rules.h"
#include "core/threads.h"
#include "model/local_http.h"
#include "watcher/background_pass.h"
#include "watcher/deadlines_step.h"
#include "watcher/folder_watcher.h"
#include "watcher/follow_ups.h"
#include "watcher/gathered_notices.h"
#include "watcher/notices_step.h"

namespace vantoli {
namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

namespace {

class SystemLoopClock final : public LoopClock {
public:
    nanoseconds since_boot() override {
        timespec now{};
        // On Linux steady_clock stands still during suspend, so the timers need this clock
        // instead.
        clock_gettime(CLOCK_BOOTTIME, &now);
        return seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
    }
    steady_clock::time_point steady() override { return steady_clock::now(); }
    std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
    bool sleep(seconds delay, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is constantly false, so a spurious wake-up goes back to waiting; the wait
        // ends at the timeout or on a stop request.
        woken.wait_for(lock, stop, delay, [] { return false; });
        return !stop.stop_requested();
    }
};

// The file's last modification; absent when it cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // last_write_time() answers in file_clock, whose epoch may differ, so it is converted before
    // being compared with wall time.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point when) {
    // Floor rounds down before 1970 too: -0.5 s gives -1, where a plain cast would give 0.
    return std::chrono::floor<seconds>(when.time_since_epoch()).count();
}

// Matches direct children: with /a/Downloads watched, /a/Downloads/x.pdf counts and
// /a/Downloads/sub/x.pdf does not.
bool in_watched_folder(const fs::path& path, const std::vector<fs::path>& watched) {
    const fs::path parent = path.parent_path();
    for (const fs::path& folder : watched)
        if (parent == folder) return true;
    return false;
}

struct RunningLoop {
    std::mutex mutex;
    std::unique_ptr<LoopThread> thread;
};

RunningLoop& running_loop() {
    static RunningLoop loop;
    return loop;
}

}  // namespace

LoopClock& system_loop_clock() {
    static SystemLoopClock clock;
    return clock;
}

LoopSteps LoopSteps::real() {
    // Each step of a cycle ends with the store's after-work step.
    const auto then_after_work = [](void (*step)(AppState&, std::int64_t)) {
        return [step](AppState& state, std::int64_t now) {
            step(state, now);
            (void)after_store_work(&state);
        };
    };
    return {.notices = then_after_work(run_notices_step),
            .deadlines = then_after_work(run_deadlines_step),
            .organize = run_organize_pass};
}

std::vector<fs::path> take_settled(WatchedChanges& changes, const std::vector<fs::path>& watched,
                                   std::uint64_t stability_secs, steady_clock::time_point now,
                                   std::chrono::system_clock::time_point wall_now) {
    std::vector<fs::path> settled;
    auto map = changes.lock();
    for (auto entry = map->begin(); entry != map->end();) {
        const auto& [path, last_event] = *entry;
        // erase() yields the next entry, which is why the loop header has no increment. Every
        // branch must either call this or advance, and must not touch `path` or `last_event` after
        // it, as they refer into the erased entry.
        auto leave = [&] { entry = map->erase(entry); };
        if (!path.has_parent_path() || !in_watched_folder(path, watched)) {
            leave();
            continue;
        }
        if (!modified_at(path)) {  // gone
            leave();
            continue;
        }
        // Whole seconds: 3.9 s of quiet counts as 3 and keeps waiting, while 3600.9 s counts as
        // 3600 and is not yet forgotten.
        const auto quiet = std::chrono::floor<seconds>(now - last_event);
        if (quiet > CHANGE_FORGET_AFTER) {
            leave();
            continue;
        }
        if (quiet < CHANGE_QUIET_TIME) {
            ++entry;
            continue;
        }
        const auto modified = modified_at(path);
        if (!modified) {  // a passing failure: looked at again next cycle
            ++entry;
            continue;
        }
        // The clamp to 0 matters because the cast below is unsigned: an age of -5 would become a
        // huge number and pass as settled. With stability_secs 10, a file modified 10.7 s ago has
        // age 10 and settles.
        const auto age = *modified > wall_now ? seconds(0) : std::chrono::floor<seconds>(wall_now - *modified);
        if (static_cast<std::uint64_t>(age.count()) < stability_secs) {
            ++entry;
            continue;
        }
        // Copied out before leave() destroys the entry that holds it.
        settled.push_back(path);
        leave();
    }
    return settled;
}

WatcherLoop::WatcherLoop(std::shared_ptr<AppState> state, LoopClock& clock, LoopSteps steps)
    : m_state(std::move(state)), m_clock(clock), m_steps(std::move(steps)) {}

void WatcherLoop::run(std::stop_token stop) {
    // A stop during the start delay ends the loop without a single cycle.
    if (!m_clock.sleep(LOOP_START_DELAY, stop)) return;
    // Every timer starts due, so the first cycle runs whatever its conditions allow.
    m_notices.reset();
    m_deadlines.reset();
    m_full_pass.reset();
    do run_cycle();
    while (m_clock.sleep(LOOP_CYCLE_SLEEP, stop));
}

bool WatcherLoop::due(const Timer& timer, seconds interval, nanoseconds now) const {
    return !timer || now - *timer >= interval;
}

void WatcherLoop::run_cycle() {
    AppState& state = *m_state;
    const Settings settings = current_settings(state);
    // The first cycle with onboarding done (at start, or right after setup)
    // runs every step at once: what they tell comes as one notice.
    std::optional<GatheredNotices> first_look;
    // `first_look` lives until this function returns by whichever path, so it spans both steps and
    // the pass.
    if (settings.onboarded && !m_looked) {
        m_looked = true;
        first_look.emplace(state);
    }

    if (settings.onboarded && due(m_notices, NOTICES_INTERVAL, m_clock.since_boot())) {
        // Stamped before the step runs, so the interval counts from start to start: a step begun
        // at 0 s that takes 40 s is due again at 1800 s, not 1840 s.
        m_notices = m_clock.since_boot();
        if (m_steps.notices) m_steps.notices(state, unix_seconds(m_clock.wall()));
    }
    if (!settings.onboarded) {
        // The first cycle after onboarding runs the full pass (its timer has
        // never run), which sees everything recorded until then.
        drop_changes();
        return;
    }
    if (due(m_deadlines, DEADLINES_INTERVAL, m_clock.since_boot())) {
        m_deadlines = m_clock.since_boot();
        if (m_steps.deadlines) m_steps.deadlines(state, unix_seconds(m_clock.wall()));
    }
    if (settings.paused) {
        drop_changes();
        return;
    }

    const nanoseconds now = m_clock.since_boot();
    bool changes_lost = false;
    {
        // The slot is locked just long enough to read the flag. An empty slot or another kind of
        // watcher makes the cast null and counts as nothing lost.
        auto slot = state.lock_watcher();
        if (auto* watcher = dynamic_cast<FolderWatcher*>(slot->get())) changes_lost = watcher->take_changes_lost();
    }
    // Lost changes are caught up by a full pass soon, but not on every cycle
    // of a burst that keeps overflowing the kernel's queue.
    if (changes_lost) m_full_pass_owed = true;
    // If the last full pass began 20 s ago, the debt stays and settled passes go on until 60 s
    // have gone by.
    const bool catch_up = m_full_pass_owed && due(m_full_pass, LOST_CHANGES_PASS_GAP, now);
    if (due(m_full_pass, FULL_PASS_INTERVAL, now) || catch_up) {
        full_pass(now);
        return;
    }

    settled_pass(take_settled(*state.pending(), watched_folders(settings), settings.stability_secs, m_clock.steady(),
                              m_clock.wall()));
}

void WatcherLoop::full_pass(nanoseconds now) {
    m_full_pass = now;
    m_full_pass_owed = false;
    // Taken before the pass, on the clock that stamps the map, so changes arriving while it runs
    // can be told apart.
    const steady_clock::time_point started = m_clock.steady();
    const PassLeft left = m_steps.organize ? m_steps.organize(m_state, std::nullopt) : PassLeft(std::in_place);
    if (!left) return;
    {
        // With a pass started at 100, a change stamped 98 is erased unless its file was left over;
        // one stamped 103 stays, since the pass may have read the file before it.
        const std::set<fs::path> not_dealt_with(left->begin(), left->end());
        auto map = m_state->pending()->lock();
        std::erase_if(
            *map, [&](const auto& entry) { return entry.second <= started && !not_dealt_with.contains(entry.first); });
    }
    hand_on(*left, started);
}

void WatcherLoop::settled_pass(std::vector<fs::path> settled) {
    // An empty list stops here; a full pass is asked for with nullopt, not with an empty list.
    if (settled.empty() || !m_steps.organize) return;
    const steady_clock::time_point started = m_clock.steady();
    if (const PassLeft left = m_steps.organize(m_state, std::move(settled))) hand_on(*left, started);
}

void WatcherLoop::hand_on(const std::vector<fs::path>& left, steady_clock::time_point started) {
    if (left.empty()) return;
    auto map = m_state->pending()->lock();
    // A change seen since keeps its own, later time.
    for (const fs::path& path : left) map->try_emplace(path, started);
}

void WatcherLoop::drop_changes() {
    auto map = m_state->pending()->lock();
    // Without this return, a pause in which nothing changed would still owe a full pass.
    if (map->empty()) return;
    map->clear();
    m_full_pass_owed = true;
}

LoopThread::LoopThread(std::shared_ptr<AppState> state, LoopClock& clock, LoopSteps steps) {
    // The thread owns its loop and a share of the state, but the clock is held by reference and
    // must outlive it.
    auto started = spawn_named_thread("vantoli-watcher", [loop = WatcherLoop(std::move(state), clock, std::move(steps)),
                                                          stop = m_stop.get_token()]() mutable { loop.run(stop); });
    if (!started) {
        report_crash(current_thread_name(), "failed to spawn thread: " + started.error().full(),
                     location_text(std::source_location::current()));
        // m_thread stays unjoinable, so started() is false and the destructor skips the join.
        return;
    }
    m_thread = std::move(*started);
}

LoopThread::~LoopThread() {
    // Must precede the join, which would otherwise wait forever. A cycle under way finishes first,
    // as the token is checked in the sleeps.
    m_stop.request_stop();
    if (m_thread.joinable()) m_thread.join();
}

void spawn_watcher_thread(std::shared_ptr<AppState> state) {
    resume_model_requests();
    // Uses `state` before the move below empties it.
    start_watcher(*state);
    auto thread = std::make_unique<LoopThread>(std::move(state), system_loop_clock(), LoopSteps::real());
    std::lock_guard lock(running_loop().mutex);
    running_loop().thread = std::move(thread);
}

void stop_watcher_thread(AppState& state) {
    std::unique_ptr<LoopThread> thread;
    {
        std::lock_guard lock(running_loop().mutex);
        // Moved out under the lock and destroyed after it is released, so the join does not hold
        // the mutex.
        thread = std::move(running_loop().thread);
    }
    thread.reset();
    // A hints thread may be waiting minutes for a slow model's answer.
    cancel_model_requests();
    join_follow_ups();
    std::unique_ptr<RunningWatcher> watcher;
    {
        auto slot = state.lock_watcher();
        // Likewise taken out first, so the watcher's own thread is joined without the slot locked.
        watcher = std::move(*slot);
    }
    watcher.reset();
}

}  // namespace vantoli
