#include "learn_commands/learning_engine.h"

#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/undo.h"
#include "model/rule_reading.h"

namespace vantoli {

LearningEngine learning_engine() {
    return {
        .organize_paths = [](AppState& state, const Settings& settings, const std::filesystem::path& home,
                             const std::vector<std::filesystem::path>& paths, bool allow_apply) -> Result<OrderedJson> {
            // The list is handed over even when empty: an empty list
            // walks nothing, never the watched folders. The user's choice
            // for the folder reaches what the program filed in it too.
            const PassStats stats =
                VTL_TRY(organize_pass(state, settings, home, paths, allow_apply ? AutoApply::Allowed : AutoApply::Never,
                                      PassThreads::PerCore, {}, OwnFilings::PlanAgain));
            return OrderedJson(stats);
        },
        .ignore_proposals = ignore_proposals,
        .release_held_proposals = release_held_proposals,
        .read_rule_with_model = read_rule_with_model};
}

}  // namespace vantoli
