#include "platform/file_manager_menu.h"

#include <system_error>

#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// data_dir() is the data home joined with the program's own folder name.
fs::path data_home() { return data_dir().parent_path(); }

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

fs::path nautilus_script_path() { return data_home() / "nautilus" / "scripts" / "Organize with Vantoli"; }

fs::path kde_service_menu_path() { return data_home() / "kio" / "servicemenus" / "com.vantoli.app.desktop"; }

bool file_manager_menu_registered() {
    return entry_exists(nautilus_script_path()) || entry_exists(kde_service_menu_path());
}

}  // namespace vantoli
