// Sessions and the action history: the writers that open a session and
// record one change in it, and the reader of a session's actions.
//
// Usage:
//     const std::string session = VTL_TRY(create_session(db, SESSION_REVIEW, "Approved"));
//     VTL_TRY(record_action(db, ActionToRecord{.session_id = session, .kind = std::string(ACTION_MOVE), ...}));
//     const auto actions = VTL_TRY(load_session_actions(db, session));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/action.h"
#include "core/database.h"

namespace vantoli {

// What every query that reads actions selects, and from where; rows are read
// with read_action_row.
inline constexpr std::string_view ACTION_COLUMNS =
    "a.id, a.session_id, a.proposal_id, a.kind, a.src, a.dst, a.category, a.at, a.reverted_at, p.reasons, "
    "p.confidence, a.note";
inline constexpr std::string_view ACTION_SOURCE = "actions a LEFT JOIN proposals p ON p.id = a.proposal_id";

// A new session started now; answers its id.
Result<std::string> create_session(Database& db, std::string_view kind, std::string_view label);

// Writes one action, stamped now; answers the row's id.
Result<int64_t> record_action(Database& db, const ActionToRecord& action);

// Reads the current row of a statement that selected ACTION_COLUMNS. Reasons
// that are missing or do not parse read as none.
Result<Action> read_action_row(const Statement& row);

// The session's actions in the order they were recorded; an unknown session
// has none.
Result<std::vector<Action>> load_session_actions(Database& db, std::string_view session_id);

// The folders as stored in created_dirs: a compact JSON array of path texts.
std::string created_dirs_json(const std::vector<std::filesystem::path>& folders);

}  // namespace vantoli
