// Typed reads of one column of a result row for the stores' readers: a value
// of another type (NULL included) is an error naming the column, so a reader
// can fail on the first row it cannot read instead of taking a default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// Text as stored, byte for byte. Paths are stored as their bytes and a Linux
// file name need not be UTF-8, so the bytes are not checked here; whoever
// shows them to the user replaces what is not UTF-8.
Result<std::string> text_column(const Statement& row, int index, std::string_view name);
Result<int64_t> integer_column(const Statement& row, int index, std::string_view name);

}  // namespace vantoli
