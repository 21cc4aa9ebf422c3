#include "learn/learnable.h"

#include "base/paths.h"
#include "platform/user_dirs.h"

namespace vantoli {

namespace fs = std::filesystem;

bool learnable_destination(const fs::path& dest, const fs::path& home, const fs::path& data_folder) {
    const fs::path place = dest.lexically_normal();
    if (!data_folder.empty() && is_inside(data_folder, place) && !is_inside(data_folder, home)) return false;
    const auto below_home = parts_inside(home.lexically_normal(), place);
    if (!below_home) return true;
    for (const std::string& name : *below_home)
        if (name.size() > 1 && name.front() == '.' && name != "..") return false;
    return true;
}

bool learnable_destination(const fs::path& dest) { return learnable_destination(dest, home_dir(), data_dir()); }

}  // namespace vantoli
