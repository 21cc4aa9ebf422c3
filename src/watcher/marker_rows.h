// The watcher's marker rows of table `settings`: Unix times and counters kept
// as decimal text. The caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// A whole decimal number, optionally signed; nothing for any other text.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// The row read as a whole number; 0 when missing, unreadable or not a number.
std::int64_t get_setting_i64(Database& db, std::string_view key);

// Removes the row; no row is no failure.
Result<void> delete_setting(Database& db, std::string_view key);

}  // namespace vantoli
