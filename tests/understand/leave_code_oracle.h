// The code a leave reason must carry, read from the beginning of its words:
// the rule the waiting list and the model's hints used before reasons carried
// codes, kept as the tests' oracle so every producer is checked against it.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"
#include "core/plan.h"

namespace vantoli::testing {

inline LeaveCode leave_code_from_words(std::string_view text) {
    const std::string lower = to_lower(text);
    const std::string_view words = lower;
    if (words.starts_with("same as the copy in")) return LeaveCode::Duplicate;
    if (words.starts_with("just downloaded — an installer")) return LeaveCode::Installer;
    if (words.starts_with("came back after vantoli moved it")) return LeaveCode::CameBack;
    if (words.starts_with("not enough signals") || words.starts_with("low confidence")) return LeaveCode::Unsure;
    if (words.starts_with("you asked vantoli never to move")) return LeaveCode::Never;
    return LeaveCode::Other;
}

}  // namespace vantoli::testing
