// A shell that keeps what the core asked of it, for tests of code that reaches
// the windows through AppState::shell().
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/shell.h"

namespace vantoli::testing {

class RecordingShell final : public Shell {
public:
    void show_main_window() override { ++m_shown; }
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice& notice) override {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(notice);
    }
    void quit(int) override {}

    int main_window_shown() const { return m_shown.load(); }
    std::vector<Notice> notices() const {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

private:
    std::atomic<int> m_shown{0};
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
};

// A shell whose chooser answers `answer` (none: the chooser was closed) from
// another thread, as the desktop one does, and keeps what it was asked.
class ChoosingShell final : public Shell {
public:
    explicit ChoosingShell(std::optional<std::string> answer) : m_answer(std::move(answer)) {}
    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice&) override {}
    void quit(int) override {}
    bool choose_path(const PathRequest& request, PathChosen done) override {
        requests.push_back(request);
        std::thread([done, answer = m_answer] { done(answer); }).join();
        return true;
    }
    std::vector<PathRequest> requests;

private:
    std::optional<std::string> m_answer;
};

// Installs a RecordingShell in `state` for the life of the object; the state
// outlives it.
class ShellScope {
public:
    explicit ShellScope(AppState& state) : m_state(state), m_shell(std::make_shared<RecordingShell>()) {
        m_state.set_shell(m_shell);
    }
    ~ShellScope() { m_state.set_shell(nullptr); }
    RecordingShell& operator*() const { return *m_shell; }
    RecordingShell* operator->() const { return m_shell.get(); }

private:
    AppState& m_state;
    std::shared_ptr<RecordingShell> m_shell;
};

}  // namespace vantoli::testing
