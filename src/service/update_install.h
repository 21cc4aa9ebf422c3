// Putting a verified update package in place: the package is a zip of the
// whole installation (the executable, the desktop module, the workers…) at
// its root, so every file moves to the new version together.
//
// Usage, once the package's signature has verified:
//     VTL_TRY(install_package(package, running_executable_path));
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "service/install_record.h"

namespace vantoli {

// The package entry that becomes the running executable.
inline constexpr std::string_view PACKAGE_EXECUTABLE = "vantoli";

// Replaces the installation around `executable` with the files in `package`.
// Refused, before anything is written, when an entry is absolute, holds "..",
// is a link or special file, is not a plain name at most one folder deep, is
// listed twice, or would land on a folder or link; and when the package has
// no executable `vantoli` (which goes to `executable`, the others beside it).
// An install record (service/install_record.h) names every file first; then
// every entry is written to a temporary name in its target's folder and
// synced; only then is each renamed into place, the executable last, the
// file it replaces kept under a second name until all are in place. Modes
// are 0755 for entries marked executable, else 0644. On any failure the
// installation is put back as it was; a kill part way is settled by the next
// start (repair_interrupted_install) or the next install. Files of the
// installation that the package does not hold are left alone.
//
// `checkpoint`, when given, is asked before each step (tests use it to break
// an install off, or to end the process there).
Result<void> install_package(std::string_view package, const std::filesystem::path& executable,
                             const InstallCheckpoint& checkpoint = {});

}  // namespace vantoli
