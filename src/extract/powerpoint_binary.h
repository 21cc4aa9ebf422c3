// Text of a binary PowerPoint document stream: every text atom, at any
// container depth, in stream order.
#pragma once

#include <string>
#include <string_view>

namespace vantoli {

std::string powerpoint_text(std::string_view document);

}  // namespace vantoli
