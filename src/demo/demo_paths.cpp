#include "demo/demo_paths.h"

#include "platform/user_dirs.h"

namespace vantoli {

DemoPaths demo_paths() {
    std::filesystem::path root = data_dir() / "demo-sandbox";
    std::filesystem::path database = root / "demo.db";
    return {std::move(root), std::move(database)};
}

}  // namespace vantoli
