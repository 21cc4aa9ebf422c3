#include <fmt/format.h>

#include <cstdio>
#include <source_location>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/crash_report.h"
#include "core/threads.h"

int main(int argc, char** argv) {
    using namespace vantoli;
    // Before any thread exists, so that every thread inherits the mask and the
    // shell alone receives the request to stop.
    app::block_shutdown_signals();

    const std::vector<std::string> args(argv, argv + argc);
    const app::LaunchOptions options = app::parse_launch_options(args);

    auto started = app::setup(args);
    if (!started) {
        const std::string text = "Failed to setup app: " + started.error().full();
        // Once the crash hook is in place, a start-up that cannot finish is a
        // crash like any other and leaves its report; before that only stderr knows.
        report_crash(current_thread_name(), text, location_text(std::source_location::current()));
        fmt::print(stderr, "{}\n", text);
        return 1;
    }

    // The desktop shell (run_desktop) takes this place for launches with a
    // display and without --headless; until it exists every launch runs headless.
    (void)options;
    return app::run_headless(*started);
}
