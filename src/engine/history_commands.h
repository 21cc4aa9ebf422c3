// The history view's two read-only commands: `list_sessions` (recent
// batches of changes with their counts) and `session_actions` (the changes
// of one batch). Each locks the database for its one query and emits nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/database.h"

namespace vantoli {

// How many sessions `list_sessions` lists when the front end names no limit.
inline constexpr int64_t DEFAULT_SESSION_LIMIT = 100;

// A session as the history lists it, with counts over its actions.
struct ListedSession {
    std::string id;
    std::string kind;
    std::string label;
    int64_t started_at = 0;
    int64_t action_count = 0;
    int64_t reverted_count = 0;  // actions undone
    int64_t bytes = 0;           // over every action, undone ones included
    // Of a session partly undone, the actions still standing because a later
    // change took their items on from where they were put (moved_on_since):
    // why its undo left them. 0 for any other session.
    int64_t moved_on_count = 0;

    bool operator==(const ListedSession&) const = default;
};

// id, kind, label, startedAt, actionCount, revertedCount, bytes, movedOnCount,
// in that order.
void to_json(OrderedJson& json, const ListedSession& session);

// How many actions of the sessions are not undone yet.
uint64_t standing_actions(const std::vector<ListedSession>& sessions);

// The sessions that hold at least one action, newest first (by start time,
// then the one stored later). A negative limit sets no bound.
Result<std::vector<ListedSession>> load_sessions(Database& db, int64_t limit);

// `list_sessions` {limit?} and `session_actions` {id}, both asynchronous.
void register_history_commands(CommandTable& table);

}  // namespace vantoli
