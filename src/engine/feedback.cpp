/*
 * Stores a reaction as a feedback row and, for the two kinds that confirm a destination, also as a
 * learning example drawn from the proposal.
 */
#include "engine/feedback.h"

#include "base/time.h"

namespace vantoli {

Result<void> record_feedback(Database& db, const std::optional<std::string>& proposal_id, std::string_view kind,
                             std::string_view key, std::string_view dest) {
    VTL_TRY(db.execute("INSERT INTO feedback (proposal_id, kind, key, dest, at) VALUES (?1, ?2, ?3, ?4, ?5)",
                       proposal_id, kind, key, dest, unix_now()));
    // The source and name come from the proposals row, so an id that matches none writes no
    // example. A second verdict on the same key and source replaces the destination.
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
