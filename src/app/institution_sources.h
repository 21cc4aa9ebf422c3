// Hands the folder watcher's institutions step what it needs of the
// companies code: the extractor's suggestions, where company folders go, and
// the gathering of a company's files.
#pragma once

namespace vantoli::app {

void install_institution_sources();

}  // namespace vantoli::app
