/*
 * Turns the id of a clicked item into a request and carries it out. Window, view and quit requests
 * are finished in the caller's thread; the others become jobs on one of two serial workers, so
 * clicks keep their order among themselves while a tidy-up runs beside them. Jobs borrow the
 * state, and for show and open the handler too, by reference, so both must outlive the workers.
 * Locks taken here are held in narrow scopes and are gone before the update event is sent.
 */
#include "tray/tray_menu_events.h"

#include <charconv>
#include <optional>
#include <utility>

#include "core/database_keeper.h"
#include "core/events.h"
#include "core/settings_rows.h"
#include "engine/organize_pass.h"
#include "engine/sessions.h"
#include "engine/undo.h"
#include "engine/undo_commands.h"
#include "lifeadmin/reconcile.h"
#include "platform/desktop_open.h"
#include "platform/user_dirs.h"
#include "tray/tray_menu.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// std::from_chars accepts a minus sign but no plus, so one leading plus is dropped first. A second
// sign behind it is refused, or "+-7" would pass as -7; "+7" gives 7 and "-7" gives -7.
std::optional<int64_t> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits sets the error. Trailing characters leave `end` short of the
    // text, so "12x" is refused instead of being read as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The destination of the action, when it exists and can be read.
std::optional<fs::path> action_destination(AppState& state, int64_t id) {
    // The lock lasts only until this function returns, so the file manager or program is started
    // without holding the store.
    auto db = state.lock_db();
    auto loaded = load_action(*db, id);
    if (!loaded || !*loaded) return std::nullopt;
    return fs::path((*loaded)->action.dst);
}

}  // namespace

TrayRequest parse_tray_menu_id(std::string_view id) {
    using Kind = TrayRequest::Kind;
    // A bare "date:" is too short for this branch; it falls to the next one, where its empty
    // number gives None.
    if (id.size() > 5 && id.starts_with("date:")) {
        if (auto number = parse_number(id.substr(5))) return {Kind::ShowDate, *number};
        return {};
    }
    // The colon alone keeps a numbered item apart from a fixed one: "open:7" opens the file of
    // action 7, while "open" shows the window.
    if (const size_t colon = id.find(':'); colon != std::string_view::npos) {
        const std::string_view word = id.substr(0, colon);
        const auto number = parse_number(id.substr(colon + 1));
        if (!number) return {};
        if (word == "reveal") return {Kind::Reveal, *number};
        if (word == "open") return {Kind::Open, *number};
        if (word == "undo") return {Kind::UndoMove, *number};
        return {};
    }
    static constexpr std::pair<std::string_view, Kind> FIXED[] = {
        {TRAY_OPEN, Kind::Window}, {TRAY_PENDING, Kind::Window},    {TRAY_HISTORY, Kind::History},
        {TRAY_BILLS, Kind::Bills}, {TRAY_FEEDBACK, Kind::Feedback}, {TRAY_REPORT, Kind::Report},
        {TRAY_SCAN, Kind::Scan},   {TRAY_PAUSE, Kind::Pause},       {TRAY_UNDO, Kind::UndoBatch},
        {TRAY_QUIT, Kind::Quit},
    };
    for (const auto& [text, kind] : FIXED)
        if (id == text) return {kind, 0};
    // The headings of the recent moves are not in the table, so clicking one ends here as None.
    return {};
}

void tidy_up_pass(AppState& state) {
    const Settings settings = current_settings(state);
    state.folder_cache().forget();
    (void)organize_pass(state, settings, home_dir(), std::nullopt,
                        settings.onboarded ? AutoApply::Allowed : AutoApply::Never);
    // The bills it organized are in Bills and the tray at once.
    (void)reconcile_written_files(state);
    emit_updated();
}

void toggle_pause(AppState& state) {
    {
        auto settings = state.lock_settings();
        // Read and written under one lock, and saved before it is released, so the stored row
        // matches this flip.
        settings->paused = !settings->paused;
        auto db = state.lock_db();
        (void)save_settings_row(*db, *settings);
    }
    emit_updated();
}

