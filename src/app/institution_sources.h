// Hands the folder watcher's institutions step what it needs of the
// companies code: the extractor's suggestions, where company folders go, and
// the gathering of a company's files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "entities/entity_extractor.h"

namespace vantoli::app {

// `own_names` gives the user's own name keys (the account's, by default).
void install_institution_sources(std::function<std::vector<std::string>()> own_names = user_own_names);

}  // namespace vantoli::app
