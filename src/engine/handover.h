// Paths handed to the program on its command line ("--organize" and the
// paths after it), by this launch or by a later one that the running
// instance took over, and the worker that organizes them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/database.h"
#include "engine/organize_pass.h"

namespace vantoli {

// The paths after the first "--organize", in order, skipping every argument
// of two or more characters that begins with "--" (a single "-" is a path).
// The program path (first argument) is never read. Absent when there is no
// "--organize" or no path after it.
std::optional<std::vector<std::filesystem::path>> organize_args(std::span<const std::string> args);

// Yields the targets of the handed paths one by one: an existing folder gives
// its entries one level deep, in the order the file system lists them (none
// when it cannot be listed); anything else gives itself, whether it exists or
// not. Paths whose final name begins with "." are dropped.
class ShellTargets {
public:
    explicit ShellTargets(std::vector<std::filesystem::path> handed);

    std::optional<std::filesystem::path> next_shell_target();

private:
    std::optional<std::filesystem::path> next_visible_entry();

    std::vector<std::filesystem::path> m_handed;
    size_t m_next = 0;
    std::filesystem::directory_iterator m_entries;  // the folder being listed, or the end
};

// Every target of the handed paths, in order.
std::vector<std::filesystem::path> shell_targets(std::vector<std::filesystem::path> handed);

// The final name of a path read as text ("a/b/" and "a/b/." give "b"); absent
// when the path ends in the root or in "..".
std::optional<std::string> final_name(const std::filesystem::path& path);

// The worker's body: expands the handed paths, organizes the targets under the
// database lock (applying what it is sure of once onboarding is complete),
// shows the main window, reports the outcome in the log, in notifications and
// to the windows ("vantoli://organized" or "vantoli://issue"), ends with the
// store's after-work step (after_store_work) and tells the windows that
// stored data changed.
void organize_handed_paths(AppState& state, std::vector<std::filesystem::path> handed);

// Runs organize_handed_paths on a thread of its own and returns at once.
void spawn_organize_worker(std::shared_ptr<AppState> state, std::vector<std::filesystem::path> handed);

// A later launch's argument list, handed over by the single-instance guard:
// logged, then its "--organize" paths go to a worker, or without paths the
// main window comes forward.
void second_instance(std::shared_ptr<AppState> state, std::span<const std::string> args);

}  // namespace vantoli
