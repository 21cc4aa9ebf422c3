// JSON helpers. Answers keep the order in which keys are written
// (OrderedJson); readers of user-edited records can refuse duplicate keys.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantoli {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

enum class DuplicateKeys { Allow, Refuse };

// Parses one JSON document; only whitespace may follow it. With
// DuplicateKeys::Refuse an object holding the same key twice is an error.
Result<OrderedJson> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Allow);

// Compact text with no whitespace between tokens; invalid UTF-8 is replaced.
std::string dump_json(const OrderedJson& value);

// The value, or null when there is none.
template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// A short description of the JSON type of a value, for error texts ("a string").
std::string json_type_text(const OrderedJson& value);

}  // namespace vantoli
