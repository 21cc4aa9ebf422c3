// A thread of its own that runs posted jobs one at a time, in order. The
// tray hands it what may wait for the store's lock, so that the desktop's
// main thread never does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"

namespace vantoli {

class SerialWorker {
public:
    using Job = std::move_only_function<void()>;

    // `after_each`, when given, runs after every job, whatever the job did:
    // the tray's clicks end with the store's after-work step there.
    static Result<std::unique_ptr<SerialWorker>> start(std::string name, std::function<void()> after_each = {});
    // Lets the job in hand finish, drops those still queued and joins the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `job` and returns at once; from any thread, a job included.
    void post(Job job);

private:
    SerialWorker() = default;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::function<void()> m_after_each;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace vantoli
