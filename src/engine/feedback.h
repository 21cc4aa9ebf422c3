// The user's reactions to proposals, as applying, the review commands and
// undo record them for learning. Only the writes these callers need; what
// learning derives from them (preferences, confirmed destinations,
// checkpoints) is learning's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/database.h"

namespace vantoli {

// Feedback kinds. "undo_one" (one action undone by itself) counts against
// its destination; "undo" (part of a whole session) does not.
inline constexpr std::string_view FEEDBACK_APPROVE = "approve";
inline constexpr std::string_view FEEDBACK_CORRECT = "correct";
inline constexpr std::string_view FEEDBACK_CORRECT_AWAY = "correct_away";
inline constexpr std::string_view FEEDBACK_REJECT = "reject";
inline constexpr std::string_view FEEDBACK_UNDO_ONE = "undo_one";
inline constexpr std::string_view FEEDBACK_UNDO = "undo";

// One feedback row stamped now. An approval or correction also makes the
// proposal's source and name the learning example of that key and source.
Result<void> record_feedback(Database& db, const std::optional<std::string>& proposal_id, std::string_view kind,
                             std::string_view key, std::string_view dest);

// One more hit for a learned destination; nothing when there is no such row.
Result<void> bump_preference(Database& db, std::string_view key, std::string_view dest);

}  // namespace vantoli
