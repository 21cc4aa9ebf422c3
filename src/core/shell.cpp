#include "core/shell.h"

#include <atomic>
#include <mutex>

namespace vantoli {
namespace {

class NoShell final : public Shell {
public:
    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice&) override {}
    void quit(int) override {}
};

std::mutex g_shell_mutex;
std::shared_ptr<Shell> g_shell;

std::mutex g_panel_mutex;
double g_panel_height = 420.0;

}  // namespace

Shell& shell() {
    static NoShell none;
    std::lock_guard lock(g_shell_mutex);
    return g_shell ? *g_shell : none;
}

void set_shell(std::shared_ptr<Shell> s) {
    std::lock_guard lock(g_shell_mutex);
    g_shell = std::move(s);
}

double panel_height() {
    std::lock_guard lock(g_panel_mutex);
    return g_panel_height;
}

void set_panel_height(double height) {
    std::lock_guard lock(g_panel_mutex);
    g_panel_height = height;
}

}  // namespace vantoli
