// The local model's command for the front end: `ai_status`, whether a model
// can be used and which one (Preferences shows it beside the useAi switch).
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli {

// Registers `ai_status` (asynchronous, no arguments): the AiStatus object.
void register_model_commands(CommandTable& table);

}  // namespace vantoli
