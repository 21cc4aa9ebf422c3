#include "lifeadmin/week_summary.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/text.h"
#include "lifeadmin/deadlines.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t WEEK_SECS = 604'800;
constexpr std::int64_t SOON_DAYS = 30;
constexpr size_t TOP_FOLDERS = 3;

}  // namespace

void to_json(OrderedJson& json, const WeekSummary& s) {
    OrderedJson top = OrderedJson::array();
    for (const auto& [name, count] : s.top) top.push_back(OrderedJson::array({name, count}));
    json = OrderedJson{{"organized", s.organized}, {"setAside", s.set_aside}, {"setAsideBytes", s.set_aside_bytes},
                       {"images", s.images},       {"top", std::move(top)},   {"datesSoon", s.dates_soon}};
}

Result<WeekSummary> summarize_recent_actions(Database& db, std::int64_t now) {
    WeekSummary summary;
    // A file moved twice in the week (tidied, then gathered) is one file: a
    // move from where an earlier one put it carries that file on, and its
    // folder becomes the one it went to last.
    std::map<std::string, std::uint64_t> folders;
    std::map<std::string, std::string> organized_at;  // where an organized file went -> that folder
    auto rows = VTL_TRY(db.query(
        "SELECT kind, category, src, dst, size FROM actions WHERE at >= ?1 AND reverted_at IS NULL ORDER BY id",
        now - WEEK_SECS));
    while (VTL_TRY(rows.step())) {
        const std::string kind = rows.text(0);
        if (kind == "image_output") {
            ++summary.images;
        } else if (kind == "archive") {
            if (rows.text(1) == "Image (original)") continue;
            ++summary.set_aside;
            summary.set_aside_bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(rows.int64(4), 0));
        } else if (kind != "trash") {
            if (auto earlier = organized_at.find(rows.text(2)); earlier != organized_at.end()) {
                if (auto counted = folders.find(earlier->second); counted != folders.end() && --counted->second == 0)
                    folders.erase(counted);
                organized_at.erase(earlier);
            } else {
                ++summary.organized;
            }
            const std::string dst = rows.text(3);
            const fs::path dst_path{dst};
            const std::string folder = dst_path.has_relative_path()
                                           ? to_valid_utf8(dst_path.parent_path().filename().native())
                                           : std::string();
            organized_at[dst] = folder;
            if (!folder.empty()) ++folders[folder];
        }
    }
    std::vector<std::pair<std::string, std::uint64_t>> ranked(folders.begin(), folders.end());
    // By count, highest first; the map already gives equal counts in name order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > TOP_FOLDERS) ranked.resize(TOP_FOLDERS);
    summary.top = std::move(ranked);

    const auto upcoming = VTL_TRY(upcoming_deadlines(db, local_date(now), 0));
    summary.dates_soon = static_cast<std::uint64_t>(
        std::count_if(upcoming.begin(), upcoming.end(), [](const Deadline& d) { return d.days_left <= SOON_DAYS; }));
    return summary;
}

}  // namespace vantoli
