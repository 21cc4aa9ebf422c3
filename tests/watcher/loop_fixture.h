// A temporary home with the real database for tests of the watcher loop, a
// clock that tests move by hand (the loop's sleeps move it too, and never
// wait), and steps that record what the loop ran.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/database.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"
#include "watcher/background_pass.h"
#include "watcher/watcher_loop.h"

namespace vantoli::testing {

// Real clocks shifted by an offset that the test and the loop's sleeps move.
class FakeClock final : public LoopClock {
public:
    std::chrono::nanoseconds since_boot() override { return std::chrono::seconds(1000) + offset(); }
    std::chrono::steady_clock::time_point steady() override {
        std::lock_guard lock(m_mutex);
        return std::chrono::steady_clock::now() + m_steady_offset;
    }
    std::chrono::system_clock::time_point wall() override {
        return std::chrono::system_clock::now() + (m_wall_moves ? offset() : std::chrono::seconds(0));
    }
    // Moves time on; false (stop) once the allowed number of sleeps is used up.
    bool sleep(std::chrono::seconds delay, std::stop_token stop) override {
        advance(delay);
        std::lock_guard lock(m_mutex);
        m_sleeps.push_back(delay);
        if (m_sleeps_left == 0) return false;
        --m_sleeps_left;
        return !stop.stop_requested();
    }

    void advance(std::chrono::seconds by) {
        std::lock_guard lock(m_mutex);
        m_offset += by;
        m_steady_offset += by;
    }
    // The watcher stamps real events with the real steady clock: from here on
    // the loop's steady time counts from the real one again, so an event
    // recorded just now is as old as the time the test moves on from here.
    void steady_from_now() {
        std::lock_guard lock(m_mutex);
        m_steady_offset = std::chrono::seconds(0);
    }
    std::chrono::seconds offset() const {
        std::lock_guard lock(m_mutex);
        return m_offset;
    }
    // Seconds of loop time since the loop started (the first sleep included).
    std::int64_t elapsed() const { return offset().count(); }
    // The organizing pass reads the real wall clock: tests that run it leave
    // the loop's wall clock real too, and age files by their times instead.
    void keep_wall_clock_real() { m_wall_moves = false; }
    void allow_sleeps(int count) {
        std::lock_guard lock(m_mutex);
        m_sleeps_left = count;
    }
    std::vector<std::chrono::seconds> sleeps() const {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    mutable std::mutex m_mutex;
    std::chrono::seconds m_offset{0};
    std::chrono::seconds m_steady_offset{0};
    int m_sleeps_left = 0;
    bool m_wall_moves = true;
    std::vector<std::chrono::seconds> m_sleeps;
};

class LoopTest : public AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        std::filesystem::create_directories(downloads());
        open_state(home() / "vantoli.db", watching_downloads(home()));
    }

    AppState& state() { return *m_state; }
    const std::shared_ptr<AppState>& shared_state() { return m_state; }

    // "notices@8", "deadlines@8", "full@8", "settled@20:2" (two paths): what
    // ran, at which second of loop time. `pass`, when given, runs as the
    // organizing step and answers what it left; without it the step left
    // nothing.
    LoopSteps recording_steps(std::function<PassLeft(const PassPaths&)> pass = {}) {
        auto note = [this](std::string what) {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(what + "@" + std::to_string(m_clock.elapsed()));
        };
        return {.notices = [note](AppState&, std::int64_t) { note("notices"); },
                .deadlines = [note](AppState&, std::int64_t) { note("deadlines"); },
                .organize = [note, pass](const std::shared_ptr<AppState>&, const PassPaths& paths) -> PassLeft {
                    note(paths ? "settled:" + std::to_string(paths->size()) : "full");
                    if (pass) return pass(paths);
                    return std::vector<std::filesystem::path>();
                }};
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void clear_calls() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    // The loop with the real pass as its organizing step, past its first
    // cycle (the upkeep once, the full pass over an empty Downloads; from
    // then on the upkeep is half an hour away), what that cycle ran
    // forgotten. The pass reads the real wall clock: files are aged by their
    // times.
    void start_organizing_loop() {
        m_clock.keep_wall_clock_real();
        m_loop.emplace(shared_state(), m_clock, recording_steps([this](const PassPaths& paths) {
                           return run_organize_pass(shared_state(), paths);
                       }));
        m_clock.allow_sleeps(1);
        std::stop_source never;
        m_loop->run(never.get_token());
        clear_calls();
    }

    FakeClock m_clock;
    std::optional<WatcherLoop> m_loop;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace vantoli::testing
