// The store of proposals: reading a row back, the small writers that change
// a stored proposal, and two read-only questions asked before a proposal may
// be carried out without the user; and what the user changed of a proposal
// in Review, which outlives the proposal row while its file stays the same.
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
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "core/proposal.h"
#include "understand/file_facts.h"

namespace vantoli {

// The reason a proposal whose folder the user chose leads with, and the
// confidence it gets.
inline constexpr std::string_view REASON_USER_CHOSE = "You chose this destination";
inline constexpr uint8_t CORRECTED_CONFIDENCE = 100;
// The engine's reasons about the user's earlier choices begin with this; the
// user's own choice replaces them.
inline constexpr std::string_view USER_CHOICE_REASON_PREFIX = "You ";

// The reasons of a proposal whose folder the user chose: that choice first,
// then those of `old` that do not speak of the user's earlier choices.
std::vector<std::string> corrected_reasons(const std::vector<std::string>& old);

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

// The file an edit was made on, as the pass that proposed it recorded it: a
// regular file by device, inode, size and last write to the nanosecond (a
// change of permissions or tags leaves it the same file), a folder by its
// size and last write.
struct EditedFile {
    uint64_t size = 0;
    int64_t modified = 0;  // whole Unix seconds
    struct Exact {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t modified_ns = 0;
        // The last status change, which a rewrite that put the last write
        // back still moves; none in an edit kept before it was, judged by
        // the rest alone.
        std::optional<int64_t> changed_ns;
        bool operator==(const Exact&) const = default;
    };
    std::optional<Exact> exact;  // regular files

    // Whether what a pass met (its facts and, for a regular file, its
    // identity) is this file, unchanged.
    bool is(const FileFacts& facts, const std::optional<FileIdentity>& identity) const;
    // Whether `later`, this file as the store tells it later, is it
    // unchanged in every part this one keeps.
    bool holds(const EditedFile& later) const;
    bool operator==(const EditedFile&) const = default;
};

// What the user changed of a proposal in Review: its folder, its name or
// both. It stands for the file at `src` while that file is unchanged, so
// that every pass that plans the file again keeps it (whatever else changed
// meanwhile); a file changed in any part EditedFile keeps is planned afresh.
// The parts the user left alone follow the pass.
struct ProposalEdit {
    std::string src;
    std::optional<std::string> dest_dir;  // the folder the user chose
    bool name_chosen = false;
    // With name_chosen: the name the user gave, or none to keep the file's own.
    std::optional<std::string> new_name;
    EditedFile file;

    bool operator==(const ProposalEdit&) const = default;
};

// The proposal with the user's edit in place of what the pass planned: the
// chosen folder leads its reasons and gives it CORRECTED_CONFIDENCE, as the
// correction did.
void apply_edit(Proposal& proposal, const ProposalEdit& edit);

// The file at `src` as the store's files row recorded it, or, for a row
// without its identity, as it is now; none when neither tells it.
Result<std::optional<EditedFile>> edited_file_at(Database& db, std::string_view src);

// The stored edit of a source, if any.
Result<std::optional<ProposalEdit>> load_proposal_edit(Database& db, std::string_view src);
// Every stored edit by source: few rows, one for each file the user edited
// in Review that has not been moved since.
using ProposalEdits = std::unordered_map<std::string, ProposalEdit>;
Result<ProposalEdits> load_proposal_edits(Database& db);
// Writes the edit in place of any stored for its source.
Result<void> save_proposal_edit(Database& db, const ProposalEdit& edit);
Result<void> forget_proposal_edit(Database& db, std::string_view src);

}  // namespace vantoli
