// What happens to a folder that a pass offers as a whole: it moves, with
// everything in it, next to the user's projects, into a company's folder,
// into the place its kind of contents belongs, or it stays where it is with
// one reason. Nothing inside a folder is ever rearranged.
#pragma once

#include "core/pass_context.h"
#include "core/plan.h"
#include "understand/file_facts.h"
#include "understand/folder_stats.h"
#include "understand/reads.h"

namespace vantoli {

// The folder's plan or why it stays. Reads `path` and `name` of the facts
// and what the walk found; reads the disk (stack markers, the git status,
// the shell history, the destination's copy of the folder) and the clock
// through `reads`, and nothing of the database: everything learned comes
// through the context. Never fails: what cannot be read counts as absent.
// A folder whose walk was cut short (FolderStats::cut_short) is at most
// offered: its plan asks first and no reason gives a count of the part walked
// as the folder's.
PlanOutcome understand_folder(const FileFacts& facts, const FolderStats& stats, const PassContext& context,
                              Reads& reads);

// How long nothing in a folder must have changed (FolderStats::last_change)
// before the folder is moved.
int64_t folder_quiet_seconds(const Settings& settings);

}  // namespace vantoli
