// The suggested companies and people of the Companies view: what the entity
// extractor finds in the stored files that the user does not keep yet, each
// with the folder of the same name the user may already have. Only reads;
// accepting goes through add_company, refusing through dismiss_company.
//
// The stored texts are read in chunks under the database lock and scanned
// without it, and the folder walk runs before the lock is taken, so the
// extraction never keeps other commands or passes waiting for long.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/folder_inventory.h"
#include "entities/company_list.h"
#include "entities/entity_extractor.h"

namespace vantoli {

// The shallowest folder (depth 4 at most, outside code projects) whose name
// has the same name key as `name`; the first in inventory order among equals.
// Without one, the same for each of the name's aliases in turn (a folder the
// user named "Mossgiel" for "Mossgiel Energy").
std::optional<std::string> matching_folder(std::string_view name, std::span<const FolderEntry> folders,
                                           std::span<const std::string> aliases = {});

// At most ten suggestions, ranked, with their matching folders. `own_names`
// are the user's own name keys (user_own_names() in the program).
Result<std::vector<EntitySuggestion>> company_suggestions(AppState& state, const InventorySource& inventory,
                                                          std::span<const std::string> own_names);

// Every suggestion, however many, in the same order and without matching
// folders: a list the user is shown stops at ten, what stands out to be
// adopted without asking does not. The scan of the stored files is kept with
// the connection: the rows added, rewritten or deleted since are taken out of
// it and scanned again, the others are not read (the watcher calls this after
// each of its passes).
Result<std::vector<EntitySuggestion>> all_company_suggestions(AppState& state, const InventorySource& inventory,
                                                              std::span<const std::string> own_names);

// company_suggestions, asynchronous.
void register_company_suggestion_commands(CommandTable& table, InventorySource inventory);

}  // namespace vantoli
