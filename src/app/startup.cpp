#include "app/startup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/institution_sources.h"
#include "core/crash_report.h"
#include "core/database.h"
#include "core/database_keeper.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "core/threads.h"
#include "engine/engine_state.h"
#include "engine/handover.h"
#include "engine/interrupted_apply.h"
#include "engine/memo_file.h"
#include "lifeadmin/tax_pack.h"
#include "platform/user_dirs.h"
#include "service/finder_menu.h"
#include "service/periodic_task.h"
#include "service/updates.h"
#include "service/usage_ping.h"
#include "tray/post_pass_notices.h"
#include "watcher/autostart_default.h"
#include "watcher/permission_probe.h"
#include "watcher/watcher_loop.h"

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

bool wants_desktop(const LaunchOptions& options) {
    if (options.headless) return false;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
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

    return open_store(data_folder);
}

Result<Started> open_store(const fs::path& data_folder) {
    OpenedDatabase opened = VTL_TRY(open_database_with_recovery(data_folder / "vantoli.db"));
    Database db = std::move(opened.db);
    if (opened.restored) write_log(restored_database_text(*opened.restored));
    // Moves an earlier run was killed in the middle of are settled before the
    // history is shown; a failure here is retried before the next apply.
    if (auto settled = settle_actions_in_flight(db); !settled)
        write_log("could not settle interrupted moves: " + settled.error().full());
    // A tax pack a kill cut short left a partial copy of financial documents;
    // no pack runs yet, so every working folder there is a leftover.
    if (const std::size_t removed = remove_tax_pack_leftovers(tax_pack_folder(home_dir())); removed > 0)
        write_log(fmt::format("removed {} unfinished tax packs", removed));
    // A settings row that cannot be read ends start-up; the connection closes
    // with `db` going out of scope.
    Settings settings = VTL_TRY(load_settings(db));
    return Started{.data_folder = data_folder,
                   .state = std::make_shared<AppState>(std::move(db), std::move(settings)),
                   .restored = std::move(opened.restored)};
}

namespace {

std::mutex service_tasks_mutex;
std::vector<std::unique_ptr<PeriodicTask>> service_tasks;

std::mutex store_keeper_mutex;
std::unique_ptr<StoreKeeper> store_keeper;

}  // namespace

void start_store_keeper(const std::shared_ptr<AppState>& state) {
    auto keeper = StoreKeeper::start(state);
    if (!keeper) {
        write_log("could not start keeping the database's copy: " + keeper.error().full());
        return;
    }
    std::lock_guard lock(store_keeper_mutex);
    store_keeper = std::move(*keeper);
}

void stop_store_keeper() {
    std::unique_ptr<StoreKeeper> stopping;
    {
        std::lock_guard lock(store_keeper_mutex);
        stopping.swap(store_keeper);
    }
    // Its last copy may take a second or two on a large store.
    if (stopping) stopping->stop();
}

void start_service_tasks(const std::shared_ptr<AppState>& state, const ServiceConfig& config,
                         std::shared_ptr<TaskClock> clock) {
    // Without an address there is nobody to ask: nothing leaves the machine.
    if (config.bases.empty()) return;
    if (!clock) clock = system_task_clock();
    const std::weak_ptr<AppState> weak = state;
    std::lock_guard lock(service_tasks_mutex);
    service_tasks.push_back(
        std::make_unique<PeriodicTask>(clock, Schedule{.first_wait = 20, .period = 21'600}, [weak, config] {
            const auto state = weak.lock();
            if (!state) return;
            update_cycle(config, *state,
                         {.main_window_visible = [state] { return state->shell()->main_window_visible(); },
                          .show_notice = [state](const Notice& notice) { state->shell()->show_notice(notice); }});
        }));
    service_tasks.push_back(std::make_unique<PeriodicTask>(
        clock, Schedule{.first_wait = 0, .period = PING_PERIOD_SECONDS}, [weak, config, clock] {
            if (const auto state = weak.lock()) usage_ping_cycle(config, *state, *clock);
        }));
}

void stop_service_tasks() {
    std::vector<std::unique_ptr<PeriodicTask>> stopping;
    {
        std::lock_guard lock(service_tasks_mutex);
        stopping.swap(service_tasks);
    }
    // Joined outside the lock: a cycle under way may take its time.
    stopping.clear();
}

bool notifications_wanted(const Settings& settings) { return settings.onboarded && settings.notify_moves; }

