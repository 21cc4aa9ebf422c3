/*
 * Reads the files_changes log by its running seq: one query gives the latest number, the other
 * turns a range of numbers into row ids.
 */
#include "core/files_log.h"

namespace vantoli {

Result<int64_t> files_log_count(Database& db) {
    auto row = VTL_TRY(db.query("SELECT COALESCE(MAX(seq), 0) FROM files_changes"));
    if (!VTL_TRY(row.step())) return 0;
    return row.int64(0);
}

Result<std::optional<std::vector<int64_t>>> files_changed_between(Database& db, int64_t since, int64_t until) {
    if (since > until) return std::nullopt;
    {
        // A floor above `since` ends the answer: floor 10 gives nothing for since 9, while since
        // 10 is still answered.
        auto floor = VTL_TRY(db.query("SELECT seq FROM files_changes_floor WHERE id = 1"));
        if (VTL_TRY(floor.step()) && floor.int64(0) > since) return std::nullopt;
    }
    auto rows = VTL_TRY(db.query("SELECT id FROM files_changes WHERE seq > ?1 AND seq <= ?2", since, until));
    std::vector<int64_t> ids;
    while (VTL_TRY(rows.step())) ids.push_back(rows.int64(0));
    std::ranges::sort(ids);
    return ids;
}

}  // namespace vantoli
