// The learning commands of the front end: folder choices and suggestions,
// preferences and approval counts, confirming, forgetting and resetting what
// was learned, rules, habits, patterns and never-move keys.
//
// The commands sit above the organizing engine and the local model, which
// they set off (a pass, setting proposals aside, releasing them, reading a
// rule sentence); learning itself stays below the engine. They reach those
// parts through a LearningEngine, the program's own (learning_engine.h)
// unless a test hands in another. A command whose engine part is missing
// answers ENGINE_PART_MISSING; without the model's reading add_rule answers
// the grammar's refusal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/folder_inventory.h"
#include "core/settings.h"
#include "learn/rule_sentence.h"

namespace vantoli {

inline constexpr std::string_view ENGINE_PART_MISSING = "Organizing isn't available in this build of Vantoli.";

struct LearningEngine {
    // An organizing pass over exactly `paths` (an empty list looks at
    // nothing) on the state's store, taking the database lock only to read
    // and to record, applying what it may when `allow_apply` is true;
    // answers the pass statistics as JSON. Called with no lock held.
    std::function<Result<OrderedJson>(AppState& state, const Settings& settings, const std::filesystem::path& home,
                                      const std::vector<std::filesystem::path>& paths, bool allow_apply)>
        organize_paths{};
    // Sets the proposals aside, each with a "reject" reaction; unknown ids
    // are passed over.
    std::function<Result<void>(Database& db, const std::vector<std::string>& ids)> ignore_proposals{};
    // Releases every ignored or undone proposal; answers how many.
    std::function<Result<uint64_t>(Database& db)> release_held_proposals{};
    // Reads a sentence the grammar refused with the local model, when the
    // settings allow it and a model is there: the keyword and the
    // destination inside `home`, or none. Called with no lock held; it may
    // take the database lock, never across the model's answer.
    std::function<std::optional<ParsedRule>(AppState& state, const Settings& settings, std::string_view sentence,
                                            const FolderInventory& inventory, const std::filesystem::path& home)>
        read_rule_with_model{};
};

// Registers the eighteen learning commands, all asynchronous, over the
// program's engine and model.
void register_learning_commands(CommandTable& table);
// The same over `engine` (tests).
void register_learning_commands(CommandTable& table, LearningEngine engine);

}  // namespace vantoli
