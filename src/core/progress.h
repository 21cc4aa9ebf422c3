// How far a long piece of work has come, for the user who waits on it: the
// windows get "vantoli://progress" with {"task", "done", "total"}, the task
// naming what is counted ("read": files a pass has read, "restore": files an
// undo has put back). Only work a window waits on reports: the command hands
// its pass or undo a sink; background passes hand none and cost nothing.
//
// Usage:
//     ProgressCounter counter(progress_events(), PROGRESS_RESTORE, total);
//     for (...) { ...; counter.advance(); }
//     counter.finish();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/json.h"

namespace vantoli {

inline constexpr std::string_view EVENT_PROGRESS = "vantoli://progress";
inline constexpr std::string_view PROGRESS_READ = "read";
inline constexpr std::string_view PROGRESS_RESTORE = "restore";

struct ProgressStep {
    std::string_view task;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
void to_json(OrderedJson& json, const ProgressStep& step);

using ProgressSink = std::function<void(const ProgressStep&)>;

// The sink that sends each step to the windows as EVENT_PROGRESS.
ProgressSink progress_events();

// Counts one stage's steps, from any number of threads, and hands them to the
// sink: 0 of the total as it is made, then at most one count every
// PROGRESS_INTERVAL, and the count reached at finish(). Without a sink (or
// with nothing to count) it sends nothing.
class ProgressCounter {
public:
    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{150};

    ProgressCounter(ProgressSink sink, std::string_view task, std::uint64_t total);
    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;

    void advance() noexcept;
    void finish() noexcept;

private:
    void send(std::uint64_t done) noexcept;

    ProgressSink m_sink;
    std::string_view m_task;
    std::uint64_t m_total;
    std::atomic<std::uint64_t> m_done{0};
    std::mutex m_sending;
    std::chrono::steady_clock::time_point m_last_sent;
};

}  // namespace vantoli
