// libgit2 and Exiv2 on first use: a headless start maps neither (nor the
// Kerberos, TLS and SSH libraries libgit2 brings); the first repository
// state or photo metadata a pass asks for loads vantoli-inspect.so, which
// links them, from beside the running executable.
//
//   if (const InspectEntry* entry = inspect_module()) changed = entry->repository_changed(...) != 0;
//   else changed = true;   // the answer a failing library call gives
//
// Tests and benchmarks run the code inside their own executables; the build
// puts a link to the module beside those as well.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "understand/inspect_module.h"

namespace vantoli {

// The module's table, loaded on the first call from whichever thread makes
// it (the others wait for it); nullptr when it can't be loaded, which is
// logged once. The module stays loaded to the end of the process.
const InspectEntry* inspect_module();

// Where inspect_module() looks: beside /proc/self/exe.
std::filesystem::path inspect_module_path();

// Loads the module at `file`. An error names the file and says why (missing,
// not loadable, not this build's).
Result<const InspectEntry*> load_inspect_module(const std::filesystem::path& file);

}  // namespace vantoli
