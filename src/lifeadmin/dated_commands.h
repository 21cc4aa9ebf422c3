// The dated-document commands of the "Bills & renewals" view: the full list
// (dismissed and paid ones included), dismiss and restore, and finding a
// moved document again by search or by the user's choice.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "lifeadmin/deadlines.h"

namespace vantoli {

// Every row whose date is a real day, after the files written since the last
// reading were read for dates (reconcile_written_files): today's and later
// ones first, soonest first, then past ones, most recent first.
Result<std::vector<Deadline>> dated_documents(AppState& state);
// Sets or clears `dismissed` of one row; an unknown id changes nothing.
Result<void> set_date_dismissed(AppState& state, std::int64_t id, bool dismissed);

// dated_documents, dismiss_date {id}, restore_date {id}, locate_date {id},
// relink_date {id, path}, all asynchronous.
void register_dated_commands(CommandTable& table);

}  // namespace vantoli
