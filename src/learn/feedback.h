// The user's reactions to proposals, recorded for learning by applying, the
// review commands and undo: one feedback row per reaction, and for approvals
// and corrections the file as an example of where files of its key go.
// Passes read them back through the readers of store.h.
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

// The condition on a `feedback` row named `f` under which it counts as an
// approval: one whose move the user has not put back since (an undo of the
// same proposal, alone or with its session, takes the approval back).
inline constexpr std::string_view STANDING_APPROVAL =
    "f.kind = 'approve' AND NOT EXISTS (SELECT 1 FROM feedback u WHERE u.proposal_id = f.proposal_id AND u.kind "
    "IN ('undo', 'undo_one') AND u.id > f.id)";

// One feedback row stamped now. An approval or correction also makes the
// proposal's source and name the learning example of that key and source.
// An undo takes back what the proposal's move taught: its file is no longer
// an example of that destination, and the hit its approval gave the learned
// destination goes again (never the last one, which a correction or a
// confirmation made).
Result<void> record_feedback(Database& db, const std::optional<std::string>& proposal_id, std::string_view kind,
                             std::string_view key, std::string_view dest);

// One more hit for a learned destination; nothing when there is no such row.
Result<void> bump_preference(Database& db, std::string_view key, std::string_view dest);

}  // namespace vantoli
