#include <atomic>

#include "app/startup.h"
#include "core/events.h"
#include "core/log.h"
#include "platform/notifier.h"
#include "tray/notice_actions.h"

namespace vantoli::app {
namespace {

// No windows: notices go to the log, and quitting ends the wait for a stop request.
class HeadlessShell final : public Shell {
public:
    HeadlessShell() : m_notifier(make_log_notifier([](std::string_view line) { write_log(line); })) {}

    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice& notice) override {
        // No desktop to show it: it goes to the log, and to the pages as
        // "vantoli://notice", whose click comes back as the request
        // "notice_click" with the key (shell_services.h).
        const std::string key = notice_actions().add(notice.action);
        (void)m_notifier->show({.title = notice.title, .body = notice.body}, {});
        write_log(notice_outcome_line(notice.title, std::nullopt));
        emit_event(EVENT_NOTICE, notice_event(notice, key));
    }
    void quit(int code) override {
        m_exit_code.store(code);
        request_stop();
    }

    int exit_code() const { return m_exit_code.load(); }

private:
    std::unique_ptr<Notifier> m_notifier;
    std::atomic<int> m_exit_code{0};
};

}  // namespace

int run_headless(const Started& started, const ShellInputs& inputs) {
    auto shell = std::make_shared<HeadlessShell>();
    start_background_work(started, shell, inputs.args);
    if (inputs.when_ready) inputs.when_ready();

    wait_for_stop_request();
    return shell->exit_code();
}

}  // namespace vantoli::app
