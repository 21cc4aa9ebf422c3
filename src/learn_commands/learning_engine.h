// What the learning commands set off in the organizing engine (a pass over
// given paths, setting proposals aside, and releasing the held ones) and in
// the local model (reading a rule sentence the grammar refused): the program's
// own parts, which register_learning_commands uses unless a test hands in
// others.
#pragma once

#include "learn_commands/learn_commands.h"

namespace vantoli {

LearningEngine learning_engine();

}  // namespace vantoli
