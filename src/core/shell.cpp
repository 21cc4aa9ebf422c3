/*
 * Keeps the installed shell and the panel height behind one mutex, so threads can share them.
 */
#include "core/shell.h"

#include <utility>

namespace vantoli {
namespace {

// Leaves main_window_visible and choose_path to the base class, which answers false to both.
class NoShell final : public Shell {
public:
    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice&) override {}
    void quit(int) override {}
};

}  // namespace

std::shared_ptr<Shell> ShellSlot::get() const {
    static const std::shared_ptr<Shell> none = std::make_shared<NoShell>();
    std::lock_guard lock(m_mutex);
    // The caller's copy keeps the shell alive even if set() replaces it meanwhile.
    return m_shell ? m_shell : none;
}

void ShellSlot::set(std::shared_ptr<Shell> shell) {
    std::lock_guard lock(m_mutex);
    m_shell = std::move(shell);
}

double ShellSlot::panel_height() const {
    std::lock_guard lock(m_mutex);
    return m_panel_height;
}

void ShellSlot::set_panel_height(double height) {
    std::lock_guard lock(m_mutex);
    m_panel_height = height;
}

}  // namespace vantoli
