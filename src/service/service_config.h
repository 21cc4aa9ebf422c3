// Where the maker's web service is and how to trust it. The build fixes the
// address (VANTOLI_SERVICE_BASE, a comma-separated list, empty by default)
// and the update-signing key (VANTOLI_UPDATE_KEY); tests build their own
// config pointing at a loopback server and the throwaway CA that signed it.
// An empty address list means nothing is ever sent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

struct ServiceConfig {
    // Base addresses, e.g. "https://service.example"; no trailing slash needed.
    std::vector<std::string> bases;
    // The CA bundle that verifies the server; empty: the system's bundle.
    std::filesystem::path ca_file{};
    // The update-signing key, a minisign public key (its base64 line, or
    // the whole key file's text, or that text in base64).
    std::string update_key{};
    // The running version and the architecture named in requests.
    std::string version{};
    std::string arch{};
    // The longest an update package's download may take in all; tests
    // shorten it.
    long download_seconds = 30 * 60;
};

// The values this program was built with.
const ServiceConfig& built_in_service();

// Splits a comma-separated list, trims each piece, drops empty ones.
std::vector<std::string> split_address_list(std::string_view list);

// The usage endpoints: each base followed by "/api/v1/ping".
std::vector<std::string> ping_endpoints(const ServiceConfig& config);
// The report address for a usage endpoint: every trailing "/ping" removed,
// then "/report".
std::string report_address(std::string_view ping_endpoint);
// The release document's address on the first base, or "" with no base.
std::string update_address(const ServiceConfig& config);

inline constexpr std::string_view SERVICE_OS = "linux";

}  // namespace vantoli
