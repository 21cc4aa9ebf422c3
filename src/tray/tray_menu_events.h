// What a click on a tray menu item does. The handler takes the clicked
// item's id (tray_menu.h) on the desktop's main thread and never waits there
// for the store: showing the window, sending a view to it and quitting are
// done at once; everything that reads or writes the store (pause, undo, the
// moved file's show and open) runs in turn on the tray's worker thread, and
// "Tidy up now" on a thread of its own, so a long pass holds up no click.
// Each ends with the store's after-work step (after_store_work).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "core/app_state.h"
#include "tray/serial_worker.h"

namespace vantoli {

inline constexpr std::string_view EVENT_SHOW_DATE = "vantoli://show-date";
inline constexpr std::string_view EVENT_REPORT = "vantoli://report";
inline constexpr std::string_view TRAY_NAVIGATE_EVENT = "vantoli://navigate";

// What an id asks for; None for the headings and unknown ids.
struct TrayRequest {
    enum class Kind {
        None,
        ShowDate,   // "date:{deadline id}"
        Reveal,     // "reveal:{action id}"
        Open,       // "open:{action id}"
        UndoMove,   // "undo:{action id}"
        Window,     // "open", "pending"
        History,    // "history"
        Bills,      // "bills"
        Feedback,   // "feedback"
        Report,     // "report"
        Scan,       // "scan"
        Pause,      // "pause": pause or resume
        UndoBatch,  // "undo"
        Quit,       // "quit"
    };
    Kind kind = Kind::None;
    int64_t number = 0;  // the deadline's or the action's id

    bool operator==(const TrayRequest&) const = default;
};

// Numbers are 64-bit signed decimals, an optional sign and digits only.
TrayRequest parse_tray_menu_id(std::string_view id);

// The bodies the worker runs. Each takes the locks it needs, releases them,
// then emits "vantoli://updated" (which refreshes the tray).
// One pass over the watched folders, applying sure moves once onboarded.
void tidy_up_pass(AppState& state);
// Flips `paused` and saves the settings; a failed save keeps the flip.
void toggle_pause(AppState& state);
// Undoes the newest session that has a move still standing, then plans the
// files that came back afresh, as the history view's undo does.
void undo_last_batch(AppState& state);
// Undoes one move, then plans the file afresh; a move that cannot be undone
// changes nothing.
void undo_one_move(AppState& state, int64_t action_id);

// How a moved file is shown or opened on this desktop.
struct TrayDesktop {
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<void(const std::filesystem::path&)> open;
};
// The file manager and the default program (desktop_open.h); failures dropped.
TrayDesktop default_tray_desktop();

class TrayMenuEvents {
public:
    static Result<std::unique_ptr<TrayMenuEvents>> start(std::shared_ptr<AppState> state, TrayDesktop desktop);
    // Lets the jobs in hand finish (a running tidy-up pass included).
    ~TrayMenuEvents();

    // Carries out the clicked item; returns without waiting for the store.
    void on_tray_menu_event(std::string_view id);

private:
    TrayMenuEvents() = default;
    std::shared_ptr<AppState> m_state;
    TrayDesktop m_desktop;
    std::unique_ptr<SerialWorker> m_clicks;
    std::unique_ptr<SerialWorker> m_tidy;
};

}  // namespace vantoli
