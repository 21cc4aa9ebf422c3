// What the user consents to and takes back: approval counts per key, the
// confirmation that lets files of a key move to one learned destination
// without asking, forgetting one learned destination or everything learned,
// and the names that are no company.
//
// Every function takes the connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

inline constexpr std::string_view CONFIRM_NOT_A_FOLDER = "Choose an existing destination folder.";
inline constexpr std::string_view CONFIRM_TOO_FEW_FILES =
    "Review at least three different files for this destination first.";

// Preference key -> approvals of files of that key, whatever their destination,
// leaving out those an undo took back.
Result<std::unordered_map<std::string, int64_t>> load_approvals_by_key(Database& db);

// Confirms `dest` for automatic moves of `key`. Refused unless `dest` is an
// existing folder outside the data folder (data_folder_refusal,
// platform/own_data_folder.h, answers its refusal) and is, byte for
// byte, one of the key's four leading destinations with at least three
// different files. In one transaction it
// makes `dest` the key's one confirmed destination, lifts the preference to
// at least three hits, and moves the pair's checkpoint to the newest
// feedback, so that only reactions after this moment hold it back again.
Result<void> confirm_destination(Database& db, std::string_view key, std::string_view dest);

// Forgets one learned destination, and the key's confirmation when it is
// for that same destination. An unknown id changes nothing.
Result<void> delete_preference(Database& db, int64_t id);

// Forgets everything learned from reactions (examples, checkpoints,
// confirmations, preferences, feedback, habits, never-move keys, dismissed
// patterns); rules, folder choices and companies stay. Stops at the first
// failing table, keeping the ones already emptied.
Result<void> reset_learning(Database& db);

}  // namespace vantoli
