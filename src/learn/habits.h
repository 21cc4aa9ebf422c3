// Habits: preference keys the user asked to have handled automatically from
// now on, and never-move keys: preference keys whose files stay where they
// are. The planner reads both in every pass; these are their lists and
// switches. Every function takes the connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"

namespace vantoli {

struct HabitEntry {
    std::string key;
    int64_t approvals = 0;  // approve feedback rows of the key

    bool operator==(const HabitEntry&) const = default;
};

// {"key", "approvals"}, in that order.
void to_json(OrderedJson& json, const HabitEntry& habit);

// The habits oldest first, each with its approvals (0 without any).
Result<std::vector<HabitEntry>> habits(Database& db);

// Switches each key on (keeping the first time of one already on) or off, in
// order, each on its own: the first failure ends the list and the keys
// before it keep their change.
Result<void> set_habits(Database& db, const std::vector<std::string>& keys, bool on);

// Switching a key to never-move also drops its habit; switching it back off
// does not bring the habit back. Same failure rule as set_habits.
Result<void> set_never_keys(Database& db, const std::vector<std::string>& keys, bool on);

}  // namespace vantoli
