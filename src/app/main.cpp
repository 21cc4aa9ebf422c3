#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "app/bridge_wiring.h"
#include "app/later_launches.h"
#include "app/startup.h"
#include "core/crash_report.h"
#include "core/database_recovery.h"
#include "core/log.h"
#include "core/threads.h"
#include "platform/desktop_open.h"
#include "service/install_record.h"
#if VANTOLI_HAVE_DESKTOP
#include "app/desktop_module.h"
#endif

namespace {

int setup_failed(const vantoli::Error& error, std::source_location where = std::source_location::current()) {
    using namespace vantoli;
    // A database that can't be read and can't be restored is no crash: the
    // user is told what to do, in one sentence.
    if (error.has_tag(DATABASE_UNREADABLE)) {
        write_log(error.full());
        fmt::print(stderr, "{}\n", error.full());
        return 1;
    }
    const std::string text = "Failed to setup app: " + error.full();
    // Once the crash hook is in place, a start-up that cannot finish is a
    // crash like any other and leaves its report; before that only stderr knows.
    report_crash(current_thread_name(), text, location_text(where));
    fmt::print(stderr, "{}\n", text);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantoli;
    // Before any thread exists, so that every thread inherits the mask and the
    // shell alone receives the request to stop.
    app::block_shutdown_signals();

    const std::vector<std::string> args(argv, argv + argc);
    const app::LaunchOptions options = app::parse_launch_options(args);

    // A later launch ends here, before it writes "started" or opens the database.
    auto claim = app::claim_single_instance(args);
    if (claim && claim->handed_over()) return 0;
    if (!claim && claim.error().has_tag(HANDOVER_FAILED)) {
        fmt::print(stderr, "Vantoli is already running but did not take this launch: {}\n", claim.error().full());
        return 1;
    }
    std::optional<app::LaterLaunches> later_launches;
    if (claim) later_launches.emplace(std::move(claim->guard));

    // An update a kill broke off is finished or undone before any of its files is loaded or run.
    const std::string install_repaired = repair_install_at_start();

    // The desktop shell is loaded only when windows are wanted: a headless
    // run maps none of GTK's libraries. Why it is missing is logged once the
    // log is open.
    std::optional<std::string> headless_reason;
#if VANTOLI_HAVE_DESKTOP
    std::optional<app::DesktopModule> desktop;
    if (app::wants_desktop(options)) {
        if (auto module = app::DesktopModule::load(); !module)
            headless_reason = module.error().full();
        else if (!module->open_display())
            headless_reason = "no display could be opened";
        else
            desktop.emplace(*module);
    }
#else
    constexpr bool desktop = false;
    if (app::wants_desktop(options)) headless_reason = "built without the desktop shell";
#endif

    auto started = app::setup(args);
    if (!started) return setup_failed(started.error());
    if (!claim) write_log("single instance: " + claim.error().full() + "; running without it");
    if (!install_repaired.empty()) write_log(install_repaired);
    if (headless_reason) write_log("desktop: " + *headless_reason + "; running headless");

    auto bridge = app::RunningBridge::start(*started);
    if (!bridge) return setup_failed(bridge.error());
    if (!desktop) {
        // Like a notebook server: the address with its token, for the user and for scripts.
        if (auto published = (*bridge)->publish(started->data_folder); !published)
            write_log("bridge: " + published.error().full());
        fmt::print("Vantoli is running at {}\n", (*bridge)->browser_url());
        std::fflush(stdout);
    }

    app::ShellInputs inputs{
        .args = args,
        .options = options,
        .pages = (*bridge)->pages(),
        .reveal = [](const std::filesystem::path& path) { (void)reveal_in_file_manager(path); },
        .when_ready =
            [&] {
                if (later_launches) later_launches->start(started->state);
            },
    };

    int code = 0;
#if VANTOLI_HAVE_DESKTOP
    if (desktop) {
        auto ran = desktop->run(*started, inputs);
        if (!ran) return setup_failed(ran.error());
        code = *ran;
    } else
#endif
        code = app::run_headless(*started, inputs);
    app::stop_background_work(*started);
    (*bridge)->stop();
    // Once nothing changes the database any more: its last copy.
    app::stop_store_keeper();
    return code;
}
