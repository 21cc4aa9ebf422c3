/*
 * Joins the click handler to a worker that rebuilds the menu, folding a burst of refresh requests
 * into few builds by means of one atomic flag.
 */
#include "tray/tray_service.h"

#include <utility>

namespace vantoli {

Result<std::unique_ptr<TrayService>> TrayService::start(std::shared_ptr<AppState> state, ShowMenu show,
                                                        TrayDesktop desktop, BuildMenu build) {
    std::unique_ptr<TrayService> service(new TrayService());
    // Copied here, since the parameter is moved into the click handler below.
    service->m_state = state;
    service->m_show = std::move(show);
    service->m_build = std::move(build);
    service->m_events = VTL_TRY(TrayMenuEvents::start(std::move(state), std::move(desktop)));
    service->m_menus = VTL_TRY(SerialWorker::start("vantoli-tray-menu"));
    return service;
}

TrayService::~TrayService() = default;

void TrayService::request_refresh() {
    // exchange returns the old value, so only the caller that turns false into true posts a job:
    // three requests before the build starts give one build.
    if (m_refresh_queued.exchange(true)) return;
    m_menus->post([this] {
        // Cleared before reading, so that a change made during the build
        // asks for one more.
        m_refresh_queued.store(false);
        TrayMenu menu = m_build(*m_state);
        // Without a receiver the menu is still built, then dropped.
        if (m_show) m_show(std::move(menu));
    });
}

Result<std::unique_ptr<TrayService>> start_tray_service(std::shared_ptr<AppState> state, TrayService::ShowMenu show) {
    return TrayService::start(std::move(state), std::move(show));
}

void TrayService::on_tray_menu_event(std::string_view id) { m_events->on_tray_menu_event(id); }

}  // namespace vantoli
