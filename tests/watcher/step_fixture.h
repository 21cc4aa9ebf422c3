// The program's state over a real SQLite file in a temporary home (the base
// the watcher loop's fixture shares, loop_fixture.h), with a shell that
// records notices and tray refreshes, for the watcher loop's timed steps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/settings_rows.h"
#include "core/shell.h"
#include "lifeadmin/deadlines.h"
#include "support/app_state_home.h"
#include "support/temp_home.h"

namespace vantoli::testing {

class StepShell final : public Shell {
public:
    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {
        std::lock_guard lock(m_mutex);
        ++m_tray_refreshes;
    }
    void show_notice(const Notice& notice) override {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(notice);
    }
    void quit(int) override {}

    // The notices shown since the last call.
    std::vector<Notice> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_notices, {});
    }
    int tray_refreshes() {
        std::lock_guard lock(m_mutex);
        return m_tray_refreshes;
    }

private:
    std::mutex m_mutex;
    std::vector<Notice> m_notices;
    int m_tray_refreshes = 0;
};

class StepTest : public AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        Settings settings = watching_downloads(home());
        settings.watched.push_back(home() / "Desktop");
        for (const auto& folder : settings.watched) std::filesystem::create_directories(folder);
        settings.archive_dir = home() / "Documents" / "Vantoli Archive";
        open_state(home() / "vantoli.db", std::move(settings));
        ASSERT_TRUE(m_state);
        m_shell = std::make_shared<StepShell>();
        m_state->set_shell(m_shell);
    }

    AppState& state() { return *m_state; }
    StepShell& notices() { return *m_shell; }

    template <class Change>
    void change_settings(Change change) {
        auto held = m_state->lock_settings();
        change(*held);
    }

    std::optional<std::string> marker(std::string_view key) {
        auto value = get_setting(*m_state->lock_db(), key);
        EXPECT_TRUE(value);
        return value ? *value : std::nullopt;
    }
    void set_marker(std::string_view key, std::string_view value) {
        ASSERT_TRUE(set_setting_value(*m_state->lock_db(), key, value));
    }

    // One statement with its parameters (the base's sql runs a batch).
    template <class... Args>
    void sql(std::string_view statement, const Args&... args) {
        auto done = m_state->lock_db()->execute(statement, args...);
        ASSERT_TRUE(done) << done.error().full();
    }

    // Local noon of a fixed day in May, away from any change of clocks.
    static std::int64_t noon(const std::string& day = "2026-05-14") { return *parse_local_day(day) + 12 * 3600; }
    // The local day `offset` days from the day of `now`, as stored.
    static std::string day_from(std::int64_t now, int offset) {
        return format_day(std::chrono::sys_days{local_date(now)} + std::chrono::days{offset});
    }

private:
    std::shared_ptr<StepShell> m_shell;
};

}  // namespace vantoli::testing
