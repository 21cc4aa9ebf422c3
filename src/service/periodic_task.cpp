/*
 * Runs a callback repeatedly on its own thread, paced by a clock that also carries the stop
 * signal. The thread waits once for first_wait, then alternates cycle and period until a wait
 * returns false; stop() makes that happen and joins.
 */
#include "service/periodic_task.h"

#include <chrono>
#include <ctime>
#include <exception>

namespace vantoli {
namespace {

class SystemTaskClock final : public TaskClock {
public:
    std::string today() override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return text;
    }

    bool wait(std::int64_t seconds) override {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping and after each wake, so an earlier stop()
        // returns at once and spurious wakes don't end the wait.
        return !m_stopped_cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_stopped; });
    }

    void stop() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_stopped_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped_cv;
    bool m_stopped = false;
};

}  // namespace

std::shared_ptr<TaskClock> system_task_clock() { return std::make_shared<SystemTaskClock>(); }

PeriodicTask::PeriodicTask(std::shared_ptr<TaskClock> clock, Schedule schedule, std::function<void()> cycle)
    : m_clock(std::move(clock)) {
    m_thread = std::thread([clock = m_clock, schedule, cycle = std::move(cycle)] {
        if (!clock->wait(schedule.first_wait)) return;
        while (true) {
            // A cycle's failures are its own; the next cycle still comes.
            try {
                cycle();
            } catch (const std::exception&) {
            }
            if (!clock->wait(schedule.period)) return;
        }
    });
}

PeriodicTask::~PeriodicTask() { stop(); }

// Can be repeated, but not from inside the cycle: a thread cannot join itself.
void PeriodicTask::stop() {
    m_clock->stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace vantoli
