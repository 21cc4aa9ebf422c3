#include "demo/demo_paths.h"

#include "platform/user_dirs.h"

namespace vantoli {

DemoPaths demo_paths() {
    const std::filesystem::path data = data_dir();
    return {data / "demo-sandbox", data / "demo.db"};
}

Settings demo_settings(const Settings& settings, const std::filesystem::path& root) {
    Settings demo = settings;
    demo.watched = {root / "Downloads", root / "Desktop"};
    demo.protected_paths.clear();
    demo.archive_dir = root / "Documents/Vantoli Archive";
    demo.stability_secs = 0;
    // The seed wrote every folder a moment ago: how long each has been left
    // alone is the story its last writes tell, which the quiet time does not
    // take from a folder's contents.
    demo.folder_quiet_days = 0;
    demo.paused = false;
    return demo;
}

}  // namespace vantoli
