// The folders nothing is learned for: the program's own data folder, which
// holds its database and the demo's sandbox. It is no place of the user's
// files (platform/own_data_folder.h): no correction takes a file there, and
// a destination stored earlier that leads there, as written or through a
// link, never becomes a destination, pattern or destination rule offered
// for other files. Any other folder the user picks, hidden ones such as
// ~/.ssh or ~/.config/app included, is the user's answer and is learned
// like any other.
//
// Usage:
//     if (!learnable_destination(dest, home, data_dir())) ... learn nothing of it ...
#pragma once

#include <filesystem>

namespace vantoli {

// Whether `dest` may be learned as where files of a kind go: not inside
// `data_folder`, unless `home` itself lies there (as the demo's sandbox,
// whose passes run with it as their home, does) and `dest` lies inside that
// home; judged by where each leads (lies_in_data_folder).
bool learnable_destination(const std::filesystem::path& dest, const std::filesystem::path& home,
                           const std::filesystem::path& data_folder);

// The same for the current user's home and the program's data folder.
bool learnable_destination(const std::filesystem::path& dest);

}  // namespace vantoli
