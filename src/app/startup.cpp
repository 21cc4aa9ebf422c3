#include "app/startup.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/crash_report.h"
#include "core/log.h"
#include "platform/user_dirs.h"

#ifndef VANTOLI_VERSION
#error "VANTOLI_VERSION must be defined by the build"
#endif

namespace vantoli::app {
namespace fs = std::filesystem;

LaunchOptions parse_launch_options(std::span<const std::string> args) {
    LaunchOptions options;
    // The program path comes first and is never an option.
    for (const std::string& arg : args.subspan(std::min<size_t>(1, args.size()))) {
        if (arg == "--headless") options.headless = true;
        if (arg == "--hidden") options.hidden = true;
    }
    return options;
}

Result<void> create_private_folder(const fs::path& folder) {
    const auto context = [&](Error e) {
        return fail(std::move(e).context(fmt::format("Could not create the data folder {}", folder.native())));
    };
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) return context(Error::from_errno("stat", errno));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return context(Error::from_errno("mkdir", errno));
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return context(Error::from_errno("stat", errno));
    if (!S_ISDIR(st.st_mode)) return context(Error::from_errno("mkdir", ENOTDIR));
    // The log, the crash report and the database describe the user's files;
    // nobody else on the machine should read them.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return context(Error::from_errno("chmod", errno));
    return {};
}

Result<Started> setup(std::span<const std::string> args) {
    const fs::path data_folder = data_dir();
    VTL_TRY(create_private_folder(data_folder));

    log_file_path.set(data_folder / "vantoli.log");
    const std::string version = VANTOLI_VERSION;
    crash_file_path.set(data_folder / "last-crash.txt");
    install_crash_hook(version);
    // The crash hook reaches the windows through the event sink, which the
    // bridge installs once it runs; until then a crash sends no event.
    write_log("started " + format_arg_list(args));

    VTL_TRY(open_store(data_folder));
    return Started{.data_folder = data_folder};
}

Result<void> open_store([[maybe_unused]] const fs::path& data_folder) {
    // FIXME: #2 open vantoli.db with open_database, load the settings with
    // load_settings (closing the connection when that fails) and hand the one
    // AppState to the shell; either failure ends start-up.
    return {};
}

}  // namespace vantoli::app
