// Why a proposal that is sure enough to apply on its own should still wait
// for the user: this destination was turned down before, the learned
// destination was never confirmed, or another document refers to the file
// where it is now.
//
// Usage, once:
//     auto holds = VTL_TRY(review_reasons(db, proposal, ReferenceCheck::Search));
// for every proposal of a pass:
//     PassHolds holds(db);
//     holds.expect(sources);
//     ... write a files row ...  holds.note_text(id, path, text);
//     auto reasons = VTL_TRY(holds.reasons(proposal, ReferenceCheck::Search));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "core/proposal.h"
#include "engine/reference_index.h"

namespace vantoli {

// Negative feedback since the learning checkpoint that holds a destination back.
inline constexpr int64_t HOLDING_NEGATIVE_FEEDBACK = 2;

enum class ReferenceCheck { Search, Skip };

// The reasons, in a fixed order, that keep the proposal for review; none
// means nothing holds it back. With ReferenceCheck::Skip (privacy mode) no
// stored document text is searched.
Result<std::vector<std::string>> review_reasons(Database& db, const Proposal& proposal, ReferenceCheck references);

// What the holds read from feedback, preferences and confirmed destinations,
// read once for every key and destination.
class HoldLookups {
public:
    static Result<HoldLookups> load(Database& db);

    // Negative feedback on (key, dest) since its learning checkpoint.
    int64_t negative_feedback(const std::string& key, const std::string& dest) const;
    bool has_preference(const std::string& key) const;
    bool is_confirmed(const std::string& key, const std::string& dest) const;

private:
    HoldLookups() = default;
    std::map<std::pair<std::string, std::string>, int64_t> m_negative;
    std::set<std::string> m_preference_keys;
    std::set<std::pair<std::string, std::string>> m_confirmed;
};

// review_reasons for every proposal of a pass, each table read once: feedback,
// preferences and confirmations at the first question, the stored texts at
// the first question about an expected source. The answers are those of
// review_reasons as long as the pass writes no feedback, preference or
// confirmation before its last question and tells note_text of every text it
// writes to table files.
class PassHolds {
public:
    explicit PassHolds(Database& db) : m_db(db), m_references(db) {}

    // The sources the pass will ask about (see ReferenceIndex::expect).
    void expect(std::vector<std::string> sources) { m_references.expect(std::move(sources)); }
    void expect(ReferencePatterns sources) { m_references.expect(std::move(sources)); }

    // The row `id` at `path` was written with `text`; no text keeps the stored one.
    void note_text(int64_t id, std::string_view path, const std::optional<std::string>& text) {
        m_references.note_text(id, path, text);
    }

    Result<std::vector<std::string>> reasons(const Proposal& proposal, ReferenceCheck references);

private:
    Database& m_db;
    std::optional<HoldLookups> m_lookups;
    ReferenceIndex m_references;
};

}  // namespace vantoli
