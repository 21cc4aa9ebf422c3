/*
 * Drives a PeriodicTask from the test's thread, once with a clock stepped by hand and once with
 * the system clock. The task's waits go through wait() of StepClock, which blocks until pass_one()
 * or stop() is called, so the test decides when a cycle may run. A new entry in the recorded waits
 * means the cycle before it has ended, which is why the test polls for it before reading the
 * counter.
 */
#include "service/periodic_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/wait_for.h"

namespace vantoli {
namespace {

// Each wait is recorded and blocks until the test lets it pass.
class StepClock final : public TaskClock {
public:
    std::string today() override { return "2026-03-01"; }
    bool wait(std::int64_t seconds) override {
        std::unique_lock lock(m_mutex);
        m_waits.push_back(seconds);
        // The number of this wait, counted from 1: the second wait returns once m_passed reaches
        // 2. A pass given before its wait begins is therefore kept, not lost.
        const size_t mine = m_waits.size();
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_stopped || m_passed >= mine; });
        return !m_stopped;
    }
    void stop() override {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    void pass_one() {
        std::lock_guard lock(m_mutex);
        ++m_passed;
        m_changed.notify_all();
    }
    std::vector<std::int64_t> waits() {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::int64_t> m_waits;
    size_t m_passed = 0;
    bool m_stopped = false;
};

TEST(PeriodicTask, WaitsFirstThenWorksAndWaitsThePeriodUntilStopped) {
    auto clock = std::make_shared<StepClock>();
    std::atomic<int> cycles{0};
    PeriodicTask task(clock, {.first_wait = 20, .period = 21'600}, [&] { ++cycles; });

    ASSERT_TRUE(testing::wait_for([&] { return clock->waits().size() == 1; }));
    EXPECT_EQ(cycles, 0) << "nothing before the first wait ends";
    clock->pass_one();
    ASSERT_TRUE(testing::wait_for([&] { return clock->waits().size() == 2; }));
    EXPECT_EQ(cycles, 1);
    clock->pass_one();
    ASSERT_TRUE(testing::wait_for([&] { return clock->waits().size() == 3; }));
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(clock->waits(), (std::vector<std::int64_t>{20, 21'600, 21'600}));

    task.stop();  // ends the wait under way and joins
    EXPECT_EQ(cycles, 2);
}

TEST(PeriodicTask, TheRealClockStopsAWaitOfHours) {
    std::atomic<int> cycles{0};
    // A first wait of 0 lets one cycle run at once, so the stop below meets the wait of 10'800
    // seconds.
    PeriodicTask task(system_task_clock(), {.first_wait = 0, .period = 10'800}, [&] { ++cycles; });
    ASSERT_TRUE(testing::wait_for([&] { return cycles == 1; }));
    task.stop();  // returns although the next cycle is three hours away
    EXPECT_EQ(cycles, 1);
}

}  // namespace
}  // namespace vantoli
