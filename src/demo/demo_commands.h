// The demo sandbox's commands. `demo_reset` rebuilds the sample files and the
// sandbox's own database and runs the real organizing pass over them;
// `demo_apply` carries out what it proposed (up to three rounds, each a
// "Demo tidy-up" session); `demo_undo` takes every demo session back and
// proposes afresh. All three answer the sandbox's DemoResult. `demo_reveal`
// shows the sandbox's Downloads folder in the file manager.
//
// None of them locks or reads the user's database or writes the user's
// settings, and the only event they send is the progress of their slow steps; each pass has its own folder cache and
// engine state, so the user's passes keep their recognition budget and analysis memory. The demo commands run one at a
// time (demo_turn), so a reset never deletes the sandbox's database while another demo command has it open.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/progress.h"
#include "core/settings.h"
#include "demo/demo_result.h"

namespace vantoli {

inline constexpr std::string_view DEMO_SESSION_KIND = "review";
inline constexpr std::string_view DEMO_SESSION_LABEL = "Demo tidy-up";
inline constexpr std::string_view DEMO_COMPANY = "Corvanta";
inline constexpr int DEMO_APPLY_ROUNDS = 3;

// The bodies, on the sandbox at `root` with its database file `database`,
// with the user's current `settings` (only read). Each takes the demo turn
// for its whole run. `progress` hears how far the slow steps are: the files
// the pass has read (reset and undo) and the files put back (undo); the
// commands send it to the windows, and nothing else.
Result<DemoResult> demo_reset(const std::filesystem::path& root, const std::filesystem::path& database,
                              const Settings& settings, const ProgressSink& progress = {});
Result<DemoResult> demo_apply(const std::filesystem::path& root, const std::filesystem::path& database,
                              const Settings& settings, const ProgressSink& progress = {});
Result<DemoResult> demo_undo(const std::filesystem::path& root, const std::filesystem::path& database,
                             const Settings& settings, const ProgressSink& progress = {});

// Tests only: called with the command's name as a demo body starts waiting
// for its turn and again once it holds it. Returns the hook it replaces.
enum class DemoTurnStage { Waiting, Holding };
using DemoTurnHook = std::function<void(std::string_view command, DemoTurnStage stage)>;
DemoTurnHook set_demo_turn_hook(DemoTurnHook hook);

void register_demo_commands(CommandTable& table);

}  // namespace vantoli
