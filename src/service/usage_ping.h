// The daily usage ping: while the user has accepted the current terms and
// left usage sharing on, one small JSON object a day tells the maker's
// service that this installation is in use. Also what problem reports share
// with it: the installation id and the system version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/database.h"
#include "service/periodic_task.h"
#include "service/service_config.h"

namespace vantoli {

inline constexpr std::string_view INSTALL_ID_MARKER = "install_id";
inline constexpr std::string_view LAST_PING_MARKER = "last_ping";
inline constexpr std::int64_t PING_PERIOD_SECONDS = 10'800;

// The stored installation id, or a new UUID v4 stored now; nothing when a
// new one cannot be stored. The caller holds the database lock.
std::optional<std::string> load_install_id(Database& db);

// The last run of digits and dots in `text` that holds a dot
// ("6.1.0-18-amd64" gives "6.1.0"); without one, the text trimmed.
std::string version_from(std::string_view text);
// version_from(uname's release); "" when uname fails. Starts no process.
std::string os_version();

// The posted object: id, event, version, os, osVersion, arch, in that order.
OrderedJson telemetry_ping(std::string_view id, bool first, const ServiceConfig& config, std::string_view os_version);

// One cycle: nothing unless usage sharing is on and the current terms are
// accepted and today's ping is still due; then one POST per endpoint until
// one accepts, and `last_ping` set to today.
void usage_ping_cycle(const ServiceConfig& config, AppState& state, TaskClock& clock);

}  // namespace vantoli
