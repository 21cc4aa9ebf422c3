/*
 * Runs submitted jobs on detached threads that are started on demand and leave again after idling.
 * submit queues a job and then either wakes an idle worker, starts a thread, or leaves the job to
 * a busy one. One mutex guards the queue, the counters and the stop flag, and is released while a
 * job runs. The destructor sets the flag and waits until the last worker has left.
 */
#include "bridge/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/crash_report.h"
#include "core/threads.h"

namespace vantoli {

// Workers hold the shared part themselves, so that a worker still leaving
// its loop never touches a destroyed pool.
struct WorkerPool::Shared {
    Size size;
    std::string thread_name;

    mutable std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_ended;
    std::deque<std::move_only_function<void()>> queue;
    std::size_t threads = 0;
    // Workers inside wait_for, including those notified but not yet awake.
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

// An exception leaving a thread's function would end the program, so it is reported here and the
// worker goes on.
void run_job(std::move_only_function<void()>& job) {
    try {
        job();
    } catch (...) {
        report_crash(current_thread_name(), failure_message(std::current_exception()), "");
    }
}

void work_loop(const std::shared_ptr<WorkerPool::Shared>& shared) {
    auto& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        // Looked at before `stopping`, so jobs queued before the shutdown still run.
        if (!s.queue.empty()) {
            auto job = std::move(s.queue.front());
            s.queue.pop_front();
            lock.unlock();
            run_job(job);
            job = nullptr;  // whatever the job holds goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (s.stopping) break;
        ++s.idle;
        const bool woken =
            s.work_ready.wait_for(lock, s.size.idle_exit, [&] { return !s.queue.empty() || s.stopping; });
        --s.idle;
        // After a timeout only the surplus leaves: with 5 threads and a core of 4, one goes and
        // the rest keep waiting.
        if (!woken && s.threads > s.size.core_threads) break;
    }
    --s.threads;
    s.all_ended.notify_all();
}

}  // namespace

WorkerPool::Size WorkerPool::default_size() {
    // 2 usable cores give 4 core threads and at most 32; 48 give 48 and 48.
    const std::size_t core = std::max<std::size_t>(4, usable_cores());
    return {
        .core_threads = core, .max_threads = std::max<std::size_t>(32, core), .idle_exit = std::chrono::seconds(10)};
}

WorkerPool::WorkerPool(Size size, std::string thread_name) : m_shared(std::make_shared<Shared>()) {
    size.max_threads = std::max<std::size_t>(1, size.max_threads);
    size.core_threads = std::min(size.core_threads, size.max_threads);
    m_shared->size = size;
    m_shared->thread_name = std::move(thread_name);
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->work_ready.notify_all();
    // Waits for running and queued jobs, so a job must not destroy its own pool: its thread would
    // wait for itself.
    m_shared->all_ended.wait(lock, [&] { return m_shared->threads == 0; });
}

Result<void> WorkerPool::submit(std::move_only_function<void()> job) {
    auto& s = *m_shared;
    std::lock_guard lock(s.mutex);
    if (s.stopping) return fail("The worker pool is shutting down");
    s.queue.push_back(std::move(job));
    // Each idle worker takes one queued job when it wakes.
    if (s.queue.size() <= s.idle) {
        // With one idle worker, a first job wakes it; a second, queued before it wakes, makes 2 >
        // 1 and goes on to start a thread.
        s.work_ready.notify_one();
        return {};
    }
    if (s.threads >= s.size.max_threads) return {};
    ++s.threads;
    auto thread = spawn_named_thread(s.thread_name, [shared = m_shared] { work_loop(shared); });
    if (thread) {
        thread->detach();
        return {};
    }
    --s.threads;
    if (s.threads > 0) return {};  // a running worker will take it
    // The lock has been held since push_back, so the last entry is still this job.
    s.queue.pop_back();
    return fail("OS can't spawn worker thread: " + thread.error().full());
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->threads;
}

}  // namespace vantoli
