// The learning store: the records kept in the learning tables of the one
// database and the readers through which the organizing pass and the learning
// commands see them. A preference key is "category|vendor" in lower case
// (ending in the bar when there is no vendor) and is compared as exact text,
// like every destination.
//
// Every reader takes the connection whose lock the caller holds, runs one
// statement and reads all of its rows. The first row that cannot be read (a
// NULL or a value of another type) ends the read with that error: no row is
// ever skipped and nothing partial is returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"
#include "core/pass_context.h"

namespace vantoli {

// A destination learned for a key, with how often the user chose it.
struct Preference {
    int64_t id = 0;
    std::string key;
    std::string dest;
    int64_t hits = 0;
    int64_t updated_at = 0;
    // confirmed_destinations holds exactly this key with exactly this dest.
    bool confirmed = false;

    bool operator==(const Preference&) const = default;
};

// {"id", "key", "dest", "hits", "updatedAt", "confirmed"}, in that order.
void to_json(OrderedJson& json, const Preference& preference);
// {"id", "text", "keyword", "dest", "createdAt"}, in that order.
void to_json(OrderedJson& json, const Rule& rule);

// Most hits first; among equal hits the most recently updated first.
Result<std::vector<Preference>> load_preferences(Database& db);
// Oldest rule (lowest id) first.
Result<std::vector<Rule>> load_rules(Database& db);
// Keys in the order they were added.
Result<std::vector<std::string>> load_habits(Database& db);
Result<std::vector<std::string>> load_never_keys(Database& db);
// (key, dest) -> number of approvals not taken back by an undo; a pair
// without one is absent.
Result<KeyDestCounts> load_approval_counts(Database& db);
// (key, dest) -> rejections, single undos and corrections away recorded after
// the pair's learning checkpoint (all of them when it has none).
Result<KeyDestCounts> load_negative_feedback_counts(Database& db);

}  // namespace vantoli
