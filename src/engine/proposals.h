// The store of proposals: reading a row back, the small writers that change
// a stored proposal, and two read-only questions asked before a proposal may
// be carried out without the user.
//
// Usage:
//     auto found = VTL_TRY(load_proposal(db, id));
//     if (found && found->status == PROPOSAL_PENDING) ...
//     VTL_TRY(set_proposal_status(db, id, PROPOSAL_DONE, std::nullopt));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "core/proposal.h"

namespace vantoli {

// The 17 stored columns in the order every proposal query selects them.
inline constexpr std::string_view PROPOSAL_COLUMNS =
    "id, kind, src, name, dest_dir, new_name, category, file_kind, reasons, confidence, status, size, "
    "created_at, pref_key, duplicate_of, error, qualifier";

// "duplicate" and "cleanup" give their kinds; any other text, "organize" and
// the empty text included, is organize. Exact and case-sensitive.
ProposalKind parse_proposal_kind(std::string_view text);

// Reads the current row of a statement that selected PROPOSAL_COLUMNS. A
// reasons text that is not a JSON array of strings reads as no reasons;
// any other column that does not hold what it should makes the row an error.
// dest_exists is computed now.
Result<Proposal> read_proposal_row(const Statement& row);

// How many of `ids` (each counted as often as it is named) are stored
// proposals that are pending and that load_proposal can read, with one
// query.
Result<uint64_t> count_pending_proposals(Database& db, const std::vector<std::string>& ids);

// The stored proposal, or none for an unknown id.
Result<std::optional<Proposal>> load_proposal(Database& db, std::string_view id);

// Writes a new row with every stored field of the proposal.
Result<void> insert_proposal(Database& db, const Proposal& proposal);

// A status change without an error clears the one stored before.
Result<void> set_proposal_status(Database& db, std::string_view id, std::string_view status,
                                 const std::optional<std::string>& error);

Result<void> update_proposal_plan(Database& db, std::string_view id, std::string_view dest_dir,
                                  const std::optional<std::string>& new_name, const std::vector<std::string>& reasons,
                                  uint8_t confidence);

// The undone proposals of a source count as approved again.
Result<void> mark_reapproved(Database& db, std::string_view src);

// Deletes every pending organize proposal whose destination lies inside
// `folder` (component-wise, the folder itself included): offers to file into
// a place that is no longer wanted. Answers their sources, in store order.
Result<std::vector<std::filesystem::path>> withdraw_offers_into(Database& db, const std::filesystem::path& folder);

// Whether the user confirmed `dest` as the destination of the preference key.
Result<bool> is_destination_confirmed(Database& db, std::string_view key, std::string_view dest);

inline constexpr size_t MAX_REFERENCING_FILES = 8;

// Up to 8 other indexed files whose stored text mentions `path`, so that
// moving it could break a reference; only those that are still existing
// files (not folders), in the order the database gave them.
Result<std::vector<std::filesystem::path>> find_referencing_files(Database& db, std::string_view path);

// The reasons as stored: a compact JSON array of strings.
std::string reasons_json(const std::vector<std::string>& reasons);
// The stored reasons text read back; anything but a JSON array of strings
// gives no reasons.
std::vector<std::string> parse_reasons(std::string_view text);

}  // namespace vantoli
