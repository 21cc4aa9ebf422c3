// A temporary home with the program's database held by an AppState, as the
// running program holds it, and commands called by name through a real
// dispatcher over it. A call waits for its reply with a deadline, so a
// command that never answers fails the test instead of hanging it.
//
//     class Scan : public testing::AppStateHome {
//         void SetUp() override {
//             AppStateHome::SetUp();
//             open_state(home() / "vantoli.db", watching_downloads(home()));
//             CommandTable table;
//             register_scan_commands(table, {});
//             start(std::move(table));
//         }
//     };
//     EXPECT_EQ(answer("scan")["scanned"], 2);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "support/temp_home.h"

namespace vantoli::testing {

// Only ends a command that hangs: a pass under the sanitizers on a busy
// machine is slow.
inline constexpr std::chrono::seconds COMMAND_DEADLINE{180};

// The reply to one call of `name`. The error is "not found" when the table
// has no such command and "no answer" when the deadline passes first.
std::expected<Reply, std::string> call_command(Dispatcher& dispatcher, std::string_view name, std::string args,
                                               std::chrono::seconds deadline = COMMAND_DEADLINE);

// The same as one line: "ok <json>", "error <text>", "not found" or "no answer".
std::string run_command(Dispatcher& dispatcher, std::string_view name, std::string args,
                        std::chrono::seconds deadline = COMMAND_DEADLINE);

// The JSON of a line from run_command; any other line than "ok ..." is
// reported as a failure of the call `name` and gives null.
OrderedJson answer_json(std::string_view name, const std::string& reply);

// A reply taken apart: the JSON value, or the error text.
struct CommandAnswer {
    bool ok = false;
    OrderedJson value;
    std::string error;
};
CommandAnswer call_json(Dispatcher& dispatcher, std::string_view name, const OrderedJson& args,
                        std::chrono::seconds deadline = COMMAND_DEADLINE);

// The settings of a user who finished onboarding and watches ~/Downloads.
Settings watching_downloads(const std::filesystem::path& home);

class AppStateHome : public TempHome {
protected:
    void TearDown() override;

    // Opens the database `file` (making its folder, private, when missing)
    // into m_state with `settings`.
    void open_state(const std::filesystem::path& file, Settings settings);
    // The same with the settings the file holds (the defaults in a new one),
    // as start-up loads them.
    void open_state_with_stored_settings(const std::filesystem::path& file);

    // Replaces the dispatcher with one over `table`; the state stays.
    void start(CommandTable table);

    std::string run(std::string_view name, std::string args = "{}") {
        return run_command(*m_dispatcher, name, std::move(args));
    }
    OrderedJson answer(std::string_view name, std::string args = "{}") {
        return answer_json(name, run(name, std::move(args)));
    }

    // Changes the settings the state holds, as a settings saver does.
    void change_held(const std::function<void(Settings&)>& change);
    // The settings stored in the database.
    Settings stored();

    // Runs statements on the state's connection, failing the test on an error.
    void sql(std::string_view batch);
    // The first column of every row as text (integers in decimal).
    std::vector<std::string> column(std::string_view query);

    std::shared_ptr<AppState> m_state;
    std::optional<Dispatcher> m_dispatcher;
};

}  // namespace vantoli::testing
