// The tray behind the desktop's icon: rebuilds the menu (tray_menu.h) off the
// main thread whenever something changed, and carries out clicks on it
// (tray_menu_events.h). The desktop shell starts one, hands it the clicks
// and draws each menu it is given; the core reaches it through
// Shell::refresh_tray(), which every "vantoli://updated" sets off.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "core/app_state.h"
#include "tray/serial_worker.h"
#include "tray/tray_menu.h"
#include "tray/tray_menu_events.h"

namespace vantoli {

class TrayService {
public:
    // Receives each freshly built menu on the tray's menu thread; the shell
    // posts it on to its main thread and never waits for it there.
    using ShowMenu = std::function<void(TrayMenu)>;
    // Builds the menu for the current state: build_tray_menu, except in tests.
    using BuildMenu = std::function<TrayMenu(AppState&)>;

    static Result<std::unique_ptr<TrayService>> start(std::shared_ptr<AppState> state, ShowMenu show,
                                                      TrayDesktop desktop = default_tray_desktop(),
                                                      BuildMenu build = build_tray_menu);
    ~TrayService();

    // Asks for a fresh menu and returns at once. Requests that arrive
    // before the next build starts are served by that one build.
    void request_refresh();
    // The menu handler: see TrayMenuEvents.
    void on_tray_menu_event(std::string_view id);

private:
    TrayService() = default;
    std::shared_ptr<AppState> m_state;
    ShowMenu m_show;
    BuildMenu m_build;
    std::atomic<bool> m_refresh_queued{false};
    std::unique_ptr<TrayMenuEvents> m_events;
    std::unique_ptr<SerialWorker> m_menus;  // last: stopped first, while the rest still stands
};

// TrayService::start with the store's menu and the desktop's file manager;
// what the desktop shell calls (app/startup.h).
Result<std::unique_ptr<TrayService>> start_tray_service(std::shared_ptr<AppState> state, TrayService::ShowMenu show);

}  // namespace vantoli
