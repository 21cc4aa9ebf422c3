#include "engine/review_holds.h"

#include <fmt/format.h>

#include "engine/proposals.h"

namespace vantoli {

namespace {

Result<std::vector<std::string>> reasons_with(Database& db, const Proposal& proposal, ReferenceCheck references,
                                              ReferenceIndex* index) {
    std::vector<std::string> reasons;

    auto negative = VTL_TRY(db.query(
        "SELECT COUNT(*) FROM feedback WHERE key=?1 AND dest=?2 AND kind IN ('reject','undo_one','correct_away') "
        "AND id > COALESCE((SELECT feedback_id FROM learning_checkpoints WHERE key=?1 AND dest=?2),0)",
        proposal.pref_key, proposal.dest_dir));
    const int64_t count = VTL_TRY(negative.step()) ? negative.int64(0) : 0;
    if (count >= HOLDING_NEGATIVE_FEEDBACK)
        reasons.push_back(fmt::format(
            "You dismissed, corrected or undid this destination {} times. Review required even for an automatic rule.",
            count));

    auto learned = VTL_TRY(db.query("SELECT EXISTS(SELECT 1 FROM preferences WHERE key=?1)", proposal.pref_key));
    const bool has_preference = VTL_TRY(learned.step()) && learned.int64(0) != 0;
    if (has_preference && !VTL_TRY(is_destination_confirmed(db, proposal.pref_key, proposal.dest_dir)))
        reasons.emplace_back(
            "Your previous corrections need destination approval before similar files move automatically.");

    const auto referencing = [&]() -> Result<std::vector<std::filesystem::path>> {
        return index ? index->find(proposal.src) : find_referencing_files(db, proposal.src);
    };
    if (references == ReferenceCheck::Search && !VTL_TRY(referencing()).empty())
        reasons.emplace_back(
            "An indexed document references this file's current path. Moving it may break that reference; review "
            "required.");
    return reasons;
}

}  // namespace

Result<std::vector<std::string>> review_reasons(Database& db, const Proposal& proposal, ReferenceCheck references) {
    return reasons_with(db, proposal, references, nullptr);
}

Result<std::vector<std::string>> review_reasons(Database& db, const Proposal& proposal, ReferenceCheck references,
                                                ReferenceIndex& index) {
    return reasons_with(db, proposal, references, &index);
}

}  // namespace vantoli
