#pragma once

#include <string>

namespace vantoli {

// A random (version 4) UUID as hyphenated lower-case text.
std::string new_uuid();

}  // namespace vantoli
