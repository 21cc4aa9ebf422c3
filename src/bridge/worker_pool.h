// The pool of threads on which asynchronous commands run their bodies.
//
// Command bodies block: on the database lock while a long organizing pass
// holds it, on the disk, on a local model. A pool of fixed size would let a
// few such calls starve every other one, so the pool grows: a job goes to an
// idle worker, else to a new worker while fewer than `max_threads` run, else
// it waits in a queue (first in, first out) for the next free worker. Workers
// above `core_threads` end after `idle_exit` without work; the core ones stay.
// Workers are started on demand and named "vantoli-worker".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace vantoli {

inline constexpr std::string_view WORKER_THREAD_NAME = "vantoli-worker";

class WorkerPool {
public:
    struct Size {
        std::size_t core_threads;
        std::size_t max_threads;
        std::chrono::milliseconds idle_exit;
    };
    // max(4, hardware threads) kept, up to max(32, that) in all, extra ones
    // ending after 10 seconds without work.
    static Size default_size();

    explicit WorkerPool(Size size = default_size(), std::string thread_name = std::string(WORKER_THREAD_NAME));
    // Runs every job already submitted, then waits for the workers to end.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Hands `job` to the pool; it runs on a worker, never on the caller. An
    // exception escaping the job is reported as a crash and the worker goes
    // on. Fails only when no worker exists and none can be started (the job
    // is then dropped unrun), or when the pool is being destroyed.
    Result<void> submit(std::move_only_function<void()> job);

    // Workers alive now, busy or idle.
    std::size_t thread_count() const;

    // What the workers share with the pool; defined beside the workers.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vantoli
