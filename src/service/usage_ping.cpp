/*
 * Sends a small daily usage ping, trying the endpoints in turn until one accepts it. A cycle
 * checks the settings and the date of the last ping, builds the body under the database lock, and
 * posts it with the lock released. The date is stored after a 2xx answer, so a round in which
 * every endpoint fails is tried again by a later cycle.
 */
#include "service/usage_ping.h"

#include <sys/utsname.h>

#include "base/text.h"
#include "base/uuid.h"
#include "core/settings.h"
#include "core/settings_rows.h"
#include "service/https_client.h"

namespace vantoli {

std::optional<std::string> load_install_id(Database& db) {
    if (auto stored = get_setting(db, INSTALL_ID_MARKER); stored && stored->has_value()) return **stored;
    std::string id = new_uuid();
    // An id that was not stored is not handed out, as the next call would make a different one for
    // the same installation.
    if (!set_setting_value(db, INSTALL_ID_MARKER, id)) return std::nullopt;
    return id;
}

std::string version_from(std::string_view text) {
    std::string_view last;
    size_t i = 0;
    while (i < text.size()) {
        const auto in_run = [&](size_t at) { return (text[at] >= '0' && text[at] <= '9') || text[at] == '.'; };
        if (!in_run(i)) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && in_run(i)) ++i;
        const std::string_view run = text.substr(start, i - start);
        // "6.1.0-18-amd64" has the runs "6.1.0", "18" and "64"; the last two hold no dot and leave
        // the first standing.
        if (run.find('.') != std::string_view::npos) last = run;
    }
    if (!last.empty()) return std::string(last);
    return std::string(trim_whitespace(text));
}

std::string os_version() {
    utsname names{};
    if (uname(&names) != 0) return {};
    return version_from(to_valid_utf8(names.release));
}

OrderedJson telemetry_ping(std::string_view id, bool first, const ServiceConfig& config, std::string_view os_version) {
    OrderedJson ping = OrderedJson::object();
    ping["id"] = id;
    ping["event"] = first ? "install" : "active";
    ping["version"] = config.version;
    ping["os"] = SERVICE_OS;
    ping["osVersion"] = os_version;
    ping["arch"] = config.arch;
    return ping;
}

void usage_ping_cycle(const ServiceConfig& config, AppState& state, TaskClock& clock) {
    const std::vector<std::string> endpoints = ping_endpoints(config);
    if (endpoints.empty()) return;
    const Settings settings = current_settings(state);
    if (!settings.share_usage || settings.accepted_terms != CURRENT_TERMS_VERSION) return;

    const std::string today = clock.today();
    std::string body;
    {
        auto db = state.lock_db();
        const auto last = get_setting(*db, LAST_PING_MARKER);
        const bool found = last && last->has_value();
        if (found && **last == today) return;
        const auto id = load_install_id(*db);
        if (!id) return;
        // With no stored date the event is "install", and it stays so until an endpoint has
        // accepted a ping and the date is saved.
        body = dump_json(telemetry_ping(*id, !found, config, os_version()));
    }
    for (const std::string& endpoint : endpoints) {
        const auto answer = https_request(
            {.url = endpoint, .post_json = body, .post = true, .timeout_seconds = 15, .ca_file = config.ca_file});
        if (!answer || answer->status < 200 || answer->status > 299) continue;
        // Locked again here because the first lock ended before the network wait.
        auto db = state.lock_db();
        (void)set_setting_value(*db, LAST_PING_MARKER, today);
        return;
    }
}

}  // namespace vantoli
