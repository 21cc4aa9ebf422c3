// What Vantoli did over the past seven days, from the action history and the
// dates coming up: the front end's week summary and the watcher's weekly notice.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"

namespace vantoli {

struct WeekSummary {
    std::uint64_t organized = 0;                             // moves, moves with a new name, folder moves
    std::uint64_t set_aside = 0;                             // archived, except originals kept by the image tools
    std::uint64_t set_aside_bytes = 0;                       // their sizes
    std::uint64_t images = 0;                                // image-tool outputs
    std::vector<std::pair<std::string, std::uint64_t>> top;  // at most 3 destination folder names
    std::uint64_t dates_soon = 0;                            // not dismissed dates from today to 30 days ahead

    bool operator==(const WeekSummary&) const = default;
};

// {"organized", "setAside", "setAsideBytes", "images", "top": [[name, count]...], "datesSoon"}.
void to_json(OrderedJson& json, const WeekSummary& summary);

// The rolling window of 604,800 seconds up to `now` (Unix seconds); undone
// actions never count. The caller holds the database lock.
Result<WeekSummary> summarize_recent_actions(Database& db, std::int64_t now);

}  // namespace vantoli
