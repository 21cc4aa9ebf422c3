// The folders nothing is learned for. The program's own data folder holds
// its database and the demo's sandbox, and the hidden folders of the home
// folder (~/.ssh, ~/.gnupg, ~/.config, ...) hold what the user's tools need:
// neither is where the user keeps files. A file the user puts into one
// (a correction, a move approved after it) goes there, but that choice never
// becomes a destination, pattern or destination rule offered for other
// files.
//
// Usage:
//     if (!learnable_destination(dest, home, data_dir())) ... learn nothing of it ...
#pragma once

#include <filesystem>

namespace vantoli {

// Whether `dest` may be learned as where files of a kind go: not inside a
// hidden folder of `home` nor inside `data_folder` (unless `home` itself
// lies there, as the demo's sandbox does). Compared lexically.
bool learnable_destination(const std::filesystem::path& dest, const std::filesystem::path& home,
                           const std::filesystem::path& data_folder);

// The same for the current user's home and the program's data folder.
bool learnable_destination(const std::filesystem::path& dest);

}  // namespace vantoli
