// Why a proposal that is sure enough to apply on its own should still wait
// for the user: this destination was turned down before, the learned
// destination was never confirmed, or another document refers to the file
// where it is now.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "core/proposal.h"
#include "engine/proposals.h"

namespace vantoli {

// Negative feedback since the learning checkpoint that holds a destination back.
inline constexpr int64_t HOLDING_NEGATIVE_FEEDBACK = 2;

enum class ReferenceCheck { Search, Skip };

// The reasons, in a fixed order, that keep the proposal for review; none
// means nothing holds it back. With ReferenceCheck::Skip (privacy mode) no
// stored document text is searched.
Result<std::vector<std::string>> review_reasons(Database& db, const Proposal& proposal, ReferenceCheck references);

// The same, with references looked up in an index that a pass keeps current.
Result<std::vector<std::string>> review_reasons(Database& db, const Proposal& proposal, ReferenceCheck references,
                                                ReferenceIndex& index);

}  // namespace vantoli
