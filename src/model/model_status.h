// Whether a local language model can be used, which one, and what to tell
// the user when none can. The model list is asked of the server at most once
// every 600 seconds; the answer is kept process-wide, together with the
// backend the model callers send their requests to.
//
// Usage (a model caller):
//     const ModelBackend backend = current_backend();
//     if (!backend) return std::nullopt;   // no model: ask nothing
//     chat_with_model(backend->address, backend->model, message, schema);
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "model/local_http.h"

namespace vantoli {

// What the user reads when no model is found: the one engine this platform
// has and how to get it.
inline constexpr std::string_view NO_MODEL_REASON =
    "No local model found. To use one, install Ollama with a small model (e.g. “ollama pull llama3.2:3b”)";

// The model list is asked of a server on this computer: it answers at once,
// and even a long list is some kilobytes.
inline constexpr LocalHttpLimits MODEL_LIST_LIMITS{
    .receive_seconds = 2, .deadline = std::chrono::seconds(10), .max_reply_bytes = std::size_t{2} << 20};

// A status is reused while it is younger than this.
inline constexpr std::chrono::seconds AI_STATUS_LIFETIME{600};

struct AiStatus {
    bool available = false;
    std::optional<std::string> reason;  // only when not available
    std::optional<std::string> engine;  // "Ollama · {model}", only when available

    bool operator==(const AiStatus&) const = default;
};

// {"available", "reason", "engine"} in that order; absent texts are null.
void to_json(OrderedJson& json, const AiStatus& status);

struct LocalModel {
    std::string address;  // as model_server_address() gave it
    std::string model;    // the full name the server listed

    bool operator==(const LocalModel&) const = default;
};
// None: no model request may be made.
using ModelBackend = std::optional<LocalModel>;

// The status, from the cache while it is younger than AI_STATUS_LIFETIME,
// else asked of the server (one model-list request). Concurrent callers wait
// for one request and share its answer; no lock is held while it runs.
// Never fails: no server, no usable model, a reply that is not the model list
// all give the unavailable status with NO_MODEL_REASON.
AiStatus probe_ai_engine();
// The same at a given monotonic time, so the cache's age can be tested
// without waiting.
AiStatus probe_ai_engine_at(std::chrono::steady_clock::time_point now);

// Probes (so the cache rules apply), then answers the backend the last real
// probe chose. Called before every model request.
ModelBackend current_backend();

// Empties the status cache and the backend: the next probe asks the server.
void forget_ai_status();

// The model to use among the names the server listed, in its order: names
// containing "embed" are dropped; the first name that begins with the first
// preferred prefix that matches any, else the first name left.
std::optional<std::string> choose_model(std::span<const std::string> listed);

}  // namespace vantoli
