// Putting a verified update package in place: the package is a zip of the
// whole installation (the executable, the desktop module, the workers…) at
// its root, so every file moves to the new version together.
//
// Usage, once the package's signature has verified:
//     VTL_TRY(install_package(package, running_executable_path));
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace vantoli {

// The package entry that becomes the running executable.
inline constexpr std::string_view PACKAGE_EXECUTABLE = "vantoli";

// Replaces the installation around `executable` with the files in `package`.
// Refused, before anything is written, when an entry is absolute, holds "..",
// is a link or special file, is not a plain name at most one folder deep, is
// listed twice, or would land on a folder or link; and when the package has
// no executable `vantoli` (which goes to `executable`, the others beside it).
// Every entry is written to a temporary name in its target's folder and
// synced; only then is each renamed into place, the executable last. Modes
// are 0755 for entries marked executable, else 0644. On any failure the
// temporaries are removed and the installation is as it was. Files of the
// installation that the package does not hold are left alone.
//
// `before_placing`, when given, is asked before each rename with the target
// about to be replaced; an error stops the install there (tests use it to
// break an install half-way).
using BeforePlacing = std::function<Result<void>(const std::filesystem::path& target)>;
Result<void> install_package(std::string_view package, const std::filesystem::path& executable,
                             const BeforePlacing& before_placing = {});

}  // namespace vantoli
