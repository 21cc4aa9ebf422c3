// The user's answer about one business name: `set_business` records that a
// name is, or is not, one of the user's own businesses, or forgets the answer
// so that detection from the stored invoices decides again.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/database.h"

namespace vantoli {

// Stores the answer for the name key of `name` (not trimmed first; names that
// differ only in case or punctuation share one answer). true or false writes
// the row, keeping the creation time of an earlier answer; none deletes it
// (deleting a key without a row succeeds). The caller holds the lock.
Result<void> set_business(Database& db, std::string_view name, std::optional<bool> own);

// `set_business` {name, own?: boolean or null}: asynchronous, answers null
// and emits "vantoli://updated" on success. A name that is none
// (no_name_refusal, entities/company_list.h), or neither a company of the
// list nor one answered before, is refused, nothing written.
void register_business_commands(CommandTable& table);

}  // namespace vantoli
