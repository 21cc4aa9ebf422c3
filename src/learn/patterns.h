// Where the files of one preference key went, and the offers built on it:
// a destination to which the user already sent at least three different
// files of a key, not yet automated, becomes a pattern the Home view offers
// to confirm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"

namespace vantoli {

// Different files a destination needs before it is offered, or confirmed.
inline constexpr int64_t PATTERN_MIN_FILES = 3;

// One destination of a key: how many different source files were filed
// there and up to three of their names.
struct DestinationExample {
    std::string dest;
    int64_t files = 0;
    std::vector<std::string> examples;

    bool operator==(const DestinationExample&) const = default;
};

struct Pattern {
    std::string key;
    std::string dest;
    int64_t approvals = 0;  // different files, not approve rows
    std::vector<std::string> examples;

    bool operator==(const Pattern&) const = default;
};

// {"key", "dest", "approvals", "examples"}, in that order.
void to_json(OrderedJson& json, const Pattern& pattern);

// At most the four destinations of the key with the most files (equal
// counts in byte order of the destination), each with its first three file
// names in name order. The caller holds the database lock.
Result<std::vector<DestinationExample>> load_destination_examples(Database& db, std::string_view key);

// The three best offers: keys that are neither habits nor never-move keys
// and have no confirmed destination, destinations with enough files that
// were not set aside, may be learned (learn/learnable.h) and still exist as
// folders; most files first, then by key. Reads the disk under the caller's database lock.
Result<std::vector<Pattern>> patterns(Database& db);

inline constexpr std::string_view PATTERN_UNKNOWN =
    "Vantoli doesn't suggest that pattern, so there's nothing to dismiss.";

// Sets the pair aside for good (until the learning is reset); a pair set
// aside before is accepted as well, without a write. A destination that is
// none of the key's (load_destination_examples) is no pattern: refused with
// PATTERN_UNKNOWN, nothing written.
Result<void> dismiss_pattern(Database& db, std::string_view key, std::string_view dest);

}  // namespace vantoli
