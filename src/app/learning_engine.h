// What the learning commands set off in the organizing engine (a pass over
// given paths, setting proposals aside, and releasing the held ones) and in
// the local model (reading a rule sentence the grammar refused).
#pragma once

#include "learn/learn_commands.h"

namespace vantoli::app {

LearningEngine learning_engine();

}  // namespace vantoli::app
