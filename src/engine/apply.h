// Carrying out proposals: each pending proposal of a list becomes one
// recorded, undoable action of one session. Apart from undo, this is the only
// place where the organizing engine moves the user's files.
//
// Usage (the caller holds the database lock for the whole call):
//     const Settings settings = current_settings(state);
//     auto db = state.lock_db();
//     const ApplyResult result = VTL_TRY(apply_proposals(*db, settings, ids, SESSION_REVIEW, "Approved"));
//     // after the lock is released: emit_updated()
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/skip_rules.h"

namespace vantoli {

class CopyChecks;
class FolderCache;

// Texts with which a single proposal fails; it stays failed with the text as
// its error, and the others go on.
inline constexpr std::string_view APPLY_FILE_GONE = "File no longer exists at its original location";
inline constexpr std::string_view APPLY_FOLDER_GONE = "Folder no longer exists at its original location";
inline constexpr std::string_view APPLY_FOLDER_INTO_ITSELF = "Can't move a folder into itself";
inline constexpr std::string_view APPLY_DESTINATION_PROTECTED = "Destination is inside a protected folder";
// Listed in `failed` for an organize proposal that found its own copy
// already filed at the destination and became a pending duplicate instead.
inline constexpr std::string_view APPLY_ALREADY_FILED = "Already filed — moved to Cleanup as a duplicate";

struct ApplyResult {
    std::optional<std::string> session_id;  // absent when nothing moved
    // Carried out: moved, or kept where it already lay under the name wanted.
    uint64_t done = 0;
    // Of those done, how many were kept where they already lay.
    uint64_t kept = 0;
    std::vector<NamedReason> failed;  // proposal name and why, in the order met
    // Ids of the failed proposals whose file was gone (APPLY_FILE_GONE): a
    // decision about them reads this, never the text.
    std::vector<std::string> file_gone;

    bool operator==(const ApplyResult&) const = default;
};

// {"sessionId": ..., "done": ..., "failed": [...]}, in that order, then
// "kept" when some of those done were kept where they lay.
void to_json(OrderedJson& json, const ApplyResult& result);

// Carries out the pending proposals among `ids`, in order, as one session of
// `session_kind` ("auto" for a pass, "review" for anything the user asked
// for) labelled `label`. Every file and folder is checked again just before
// it moves, and is only ever moved inside the home folder or a folder the
// user chose (move_destination.h), whatever stored the proposal; a proposal
// that cannot be carried out fails alone. An item that already lies where
// its proposal puts it, under the name wanted (the user kept it where it
// is), is carried out as it stands: done and learned from, with no move and
// no action recorded. An automatic
// session leaves proposals that need a person pending, with the reasons
// added. A session the user asked for records its approvals for learning
// when the files it approves go to one folder or are all of one kind and key
// (a group of payslips filed into their years' folders): approving files of
// several kinds for several folders at once accepts the program's plan and is
// no choice of the user's to learn a habit from.
//
// Each move is recorded before it is made, under the final name it will
// take, and the record is confirmed once the move is made (or taken back
// when the name was taken meanwhile or the move failed). So whenever the
// process dies, every item away from its source has an action that undo can
// bring back; records a killed run left in flight are settled first
// (interrupted_apply.h).
//
// A copy is set aside only while the original its offer names is still
// there with the same bytes, outside the archive (copy_checks.h); otherwise
// it stays, its offer is withdrawn and `failed` says why. `copies` holds
// what was compared before the store was taken; without it, the files of a
// copy are read here.
//
// A database error ends the call: what was done before stays done and
// recorded; a move whose record could not be written is not made.
Result<ApplyResult> apply_proposals(Database& db, const Settings& settings, const std::vector<std::string>& ids,
                                    std::string_view session_kind, std::string_view label,
                                    CopyChecks* copies = nullptr);
// The same, then `folders` (the cache of the database's folders) is emptied:
// folders may have been made or emptied, even before a failure. Commands pass
// the state's (state.folder_cache()).
Result<ApplyResult> apply_proposals(Database& db, FolderCache& folders, const Settings& settings,
                                    const std::vector<std::string>& ids, std::string_view session_kind,
                                    std::string_view label, CopyChecks* copies = nullptr);

// The same for work the program does in a folder it made for itself (the
// demo's sandbox): moves may also lead into `own_folder`, as written and as
// it really lies, wherever that is, but never beside it, through a link out
// of it, nor into it once it was replaced by a link (move_destination.h).
Result<ApplyResult> apply_in_own_folder(Database& db, const Settings& settings, const std::filesystem::path& own_folder,
                                        const std::vector<std::string>& ids, std::string_view session_kind,
                                        std::string_view label);

// Tests only: runs between recording a move and making it, with the path
// the move will take. Returns the hook it replaces.
std::function<void(const std::filesystem::path&)> set_before_recorded_move(
    std::function<void(const std::filesystem::path&)> hook);

}  // namespace vantoli
