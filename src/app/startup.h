// Start-up of the executable: the launch options and the setup that every
// shell (desktop or headless) runs before it takes over the main thread.
//
// The order, as main() runs it:
//   1. the single-instance guard (later_launches.h): a later launch hands its
//      arguments to the running instance and ends here, before it logs or
//      opens anything;
//   2. setup(): data folder, log, crash hook, the "started" line, database,
//      settings, AppState;
//   3. the shell (run_desktop or run_headless): tray and panel (desktop only),
//      start_background_work(), the main window unless --hidden, then it
//      starts answering later launches and runs until asked to quit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app_state.h"
#include "core/database_recovery.h"
#include "core/shell.h"
#include "service/periodic_task.h"
#include "service/service_config.h"
#include "tray/tray_service.h"

namespace vantoli::app {

struct LaunchOptions {
    bool headless = false;  // no window: serve the front end on loopback
    bool hidden = false;    // start with the main window hidden (start at login)
};

// "--headless" and "--hidden" count anywhere in the list; "--organize" and
// its paths are read by the hand-over to the organize worker.
LaunchOptions parse_launch_options(std::span<const std::string> args);

// True unless --headless was given or there is no display to open
// (neither DISPLAY nor WAYLAND_DISPLAY is set).
bool wants_desktop(const LaunchOptions& options);

// What setup hands to the shell that runs next.
struct Started {
    std::filesystem::path data_folder;
    std::shared_ptr<AppState> state;
    // Said once the shell runs: the database was restored from its copy.
    std::optional<RestoredDatabase> restored{};
};

// The setup sequence: data folder, log, crash hook, the "started" line, the
// store. An error ends start-up.
Result<Started> setup(std::span<const std::string> args);

// Opens what the program keeps in the data folder: the database (restored
// from its copy when it is damaged, see core/database_recovery.h) and the
// settings, and builds the one application state from them. What a kill
// left half done is cleared first: moves in flight are settled and the
// working folders of unfinished tax packs removed.
Result<Started> open_store(const std::filesystem::path& data_folder);

inline constexpr std::string_view DATABASE_RESTORED_TITLE = "Vantoli restored its database from a copy";

// Shows a file in the file manager (a notification's Reveal click).
using RevealFn = std::function<void(const std::filesystem::path&)>;

// The front end's addresses for the window "main" and the window "panel";
// an empty one shows a page that says "Starting…".
struct PageUrls {
    std::string main;
    std::string panel;
};

// What either shell takes besides the started store.
struct ShellInputs {
    std::vector<std::string> args;  // the launch's own arguments, program path first
    LaunchOptions options;
    PageUrls pages;
    RevealFn reveal;
    // Runs once when setup is done, just before the shell's loop; this is
    // where the running instance starts answering later launches.
    std::function<void()> when_ready;
    // Starts the tray behind the desktop's icon. Set here rather than by the
    // caller so that the executable, which builds these inputs, links the
    // tray for the desktop module that calls it.
    Result<std::unique_ptr<TrayService>> (*start_tray)(std::shared_ptr<AppState>,
                                                       TrayService::ShowMenu) = &start_tray_service;
};

// The setup steps both shells run once their windows and tray exist: start
// at login by default, installing `shell` in the state as the one the core reaches, the
// notification-permission line, the watcher, the store keeper, the
// file-manager menu, and the organize worker for this launch's own
// "--organize" paths.
void start_background_work(const Started& started, std::shared_ptr<Shell> shell, std::span<const std::string> args);

// At quit, before the bridge stops: the state is marked quitting (long
// commands under way end early), the watcher loop and the passes that
// follow it are joined and the folder watcher is closed.
void stop_background_work(const Started& started);

// The update check (first after 20 s, then every 6 h) and the usage ping (at
// once, then every 3 h), each on its own thread; nothing when `config` has no
// address. stop_service_tasks ends and joins them.
void start_service_tasks(const std::shared_ptr<AppState>& state, const ServiceConfig& config,
                         std::shared_ptr<TaskClock> clock = nullptr);
void stop_service_tasks();

// The store keeper (core/database_keeper.h) for the state's database: the
// check of its pages after start and its copy every few minutes. Stopping it
// writes the last copy: at quit, once the bridge no longer takes commands.
void start_store_keeper(const std::shared_ptr<AppState>& state);
void stop_store_keeper();

// Onboarded and moves are announced: the permission line is written at start.
bool notifications_wanted(const Settings& settings);

inline constexpr std::string_view BACKGROUND_NOTICE_MARKER = "background_notice";
inline constexpr std::string_view BACKGROUND_NOTICE_TITLE = "Vantoli is still working";
inline constexpr std::string_view BACKGROUND_NOTICE_BODY =
    "It keeps organizing new files in the background. Find its icon in the top bar and click it to open Vantoli.";
inline constexpr std::string_view EVENT_NAVIGATE = "vantoli://navigate";

// The main window was closed (and hidden): the first time after onboarding,
// tells the user the program goes on in the background, through the state's shell.
void on_main_window_closed(AppState& state);

inline constexpr std::string_view EVENT_REPORT = "vantoli://report";
// A notice shown without a desktop (headless): {title, body, key}.
inline constexpr std::string_view EVENT_NOTICE = "vantoli://notice";
inline constexpr std::string_view EVENT_SHOW_DATE = "vantoli://show-date";
inline constexpr std::string_view EVENT_PREFERENCES = "vantoli://preferences";
inline constexpr std::string_view EVENT_UPDATE_SHOW = "vantoli://update-show";

// What a click on a notification does. Reveal shows the file through
// `reveal`; Navigate, OpenReport, ShowDate, OpenPreferences and ShowUpdate
// show the main window, then send their event to the windows; Resume clears
// the pause in `state`, logs it, refreshes the tray and opens Home. Without
// `reveal` (or `state` for Resume) the click only shows the main window.
void run_notice_action(const NoticeAction& action, Shell& shell, const RevealFn& reveal, AppState* state = nullptr);

// The payload of "vantoli://notice": {"title", "body", "key"}, the key that
// finds the notice's action again (tray/notice_actions.h).
OrderedJson notice_event(const Notice& notice, std::string_view key);

// Runs without a window until SIGINT, SIGTERM or the shell's quit; returns the
// exit code. The caller called block_shutdown_signals first.
int run_headless(const Started& started, const ShellInputs& inputs);

// SIGINT and SIGTERM ask the program to stop. Call first in main: blocks both
// on the calling thread and on every thread started after it, so that the
// shell alone takes them, and catches them on threads that libraries started
// earlier, so that they never end the process on the spot.
void block_shutdown_signals();
// Asks the program to stop, as the signals do. Safe inside a signal handler.
void request_stop() noexcept;
bool stop_requested() noexcept;
// Takes both signals on the calling thread from now on and returns once a
// stop was requested.
void wait_for_stop_request();

}  // namespace vantoli::app
