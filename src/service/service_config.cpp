/*
 * Builds the service's addresses from a configuration. split_address_list leaves trailing slashes
 * on the bases; ping_endpoints and update_address strip them when they join a path. report_address
 * starts from a finished ping endpoint instead of the configuration. With no bases, ping_endpoints
 * gives an empty list and update_address an empty string.
 */
#include "service/service_config.h"

#include <fmt/format.h>

#include "base/text.h"

#ifndef VANTOLI_SERVICE_BASE
#error "VANTOLI_SERVICE_BASE must be defined by the build"
#endif
#ifndef VANTOLI_UPDATE_KEY
#error "VANTOLI_UPDATE_KEY must be defined by the build"
#endif
#ifndef VANTOLI_VERSION
#error "VANTOLI_VERSION must be defined by the build"
#endif
#ifndef VANTOLI_ARCH
#error "VANTOLI_ARCH must be defined by the build"
#endif

namespace vantoli {
namespace {

// The result is a view into `text`, so the string behind it must outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

const ServiceConfig& built_in_service() {
    // Built once on first use, which C++ makes thread-safe, and kept until exit, so the returned
    // reference stays valid.
    static const ServiceConfig config{.bases = split_address_list(VANTOLI_SERVICE_BASE),
                                      .ca_file = {},
                                      .update_key = VANTOLI_UPDATE_KEY,
                                      .version = VANTOLI_VERSION,
                                      .arch = VANTOLI_ARCH};
    return config;
}

std::vector<std::string> split_address_list(std::string_view list) {
    std::vector<std::string> pieces;
    while (true) {
        const size_t comma = list.find(',');
        // Without a comma, substr(0, npos) takes the whole rest, so the last piece is handled
        // before the loop ends: "a, ,b" gives "a" and "b".
        const std::string_view piece = trim_whitespace(list.substr(0, comma));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return pieces;
}

std::vector<std::string> ping_endpoints(const ServiceConfig& config) {
    std::vector<std::string> endpoints;
    for (const std::string& base : config.bases)
        endpoints.push_back(fmt::format("{}/api/v1/ping", without_trailing_slashes(base)));
    return endpoints;
}

std::string report_address(std::string_view ping_endpoint) {
    while (ping_endpoint.ends_with("/ping")) ping_endpoint.remove_suffix(5);
    // An endpoint ending in "/api/v1/ping" now ends in "/api/v1/report"; one without "/ping" just
    // gets "/report" added.
    return fmt::format("{}/report", ping_endpoint);
}

std::string update_address(const ServiceConfig& config) {
    if (config.bases.empty()) return {};
    return fmt::format("{}/api/v1/update/{}/{}/{}", without_trailing_slashes(config.bases.front()), SERVICE_OS,
                       config.arch, config.version);
}

}  // namespace vantoli
