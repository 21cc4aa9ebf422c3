/*
 * Runs posted jobs on one thread, fed by a queue that the mutex guards together with the stop
 * flag. Posting wakes the thread, which takes the oldest job, runs it unlocked and then calls the
 * after-step.
 */
#include "tray/serial_worker.h"

#include <utility>

#include "core/log.h"
#include "core/threads.h"

namespace vantoli {

Result<std::unique_ptr<SerialWorker>> SerialWorker::start(std::string name, std::function<void()> after_each) {
    std::unique_ptr<SerialWorker> worker(new SerialWorker());
    worker->m_after_each = std::move(after_each);
    // Started last, since the thread reads m_after_each without a lock. The object lives on the
    // heap, so self stays valid when the unique_ptr is moved to the caller.
    worker->m_thread = VTL_TRY(spawn_named_thread(std::move(name), [self = worker.get()] { self->run(); }));
    return worker;
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    // Not joinable when start failed to create the thread.
    if (m_thread.joinable()) m_thread.join();
}

void SerialWorker::post(Job job) {
    {
        std::lock_guard lock(m_mutex);
        // A job still running during destruction may post; its new job is dropped.
        if (m_stopping) return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // One failing job must not end the worker and with it every later click.
        try {
            // Run outside the lock, so a job can post another without deadlock.
            job();
        } catch (const std::exception& e) {
            write_log(std::string("tray: a job failed: ") + e.what());
        }
        if (m_after_each) m_after_each();
    }
}

}  // namespace vantoli
