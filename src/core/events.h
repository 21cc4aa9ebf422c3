// Events pushed to the front end's windows. The bridge installs the one sink
// at start-up; until then (and in tests) emitting does nothing.
#pragma once

#include <functional>
#include <string_view>

#include "base/json.h"

namespace vantoli {

using EventEmitter = std::function<void(std::string_view name, const OrderedJson& payload)>;

inline constexpr std::string_view EVENT_UPDATED = "vantoli://updated";
inline constexpr std::string_view EVENT_ISSUE = "vantoli://issue";

// Installs the sink for the life of the process. A later call keeps the first
// sink and returns false.
bool set_event_emitter(EventEmitter emitter);
bool has_event_emitter() noexcept;

// Hands the event to the sink; a missing sink or a failing one is ignored.
void emit_event(std::string_view name, const OrderedJson& payload) noexcept;

// "vantoli://issue" with {"title": title, "detail": detail}.
void emit_issue(std::string_view title, std::string_view detail) noexcept;

// "vantoli://updated" with a null payload: stored data changed, views reload.
void emit_updated() noexcept;

}  // namespace vantoli
