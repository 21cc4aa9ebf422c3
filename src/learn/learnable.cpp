#include "learn/learnable.h"

#include "base/paths.h"
#include "platform/user_dirs.h"

namespace vantoli {

namespace fs = std::filesystem;

bool learnable_destination(const fs::path& dest, const fs::path& home, const fs::path& data_folder) {
    if (data_folder.empty()) return true;
    const fs::path place = dest.lexically_normal();
    const fs::path data = data_folder.lexically_normal();
    if (!is_inside(data, place)) return true;
    const fs::path own_home = home.lexically_normal();
    return !own_home.empty() && is_inside(data, own_home) && is_inside(own_home, place);
}

bool learnable_destination(const fs::path& dest) { return learnable_destination(dest, home_dir(), data_dir()); }

}  // namespace vantoli
