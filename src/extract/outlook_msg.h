// Text of an Outlook message file: subject, sender, recipients and the
// plain-text body, one per line.
#pragma once

#include <string>

#include "extract/compound_file.h"

namespace vantoli {

inline constexpr uint64_t MESSAGE_PROPERTY_LIMIT = 131'072;

// The properties that exist, in a fixed order; empty when none do.
std::string message_text(const CompoundFile& message);

}  // namespace vantoli
