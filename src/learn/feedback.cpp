/*
 * Writes each reaction as a `feedback` row and keeps what it taught in step: approvals and
 * corrections upsert into `learning_examples`, while the undo kinds delete from it and lower
 * `preferences.hits`. The statements run one after another and the first failure returns, leaving
 * the earlier ones to whatever transaction the caller holds.
 */
#include "learn/feedback.h"

#include <fmt/format.h>

#include "base/time.h"

namespace vantoli {

namespace {

Result<void> take_back_filing(Database& db, const std::string& proposal_id, std::string_view key,
                              std::string_view dest) {
    auto approved = VTL_TRY(db.query(
        fmt::format("SELECT EXISTS (SELECT 1 FROM feedback f WHERE f.proposal_id = ?1 AND {})", STANDING_APPROVAL),
        proposal_id));
    if (VTL_TRY(approved.step()) && approved.int64(0) != 0)
        VTL_TRY(
            db.execute("UPDATE preferences SET hits = hits - 1 WHERE key = ?1 AND dest = ?2 AND hits > 1", key, dest));
    // Matching `dest` as well spares an example that a later correction has pointed at another
    // folder.
    VTL_TRY(
        db.execute("DELETE FROM learning_examples WHERE key = ?1 AND dest = ?2 AND src = (SELECT src FROM "
                   "proposals WHERE id = ?3)",
                   key, dest, proposal_id));
    return {};
}

}  // namespace

Result<void> record_feedback(Database& db, const std::optional<std::string>& proposal_id, std::string_view kind,
                             std::string_view key, std::string_view dest) {
    // This must come before the insert below: the new undo row would itself end the standing
    // approval, and the hit would stay. For the same reason a second undo lowers nothing: hits go
    // 3 to 2 once.
    if (proposal_id && (kind == FEEDBACK_UNDO || kind == FEEDBACK_UNDO_ONE))
        VTL_TRY(take_back_filing(db, *proposal_id, key, dest));
    VTL_TRY(db.execute("INSERT INTO feedback (proposal_id, kind, key, dest, at) VALUES (?1, ?2, ?3, ?4, ?5)",
                       proposal_id, kind, key, dest, unix_now()));
    // Without a matching proposal the SELECT yields no row, so nothing is learned and the call
    // still succeeds.
    if (kind == FEEDBACK_APPROVE || kind == FEEDBACK_CORRECT)
        VTL_TRY(
            db.execute("INSERT INTO learning_examples(key,dest,src,name) SELECT ?1,?2,src,name FROM proposals "
                       "WHERE id=?3 ON CONFLICT(key,src) DO UPDATE SET dest=excluded.dest,name=excluded.name",
                       key, dest, proposal_id));
    return {};
}

Result<void> bump_preference(Database& db, std::string_view key, std::string_view dest) {
    VTL_TRY(db.execute("UPDATE preferences SET hits = hits + 1, updated_at = ?3 WHERE key = ?1 AND dest = ?2", key,
                       dest, unix_now()));
    return {};
}

}  // namespace vantoli
