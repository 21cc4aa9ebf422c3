// Text cut short by a byte limit: whole characters before the cut are kept.
#pragma once

#include <optional>
#include <string_view>

namespace vantoli {

// The bytes as text: all of them when they are valid UTF-8; the part before
// the last character when only that character is cut off at the end (as when
// a read stops at a limit or a damaged member ends early); nothing otherwise.
std::optional<std::string_view> utf8_up_to_cut(std::string_view bytes);

}  // namespace vantoli