void undo_last_batch(AppState& state) {
    std::optional<std::string> session;
    {
        // Held for the lookup alone and released before undo_session is given the state. A failed
        // lookup leaves `session` empty.
        auto db = state.lock_db();
        if (auto found = last_undoable_session(*db)) session = std::move(*found);
    }
    // undo_session announces its own success; anything else still refreshes.
    if (!session || !undo_session(state, *session)) emit_updated();
}

void undo_one_move(AppState& state, int64_t action_id) {
    if (!undo_action(state, action_id)) emit_updated();
}

TrayDesktop default_tray_desktop() {
    return {.reveal = [](const fs::path& path) { (void)reveal_in_file_manager(path); },
            .open = [](const fs::path& path) { (void)shell_open(path.native()); }};
}

Result<std::unique_ptr<TrayMenuEvents>> TrayMenuEvents::start(std::shared_ptr<AppState> state, TrayDesktop desktop) {
    std::unique_ptr<TrayMenuEvents> events(new TrayMenuEvents());
    events->m_state = std::move(state);
    events->m_desktop = std::move(desktop);
    // Copied from the member because the parameter has been moved from; the copy also keeps the
    // state alive for the worker's own step.
    const auto after_work = [state = events->m_state] { (void)after_store_work(state.get()); };
    events->m_clicks = VTL_TRY(SerialWorker::start("vantoli-tray", after_work));
    events->m_tidy = VTL_TRY(SerialWorker::start("vantoli-tidy", after_work));
    return events;
}

// Members go in reverse order of declaration: both workers stop before m_desktop and m_state,
// which their jobs still use.
TrayMenuEvents::~TrayMenuEvents() = default;

void TrayMenuEvents::on_tray_menu_event(std::string_view id) {
    using Kind = TrayRequest::Kind;
    const TrayRequest request = parse_tray_menu_id(id);
    AppState& state = *m_state;
    const auto show_then = [&](std::string_view event, const OrderedJson& payload) {
        // The window is shown first, then told which view to take.
        state.shell()->show_main_window();
        emit_event(event, payload);
    };
    switch (request.kind) {
        case Kind::None:
            return;
        case Kind::ShowDate:
            return show_then(EVENT_SHOW_DATE, OrderedJson(request.number));
        case Kind::Window:
            return state.shell()->show_main_window();
        case Kind::History:
            return show_then(TRAY_NAVIGATE_EVENT, OrderedJson("history"));
        case Kind::Bills:
            return show_then(TRAY_NAVIGATE_EVENT, OrderedJson("bills"));
        case Kind::Feedback:
            return show_then(EVENT_REPORT, OrderedJson{{"kind", "feedback"}});
        case Kind::Report:
            return show_then(EVENT_REPORT, OrderedJson{{"kind", "problem"}});
        case Kind::Quit:
            return state.shell()->quit(0);
        case Kind::Scan:
            return m_tidy->post([&state] { tidy_up_pass(state); });
        case Kind::Pause:
            return m_clicks->post([&state] { toggle_pause(state); });
        case Kind::UndoBatch:
            return m_clicks->post([&state] { undo_last_batch(state); });
        case Kind::UndoMove:
            return m_clicks->post([&state, id = request.number] { undo_one_move(state, id); });
        case Kind::Reveal:
        case Kind::Open:
            // `request` is copied because it is gone once the click returns, possibly before the
            // job runs.
            return m_clicks->post([this, &state, request] {
                const auto dst = action_destination(state, request.number);
                if (!dst) return;
                const auto& hand_to = request.kind == Kind::Reveal ? m_desktop.reveal : m_desktop.open;
                // Either function may be unset, and calling an empty std::function throws.
                if (hand_to) hand_to(*dst);
            });
    }
}

}  // namespace vantoli
