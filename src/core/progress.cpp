#include "core/progress.h"

#include <algorithm>
#include <string>

#include "core/events.h"

namespace vantoli {

void to_json(OrderedJson& json, const ProgressStep& step) {
    json = OrderedJson::object();
    json["task"] = std::string(step.task);
    json["done"] = step.done;
    json["total"] = step.total;
}

ProgressSink progress_events() {
    return [](const ProgressStep& step) { emit_event(EVENT_PROGRESS, OrderedJson(step)); };
}

ProgressCounter::ProgressCounter(ProgressSink sink, std::string_view task, std::uint64_t total)
    : m_sink(total > 0 ? std::move(sink) : ProgressSink()), m_task(task), m_total(total) {
    if (!m_sink) return;
    std::lock_guard lock(m_sending);
    send(0);
}

void ProgressCounter::advance() noexcept {
    if (!m_sink) return;
    m_done.fetch_add(1, std::memory_order_relaxed);
    // A thread finding another one sending leaves the count to a later step;
    // the count sent is read under the lock, so the counts sent never go back.
    std::unique_lock lock(m_sending, std::try_to_lock);
    if (!lock || std::chrono::steady_clock::now() - m_last_sent < PROGRESS_INTERVAL) return;
    send(m_done.load(std::memory_order_relaxed));
}

void ProgressCounter::finish() noexcept {
    if (!m_sink) return;
    std::lock_guard lock(m_sending);
    send(m_done.load(std::memory_order_relaxed));
}

void ProgressCounter::send(std::uint64_t done) noexcept {
    m_last_sent = std::chrono::steady_clock::now();
    try {
        m_sink(ProgressStep{.task = m_task, .done = std::min(done, m_total), .total = m_total});
    } catch (...) {
        // A window that cannot be told must not break the work it watches.
    }
}

}  // namespace vantoli
