// What the user taught about a statement or payslip while no company named its
// sender yet. Such a choice is stored under a key without a sender
// ("statement|"), which the planner applies only to statements whose sender
// it does not find either: it could have been any bank's. Once a company
// names the sender of the documents that taught it, the choice counts for
// that sender's documents too.
//
// Usage (building a pass's context, the companies loaded first):
//     VTL_TRY(add_learning_by_sender(db, context.companies, context.learned));
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/company.h"
#include "core/database.h"
#include "core/pass_context.h"

namespace vantoli {

using LearnedByKey = std::unordered_map<std::string, std::vector<LearnedDestination>>;

// For each destination learned under the sender-less key of statements or of
// payslips, the same destination under the key of each sender that its
// example documents name (payment_list_sender over their stored names, texts
// and vendors), with the number of those documents as hits (at most the
// destination's own), unless that key already holds it. A key's list stays
// ordered by hits, most first. Reads the learning examples and the stored
// files; the caller holds the database lock.
Result<void> add_learning_by_sender(Database& db, std::span<const Company> companies, LearnedByKey& learned);

}  // namespace vantoli
