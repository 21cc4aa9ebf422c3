// The watcher loop's notices step: the paused reminders, the folder-health
// notice and the nudges, each rate-limited by its marker row. Runs on the
// loop thread every half hour once onboarding is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace vantoli {

// `now` is the current Unix time in seconds (injected so tests can move it).
void run_notices_step(AppState& state, std::int64_t now);

// The name a notice gives a watched folder: its last component, or the text
// as written when it has none.
std::string folder_display_name(const std::filesystem::path& watched);

// "{n} MB" below a gigabyte (at least 1), "{x.y} GB" from it.
std::string nudge_size_text(std::int64_t bytes);

}  // namespace vantoli
