// A background task that waits, works, waits again, on a thread of its own,
// until stopped. Its clock is injected, so tests step through the cycles
// without waiting: a waiting task holds no lock and does no work.
//
// Usage:
//     PeriodicTask task(system_task_clock(), {.first_wait = 20, .period = 21'600}, [&] { check(); });
//     ...
//     task.stop();  // also done by the destructor
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantoli {

class TaskClock {
public:
    virtual ~TaskClock() = default;
    // Today's local date, "%Y-%m-%d".
    virtual std::string today() = 0;
    // Waits `seconds`; false when stop() ends the wait (or came before it).
    virtual bool wait(std::int64_t seconds) = 0;
    // Ends every wait, now and later.
    virtual void stop() = 0;
};

// The real clock: local time, waits on a condition variable.
std::shared_ptr<TaskClock> system_task_clock();

struct Schedule {
    std::int64_t first_wait = 0;  // seconds before the first cycle
    std::int64_t period = 0;      // seconds from the end of a cycle to the next
};

class PeriodicTask {
public:
    PeriodicTask(std::shared_ptr<TaskClock> clock, Schedule schedule, std::function<void()> cycle);
    ~PeriodicTask();
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

    // Ends the current wait and joins the thread; a cycle under way finishes first.
    void stop();

private:
    std::shared_ptr<TaskClock> m_clock;
    std::thread m_thread;
};

}  // namespace vantoli
