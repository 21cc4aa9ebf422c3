/*
 * Answers by negating a single path test, lies_in_data_folder, and the one-argument form fills in
 * the current home and data folder for it.
 */
#include "learn/learnable.h"

#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"

namespace vantoli {

namespace fs = std::filesystem;

bool learnable_destination(const fs::path& dest, const fs::path& home, const fs::path& data_folder) {
    return !lies_in_data_folder(dest, home, data_folder);
}

bool learnable_destination(const fs::path& dest) { return learnable_destination(dest, home_dir(), data_dir()); }

}  // namespace vantoli
