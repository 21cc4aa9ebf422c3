// The passes that follow a full watcher pass, each on a thread of its own and
// at most one of each kind at a time: the local-model hints pass and the
// dated-documents pass. Each kind has its running flag, set when its thread
// starts and cleared when it ends.
#pragma once

#include <atomic>
#include <memory>

#include "core/app_state.h"
#include "core/database_keeper.h"

namespace vantoli {

enum class FollowUp { Hints, DatedDocs };

// The flag of one kind (process-wide, starts false).
std::atomic<bool>& follow_up_running(FollowUp kind);

// Starts the follow-up on a thread unless one of its kind still runs;
// answers whether it started one. The thread keeps `cycle` (the cycle of work
// that started it) until its work and the store's after-work step are done.
bool start_follow_up(FollowUp kind, std::shared_ptr<AppState> state, std::shared_ptr<WorkCycle> cycle = nullptr);

// Waits for the follow-up threads that are still running (at quit).
void join_follow_ups();

// The bodies, run on the follow-up's thread; the flag is cleared after each
// returns, whatever happened.
// Refreshes the model's organize hints and organizes the files whose hints
// changed, with their notices and the "vantoli://updated" event.
void organize_pass_with_hints(std::shared_ptr<AppState> state);
// Reads documents for dates with what is left of the recognition budget.
void scan_dated_docs(std::shared_ptr<AppState> state);

}  // namespace vantoli
