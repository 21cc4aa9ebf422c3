/*
 * Works out which reasons keep a proposal waiting for the user, in two ways that have to agree.
 * review_reasons queries the database anew for one proposal, while PassHolds::reasons answers from
 * in-memory lookups and a reference index kept for the whole pass. Both test negative feedback,
 * then an unconfirmed learned destination, then references, and share the texts and the threshold.
 * A rule changed in one path, or in the SQL behind it, must change in the other too.
 */
#include "engine/review_holds.h"

#include <fmt/format.h>

#include "engine/proposals.h"

namespace vantoli {

namespace {

constexpr std::string_view UNCONFIRMED =
    "Your previous corrections need destination approval before similar files move automatically.";
constexpr std::string_view REFERENCED =
    "An indexed document references this file's current path. Moving it may break that reference; review "
    "required.";

std::string dismissed(int64_t count) {
    return fmt::format(
        "You dismissed, corrected or undid this destination {} times. Review required even for an automatic rule.",
        count);
}

}  // namespace

Result<std::vector<std::string>> review_reasons(Database& db, const Proposal& proposal, ReferenceCheck references) {
    std::vector<std::string> reasons;

    // Only feedback with an id above the checkpoint's feedback_id counts; without a checkpoint, 0
    // stands in for it. With a checkpoint at 40 and matching rows 38, 41 and 45, the count is 2,
    // which reaches the threshold and holds the proposal.
    auto negative = VTL_TRY(db.query(
        "SELECT COUNT(*) FROM feedback WHERE key=?1 AND dest=?2 AND kind IN ('reject','undo_one','correct_away') "
        "AND id > COALESCE((SELECT feedback_id FROM learning_checkpoints WHERE key=?1 AND dest=?2),0)",
        proposal.pref_key, proposal.dest_dir));
    const int64_t count = VTL_TRY(negative.step()) ? negative.int64(0) : 0;
    if (count >= HOLDING_NEGATIVE_FEEDBACK) reasons.push_back(dismissed(count));

    auto learned = VTL_TRY(db.query("SELECT EXISTS(SELECT 1 FROM preferences WHERE key=?1)", proposal.pref_key));
    const bool has_preference = VTL_TRY(learned.step()) && learned.int64(0) != 0;
    // The preference is looked up by key alone but the confirmation by key and destination, so a
    // confirmed folder doesn't clear another folder under the same key. A key with no preference
    // is never held for this reason.
    if (has_preference && !VTL_TRY(is_destination_confirmed(db, proposal.pref_key, proposal.dest_dir)))
        reasons.emplace_back(UNCONFIRMED);

    if (references == ReferenceCheck::Search && !VTL_TRY(find_referencing_files(db, proposal.src)).empty())
        reasons.emplace_back(REFERENCED);
    return reasons;
}

Result<HoldLookups> HoldLookups::load(Database& db) {
    HoldLookups lookups;
    // Only text keys and destinations: a blob or number never equals the text
    // that review_reasons binds. (key, dest) is the checkpoints' primary key,
    // so the join finds at most one checkpoint, as the subquery does.
    auto negative =
        VTL_TRY(db.query("SELECT f.key, f.dest, COUNT(*) FROM feedback AS f "
                         "LEFT JOIN learning_checkpoints AS c ON c.key = f.key AND c.dest = f.dest "
                         "WHERE f.kind IN ('reject','undo_one','correct_away') AND typeof(f.key) = 'text' "
                         "AND typeof(f.dest) = 'text' AND f.id > COALESCE(c.feedback_id, 0) "
                         "GROUP BY f.key, f.dest"));
    // GROUP BY yields each pair once, so emplace never drops a count because its key is already
    // taken.
    while (VTL_TRY(negative.step()))
        lookups.m_negative.emplace(std::pair(negative.text(0), negative.text(1)), negative.int64(2));

    auto learned = VTL_TRY(db.query("SELECT DISTINCT key FROM preferences WHERE typeof(key) = 'text'"));
    while (VTL_TRY(learned.step())) lookups.m_preference_keys.insert(learned.text(0));

    auto confirmed = VTL_TRY(
        db.query("SELECT key, dest FROM confirmed_destinations WHERE typeof(key) = 'text' AND typeof(dest) = 'text'"));
    while (VTL_TRY(confirmed.step())) lookups.m_confirmed.emplace(confirmed.text(0), confirmed.text(1));
    return lookups;
}

int64_t HoldLookups::negative_feedback(const std::string& key, const std::string& dest) const {
    const auto found = m_negative.find(std::pair(key, dest));
    // Pairs without counting feedback have no group and so no entry: absence means zero.
    return found == m_negative.end() ? 0 : found->second;
}

bool HoldLookups::has_preference(const std::string& key) const { return m_preference_keys.contains(key); }

bool HoldLookups::is_confirmed(const std::string& key, const std::string& dest) const {
    return m_confirmed.contains(std::pair(key, dest));
}

Result<std::vector<std::string>> PassHolds::reasons(const Proposal& proposal, ReferenceCheck references) {
    // A failed load returns before emplace, leaving m_lookups empty, so the next call tries again.
    if (!m_lookups) m_lookups.emplace(VTL_TRY(HoldLookups::load(m_db)));
    std::vector<std::string> reasons;

    const int64_t count = m_lookups->negative_feedback(proposal.pref_key, proposal.dest_dir);
    if (count >= HOLDING_NEGATIVE_FEEDBACK) reasons.push_back(dismissed(count));

    if (m_lookups->has_preference(proposal.pref_key) && !m_lookups->is_confirmed(proposal.pref_key, proposal.dest_dir))
        reasons.emplace_back(UNCONFIRMED);

    // Skip is tested first, so the index isn't consulted at all then.
    if (references == ReferenceCheck::Search && !VTL_TRY(m_references.find(proposal.src)).empty())
        reasons.emplace_back(REFERENCED);
    return reasons;
}

}  // namespace vantoli
