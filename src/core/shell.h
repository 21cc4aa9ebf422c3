// What the core asks of the application shell around it: the windows, the
// tray, notifications and quitting. The desktop shell (GTK, which owns the
// desktop notifier) and the headless runner (notices to the log) each
// install one implementation in AppState at start-up; until then, and in
// tests, a shell that does nothing stands in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantoli {

// What a click on a notification does.
struct NoticeAction {
    enum class Kind {
        None,
        Reveal,           // show `value` (a path) in the file manager
        Navigate,         // show the main window and emit "vantoli://navigate" with `value`
        OpenReport,       // open the report dialog titled `value` about the error `detail`
        ShowDate,         // show the deadline whose id is `value` (decimal)
        OpenPreferences,  // open the Preferences tab `value`
        Resume,           // resume organizing
        ShowUpdate,       // show the offered update; `value` is its JSON form
    };
    Kind kind = Kind::None;
    std::string value;
    std::string detail{};
};

struct Notice {
    std::string title;
    std::string body;
    NoticeAction action;
};

enum class WindowLabel { Main, Panel };

// What the page asks the native chooser for: one folder, or one file.
struct PathRequest {
    bool folder = true;
    std::string title;  // empty: the chooser's own
    std::string start;  // the folder it opens in; empty: its own choice
    // A file chooser shows only files ending in one of these ("ics", without
    // the dot, any letter case); empty: every file.
    std::vector<std::string> extensions{};
};
// Receives the chosen path, or nothing when the user cancelled.
using PathChosen = std::function<void(std::optional<std::string>)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Shows, restores and focuses the main window; each step's failure is ignored.
    virtual void show_main_window() = 0;
    virtual void hide_panel() = 0;
    // Sizes the panel 380 wide and `height` high and places it by the tray icon.
    virtual void resize_panel(double height) = 0;
    // Whether the main window is on screen; a shell that cannot tell says no.
    virtual bool main_window_visible() const { return false; }
    // Rebuilds the tray menu and tooltip from the stored data.
    virtual void refresh_tray() = 0;
    // Shows one desktop notification; returns at once.
    virtual void show_notice(const Notice& notice) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void quit(int code) = 0;
    // Shows the native chooser and calls `done` once, on any thread. A shell
    // without one (headless) answers false at once and never calls `done`.
    virtual bool choose_path(const PathRequest& request, PathChosen done) {
        (void)request;
        (void)done;
        return false;
    }
};

// Where AppState keeps the installed shell and the panel's height; its lock
// is held only while a value is copied.
class ShellSlot {
public:
    // The installed shell, or one that does nothing.
    std::shared_ptr<Shell> get() const;
    // Installs `shell`; null puts the one that does nothing back.
    void set(std::shared_ptr<Shell> shell);
    double panel_height() const;
    void set_panel_height(double height);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Shell> m_shell;
    double m_panel_height = 420.0;
};

}  // namespace vantoli