void start_background_work(const Started& started, std::shared_ptr<Shell> shell, std::span<const std::string> args) {
    enable_autostart_once(*started.state);

    // From here on the core, notification clicks and later launches reach
    // this shell's windows.
    started.state->set_shell(shell);
    if (started.restored) {
        // Told once, to whichever of the two is there to see it.
        const std::string text = restored_database_text(*started.restored);
        shell->show_notice({.title = std::string(DATABASE_RESTORED_TITLE),
                            .body = text,
                            .action = started.restored->set_aside.empty()
                                          ? NoticeAction{}
                                          : NoticeAction{.kind = NoticeAction::Kind::Reveal,
                                                         .value = started.restored->set_aside.native()}});
        emit_issue(DATABASE_RESTORED_TITLE, text);
    }
    // What a pass the user did not watch did is told through that shell. The
    // state owns these, so they reach it without keeping it alive.
    const std::weak_ptr<AppState> weak = started.state;
    set_pass_notices(*started.state, {.announce_moves =
                                          [weak](Database& db, std::string_view session_id) {
                                              if (const auto state = weak.lock())
                                                  announce_moves(*state->shell(), db, session_id);
                                          },
                                      .announce_duplicates =
                                          [weak](const std::vector<KnownCopy>& copies) {
                                              if (const auto state = weak.lock())
                                                  announce_duplicates(*state->shell(), copies);
                                          }});

    const Settings settings = current_settings(*started.state);
    if (notifications_wanted(settings)) spawn_permission_probe();

    // The folder watcher and its loop, whatever the onboarding state: the
    // loop does nothing but read the settings until onboarding is complete.
    install_institution_sources();
    spawn_watcher_thread(started.state);

    start_service_tasks(started.state, built_in_service());
    // The check of the database's pages and its copy: after the bridge
    // answers, beside the program's own connection.
    start_store_keeper(started.state);

    if (settings.finder_menu) {
        // Its own thread, its error dropped: the menu is a convenience and
        // start-up never waits for it.
        std::thread([state = started.state] {
            if (auto executable = running_executable()) (void)register_finder_menu_at_start(*state, *executable);
        }).detach();
    }

    if (auto paths = organize_args(args)) spawn_organize_worker(started.state, std::move(*paths));
}

void stop_background_work(const Started& started) {
    // First, so that a long command under way (a tax pack) ends while the
    // rest stops, instead of holding the process after the caller was told.
    started.state->begin_quit();
    stop_watcher_thread(*started.state);
    stop_service_tasks();
    // What the passes worked out serves the first pass of the next start.
    save_memos_as_quitting(*started.state);
}

void on_main_window_closed(AppState& state) {
    const Settings settings = current_settings(state);
    auto db = state.lock_db();
    // A marker that cannot be read counts as absent: at worst the notice comes twice.
    auto marker = get_setting(*db, BACKGROUND_NOTICE_MARKER);
    if (marker && marker->has_value()) return;
    // Closing the window during onboarding must not use up the one notice.
    if (!settings.onboarded) return;
    (void)set_setting_value(*db, BACKGROUND_NOTICE_MARKER, "1");
    state.shell()->show_notice(Notice{.title = std::string(BACKGROUND_NOTICE_TITLE),
                                      .body = std::string(BACKGROUND_NOTICE_BODY),
                                      .action = {.kind = NoticeAction::Kind::Navigate, .value = "home"}});
}

namespace {

// Clears the pause from a notification: the settings in memory are
// unpaused even when they cannot be stored; the next save stores them.
void resume_from_notice(AppState& state, Shell& shell) {
    {
        auto settings = state.lock_settings();
        settings->paused = false;
        auto db = state.lock_db();
        (void)save_settings_row(*db, *settings);
    }
    (void)after_store_work(&state);
    write_log("resumed from a notification");
    shell.refresh_tray();
    shell.show_main_window();
    emit_event(EVENT_NAVIGATE, OrderedJson("home"));
    emit_updated();
}

std::string_view action_name(NoticeAction::Kind kind) {
    using Kind = NoticeAction::Kind;
    switch (kind) {
        case Kind::Reveal:
            return "reveal";
        case Kind::Navigate:
            return "navigate";
        case Kind::OpenReport:
            return "report";
        case Kind::ShowDate:
            return "show-date";
        case Kind::OpenPreferences:
            return "preferences";
        case Kind::Resume:
            return "resume";
        case Kind::ShowUpdate:
            return "update";
        case Kind::None:
            break;
    }
    return "none";
}

}  // namespace

OrderedJson notice_event(const Notice& notice, std::string_view key) {
    OrderedJson payload = OrderedJson::object();
    payload["title"] = notice.title;
    payload["body"] = notice.body;
    payload["key"] = std::string(key);
    return payload;
}

void run_notice_action(const NoticeAction& action, Shell& shell, const RevealFn& reveal, AppState* state) {
    using Kind = NoticeAction::Kind;
    // A click the user made leaves a trace, so "nothing happened" can be told
    // apart from "the service never told us".
    write_log(fmt::format("notification clicked: {} {}", action_name(action.kind), action.value));
    switch (action.kind) {
        case Kind::Reveal:
            if (reveal) {
                reveal(action.value);
                return;
            }
            break;
        case Kind::Navigate:
            shell.show_main_window();
            emit_event(EVENT_NAVIGATE, OrderedJson(action.value));
            return;
        case Kind::OpenReport: {
            shell.show_main_window();
            OrderedJson prefill = OrderedJson::object();
            prefill["kind"] = "problem";
            prefill["error"] = action.detail;
            prefill["title"] = action.value;
            emit_event(EVENT_REPORT, prefill);
            return;
        }
        case Kind::ShowDate: {
            shell.show_main_window();
            std::int64_t id = 0;
            const char* first = action.value.data();
            const char* last = first + action.value.size();
            if (auto [end, ec] = std::from_chars(first, last, id); ec == std::errc() && end == last)
                emit_event(EVENT_SHOW_DATE, OrderedJson(id));
            return;
        }
        case Kind::OpenPreferences:
            shell.show_main_window();
            emit_event(EVENT_PREFERENCES, OrderedJson(action.value));
            return;
        case Kind::Resume:
            if (state != nullptr) {
                resume_from_notice(*state, shell);
                return;
            }
            break;
        case Kind::ShowUpdate:
            shell.show_main_window();
            if (auto update = parse_json(action.value)) emit_event(EVENT_UPDATE_SHOW, *update);
            return;
        case Kind::None:
            break;
    }
    shell.show_main_window();
}

}  // namespace vantoli::app
