// Start-up of the executable: the launch options and the setup that every
// shell (desktop or headless) runs before it takes over the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app_state.h"

namespace vantoli::app {

struct LaunchOptions {
    bool headless = false;  // no window: serve the front end on loopback
    bool hidden = false;    // start with the main window hidden (start at login)
};

// "--headless" and "--hidden" count anywhere in the list; "--organize" and
// its paths are read by the hand-over to the organize worker.
LaunchOptions parse_launch_options(std::span<const std::string> args);

// What setup hands to the shell that runs next.
struct Started {
    std::filesystem::path data_folder;
    std::shared_ptr<AppState> state;
};

// The setup sequence: data folder, log, crash hook, the "started" line, the
// store. An error ends start-up.
Result<Started> setup(std::span<const std::string> args);

// Opens what the program keeps in the data folder: the database and the
// settings, and builds the one application state from them.
Result<std::shared_ptr<AppState>> open_store(const std::filesystem::path& data_folder);

// Runs without a window until SIGINT or SIGTERM; returns the exit code. The
// caller has blocked both signals on every thread (block_shutdown_signals).
int run_headless(const Started& started);

// Blocks SIGINT and SIGTERM on the calling thread and on every thread started
// after, so that the shell can wait for them in one place.
void block_shutdown_signals();

}  // namespace vantoli::app
