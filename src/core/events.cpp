#include "core/events.h"

#include <atomic>

namespace vantoli {
namespace {

// Set once and never freed: the sink must outlive every thread that emits.
std::atomic<const EventEmitter*> g_emitter{nullptr};

}  // namespace

bool set_event_emitter(EventEmitter emitter) {
    if (!emitter) return false;
    auto* fresh = new EventEmitter(std::move(emitter));
    const EventEmitter* expected = nullptr;
    if (g_emitter.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
}

bool has_event_emitter() noexcept { return g_emitter.load(std::memory_order_acquire) != nullptr; }

void emit_event(std::string_view name, const OrderedJson& payload) noexcept {
    const EventEmitter* emitter = g_emitter.load(std::memory_order_acquire);
    if (emitter == nullptr) return;
    try {
        (*emitter)(name, payload);
    } catch (...) {
        // A window that cannot be reached must not break the work that emitted.
    }
}

void emit_issue(std::string_view title, std::string_view detail) noexcept {
    if (!has_event_emitter()) return;
    try {
        OrderedJson payload;
        payload["title"] = std::string(title);
        payload["detail"] = std::string(detail);
        emit_event(EVENT_ISSUE, payload);
    } catch (...) {
    }
}

void emit_updated() noexcept { emit_event(EVENT_UPDATED, OrderedJson()); }

}  // namespace vantoli
