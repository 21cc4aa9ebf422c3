/*
 * Asks the local server for its model list, picks one model and keeps the outcome in two
 * process-wide slots: a status to show and a backend to send requests to. One caller at a time
 * runs the request, while others wait on the condition variable and then look at the cache again.
 * The request fills the backend slot before the status is cached, which is why current_backend
 * probes first and reads the slot afterwards.
 */
#include "model/model_status.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "model/local_http.h"

namespace vantoli {
namespace {

constexpr std::string_view ENGINE_LABEL = "Ollama · ";

// A family with a size first, then family fall-backs, tried in this order.
constexpr std::array<std::string_view, 12> PREFERRED_MODELS = {
    "qwen2.5:7b", "llama3.1:8b", "gemma3:4b", "qwen2.5:3b", "llama3.2:3b", "phi4-mini",
    "qwen3",      "gemma3",      "llama3.2",  "qwen2.5",    "mistral",     "llama3",
};

struct CachedStatus {
    AiStatus status;
    // The time handed to the probe, taken before the request went out, so the age counts from the
    // question and not from the answer.
    std::chrono::steady_clock::time_point made;
};

// The cache comes before the backend whenever both are taken.
struct StatusCache {
    std::mutex mutex;
    std::condition_variable probed;
    std::optional<CachedStatus> cached;
    // True from the moment one caller claims the request until EndProbe clears it; read and
    // written under `mutex`.
    bool probing = false;
};

struct BackendSlot {
    std::mutex mutex;
    ModelBackend backend;
};

StatusCache& status_cache() {
    static StatusCache cache;
    return cache;
}

BackendSlot& backend_slot() {
    static BackendSlot slot;
    return slot;
}

// A missing body, broken JSON or another shape gives an empty list, and a malformed entry is
// skipped by itself. The server's order is kept, since choose_model falls back on it.
std::vector<std::string> listed_names(const std::optional<std::string>& body) {
    std::vector<std::string> names;
    if (!body) return names;
    const auto parsed = parse_json(*body);
    if (!parsed || !parsed->is_object()) return names;
    const auto models = parsed->find("models");
    if (models == parsed->end() || !models->is_array()) return names;
    for (const auto& entry : *models) {
        if (!entry.is_object()) continue;
        const auto name = entry.find("name");
        if (name != entry.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

bool fresh(const CachedStatus& entry, std::chrono::steady_clock::time_point now) {
    // Strictly younger: at 599 seconds an entry is reused, at exactly 600 the server is asked
    // again.
    return now - entry.made < AI_STATUS_LIFETIME;
}

// Asks the server; runs with no lock held.
AiStatus ask_server() {
    const std::string address = model_server_address();
    const std::vector<std::string> names =
        listed_names(local_http_request(address, "GET", "/api/tags", "", MODEL_LIST_LIMITS));
    const std::optional<std::string> chosen = choose_model(names);
    {
        std::lock_guard lock(backend_slot().mutex);
        // Also overwritten when nothing was chosen, so a model that has gone from the server's
        // list isn't used further.
        backend_slot().backend = chosen ? ModelBackend(LocalModel{address, *chosen}) : std::nullopt;
    }
    if (chosen) return {.available = true, .reason = std::nullopt, .engine = std::string(ENGINE_LABEL) + *chosen};
    return {.available = false, .reason = std::string(NO_MODEL_REASON), .engine = std::nullopt};
}

}  // namespace

void to_json(OrderedJson& json, const AiStatus& status) {
    json = OrderedJson::object();
    json["available"] = status.available;
    json["reason"] = optional_json(status.reason);
    json["engine"] = optional_json(status.engine);
}

std::optional<std::string> choose_model(std::span<const std::string> listed) {
    std::vector<std::string_view> candidates;
    for (const std::string& name : listed)
        if (name.find("embed") == std::string::npos) candidates.push_back(name);
    // Prefixes form the outer loop, so preference beats the server's order: for "llama3.2:1b",
    // "qwen3:8b" the prefix "llama3.2:3b" fits neither, "qwen3" comes before "llama3.2", and
    // "qwen3:8b" wins.
    for (const std::string_view prefix : PREFERRED_MODELS)
        for (const std::string_view name : candidates)
            if (name.starts_with(prefix)) return std::string(name);
    if (candidates.empty()) return std::nullopt;
    return std::string(candidates.front());
}

AiStatus probe_ai_engine() { return probe_ai_engine_at(std::chrono::steady_clock::now()); }

AiStatus probe_ai_engine_at(std::chrono::steady_clock::time_point now) {
    StatusCache& cache = status_cache();
    std::unique_lock lock(cache.mutex);
    // Callers that arrive while a probe runs wait for its answer rather than
    // asking the server again; the request itself runs unlocked.
    cache.probed.wait(lock, [&] { return !cache.probing; });
    if (cache.cached && fresh(*cache.cached, now)) return cache.cached->status;
    cache.probing = true;
    lock.unlock();

    // Clears the flag on every way out, an exception from the request included; otherwise the
    // waiting callers would block forever. Declared after `lock`, it is destroyed first and can
    // still use it.
    struct EndProbe {
        StatusCache& cache;
        std::unique_lock<std::mutex>& lock;
        ~EndProbe() {
            if (!lock.owns_lock()) lock.lock();
            cache.probing = false;
            cache.probed.notify_all();
        }
    } end{cache, lock};
    AiStatus status = ask_server();
    // Retaken before the store and held until the flag is cleared, so no waiter wakes to the old
    // entry.
    lock.lock();
    cache.cached = CachedStatus{status, now};
    return status;
}

ModelBackend current_backend() {
    (void)probe_ai_engine();
    std::lock_guard lock(backend_slot().mutex);
    return backend_slot().backend;
}

void forget_ai_status() {
    {
        StatusCache& cache = status_cache();
        std::unique_lock lock(cache.mutex);
        // A probe still running would store its status after the reset and undo it.
        cache.probed.wait(lock, [&] { return !cache.probing; });
        cache.cached.reset();
    }
    std::lock_guard lock(backend_slot().mutex);
    backend_slot().backend.reset();
}

}  // namespace vantoli
