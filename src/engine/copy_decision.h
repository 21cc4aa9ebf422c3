// What becomes of a file found to hold the same bytes as another: set aside
// into the archive's month folder, or left where it is for its first day
// when it arrived in another folder than the copy it repeats, and in any
// case until the moment it was promised. Decided from
// the disk and the clock through Reads only (understand/reads.h), so the
// records a pass keeps know when such an answer turns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/pass_context.h"
#include "core/plan.h"
#include "understand/analysis.h"
#include "understand/reads.h"

namespace vantoli {

// The plan that sets `copy` aside into the archive's month folder because it
// holds the same bytes as `original`.
Plan duplicate_plan(const PassContext& context, const std::filesystem::path& copy,
                    const std::filesystem::path& original, Reads& reads);

// Sets the outcome of `analysis`, a copy of `other`: its set-aside plan, or
// a wait with the moment it ends; a key still in use where it lies
// (understand/ssh_key_use.h) keeps the outcome it has. Where a pass sets copies aside by itself,
// a copy waits until a day after it arrived when it lies in another folder
// than `other`, and never ends a wait before `promised` (the moment the user
// was told for this very file, engine/copy_promises.h), wherever `other` is
// now.
void decide_on_copy(Analysed& analysis, const std::filesystem::path& other, const PassContext& context, Reads& reads,
                    std::optional<int64_t> promised = std::nullopt);

}  // namespace vantoli
