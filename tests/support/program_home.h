// A generated home and the program as it runs over it: files written with
// the last-write times they were generated with, and the program's state over
// a store with every command the program registers, called by name through a
// real dispatcher. For tests that drive the program's commands and passes
// over a home as a user's would be, and compare what it left.
//
//     write_home(root, {{"Downloads/a.txt", "notes", at_day(2025, 3, 1)}});
//     ProgramOverStore program(root / ".local/share/com.vantoli.app/vantoli.db", settings);
//     const auto rules = program.call("rules");
//     for (const auto& row : program.rows("SELECT src, dest_dir FROM proposals")) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "support/app_state_home.h"

namespace vantoli::testing {

struct HomeFile {
    std::string rel;  // below the home folder
    std::string bytes;
    int64_t modified = 0;  // Unix seconds
};

// Unix seconds of `hour` o'clock UTC on the day.
int64_t at_day(int year, unsigned month, unsigned day, int hour = 10);

// Sets the last write (and last access) of `path` to `unix_seconds`.
void set_modified(const std::filesystem::path& path, int64_t unix_seconds);

// Writes each file below `root` (making its folders) with its last-write time.
void write_home(const std::filesystem::path& root, const std::vector<HomeFile>& files);

// The program's state over the store at `database` (its folder made private
// when missing), with every command the program registers.
class ProgramOverStore {
public:
    // With `settings`, stored first; without, those the store holds (the
    // defaults in a new one), as a start loads them.
    explicit ProgramOverStore(const std::filesystem::path& database,
                              const std::optional<Settings>& settings = std::nullopt);
    // Waits for the follow-ups of its passes before the state goes.
    ~ProgramOverStore();
    ProgramOverStore(const ProgramOverStore&) = delete;
    ProgramOverStore& operator=(const ProgramOverStore&) = delete;

    AppState& state() { return *m_state; }
    const std::shared_ptr<AppState>& shared_state() { return m_state; }

    CommandAnswer call(std::string_view name, const OrderedJson& args = OrderedJson::object());

    // Every row of `sql` on the state's connection as texts, NULL as "-".
    std::vector<std::vector<std::string>> rows(std::string_view sql);

private:
    std::shared_ptr<AppState> m_state;
    std::optional<Dispatcher> m_dispatcher;
};

}  // namespace vantoli::testing
