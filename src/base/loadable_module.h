// Shared objects the program loads on demand from beside its own executable
// (the desktop shell, the repository and photo readers), so that a run which
// never needs them maps none of their libraries.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vantoli {

// `name` in the folder of the running executable.
std::filesystem::path beside_executable(std::string_view name);

// Loads `file` for good (RTLD_NOW: a missing symbol fails here, not at its
// first call) and answers the address of `symbol` in it, null when it has
// none. Errors read "Could not load {what}{file}: {why}".
Result<void*> load_module_symbol(const std::filesystem::path& file, const char* symbol, std::string_view what);

// The error of a module that loaded but is not the one this build expects.
Error module_refused(const std::filesystem::path& file, std::string_view what, std::string_view why);

}  // namespace vantoli
