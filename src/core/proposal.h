// One change the organizing engine suggests for one file or folder, as a row
// of table `proposals` holds it and as the front end receives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/categories.h"
#include "core/plan.h"

namespace vantoli {

// The statuses a stored proposal goes through. Kept as text, because a row
// may hold a status an older or newer version wrote; only the exact text
// "pending" is ever carried out.
inline constexpr std::string_view PROPOSAL_PENDING = "pending";
inline constexpr std::string_view PROPOSAL_DONE = "done";
inline constexpr std::string_view PROPOSAL_FAILED = "failed";
inline constexpr std::string_view PROPOSAL_IGNORED = "ignored";
inline constexpr std::string_view PROPOSAL_UNDONE = "undone";
inline constexpr std::string_view PROPOSAL_RELEASED = "released";
inline constexpr std::string_view PROPOSAL_REAPPROVED = "reapproved";

// The category stored for an organize proposal that became a duplicate
// while it was being applied.
inline constexpr std::string_view DUPLICATE_CATEGORY = "Duplicate";

struct Proposal {
    std::string id;  // random UUID, hyphenated lower case
    ProposalKind kind = ProposalKind::Organize;
    std::string src;       // the full path as it was when proposed
    std::string name;      // its file name then
    std::string dest_dir;  // full path of the destination folder
    std::optional<std::string> new_name;
    std::string category;  // display name ("Duplicate" for one made while applying)
    FileKind file_kind = FileKind::Other;
    std::vector<std::string> reasons;  // the first is the headline
    uint8_t confidence = 0;
    std::string status{PROPOSAL_PENDING};
    uint64_t size = 0;
    int64_t created_at = 0;  // Unix seconds
    std::string pref_key;
    std::optional<std::string> duplicate_of;  // the copy that stays in place
    std::optional<std::string> error;         // why applying failed
    std::optional<std::string> qualifier;     // put into the name when the planned one is taken
    // Whether dest_dir named an existing folder when the row was read; never stored.
    bool dest_exists = false;

    bool operator==(const Proposal&) const = default;
};

// The 18 members in the order id, kind, src, name, destDir, newName,
// category, fileKind, reasons, confidence, status, size, createdAt, prefKey,
// duplicateOf, error, qualifier, destExists; absent members are null.
void to_json(OrderedJson& json, const Proposal& proposal);

}  // namespace vantoli
