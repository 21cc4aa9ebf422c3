#include "app/startup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "core/crash_report.h"
#include "core/database.h"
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

Result<Started> setup(std::span<const std::string> args) {
    const fs::path data_folder = data_dir();
    // The log, the crash report and the database describe the user's files;
    // nobody else on the machine should read them.
    VTL_TRY(with_context(create_private_folder(data_folder),
                         fmt::format("Could not create the data folder {}", data_folder.native())));

    log_file_path.set(data_folder / "vantoli.log");
    const std::string version = VANTOLI_VERSION;
    crash_file_path.set(data_folder / "last-crash.txt");
    install_crash_hook(version);
    // The crash hook reaches the windows through the event sink, which the
    // bridge installs once it runs; until then a crash sends no event.
    write_log("started " + format_arg_list(args));

    auto state = VTL_TRY(open_store(data_folder));
    return Started{.data_folder = data_folder, .state = std::move(state)};
}

Result<std::shared_ptr<AppState>> open_store(const fs::path& data_folder) {
    Database db = VTL_TRY(open_database(data_folder / "vantoli.db"));
    // A settings row that cannot be read ends start-up; the connection closes
    // with `db` going out of scope.
    Settings settings = VTL_TRY(load_settings(db));
    return std::make_shared<AppState>(std::move(db), std::move(settings));
}

}  // namespace vantoli::app
