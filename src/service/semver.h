// Version precedence for updates: SemVer 2.0.0 (major, minor, patch as
// numbers; a pre-release ranks below its release; pre-release identifiers
// one by one, numeric below alphanumeric), and, when all that is equal, build
// metadata compared the same way, so a version that differs only there can
// still count as newer. Only a strictly newer version is an update.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
};

// Strict form: no "v" prefix, no leading zeros in numbers, identifiers of
// [0-9A-Za-z-]; nothing when the text is not a version.
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& a, const Version& b);

// True when `announced` parses and ranks above `running`.
bool is_newer_version(std::string_view announced, std::string_view running);

}  // namespace vantoli
