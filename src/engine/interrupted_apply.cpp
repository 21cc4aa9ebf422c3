#include "engine/interrupted_apply.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/log.h"
#include "core/proposal.h"
#include "engine/home_paths.h"
#include "engine/proposals.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// A move across file systems links its verified copy into place before it
// removes the source, so a kill in between leaves the same bytes in both
// places. The copy goes, as the move itself removes it when the source
// cannot be removed. One entry under two spellings (on a file system that
// ignores letter case) is left alone.
void remove_unfinished_copy(const fs::path& source, const fs::path& destination) {
    struct stat src, dst;
    if (::lstat(source.c_str(), &src) != 0 || ::lstat(destination.c_str(), &dst) != 0) return;
    if (!S_ISREG(src.st_mode) || !S_ISREG(dst.st_mode)) return;
    if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
        if (src.st_nlink < 2) return;
    } else {
        const auto a = hash_file(source);
        const auto b = hash_file(destination);
        if (!a || !b || *a != *b) return;
    }
    ::unlink(destination.c_str());
}

}  // namespace

Result<void> settle_actions_in_flight(Database& db) {
    for (const ActionInFlight& action : VTL_TRY(load_actions_in_flight(db))) {
        if (action.recorded && !action.reverted) {
            const fs::path source(action.src);
            const fs::path destination(action.dst);
            // Made only when the item left its source and something stands at
            // its destination; anything else counts as not made, so nothing
            // that stands there by chance is ever taken for the moved item.
            const bool made = source != destination && path_taken(destination) && !path_taken(source);
            if (made) {
                // What the killed run would have written next, short of
                // the approval's feedback.
                VTL_TRY(update_moved_paths(db, source, destination));
                if (action.proposal_id)
                    if (const auto proposal = VTL_TRY(load_proposal(db, *action.proposal_id));
                        proposal && proposal->status == PROPOSAL_PENDING)
                        VTL_TRY(set_proposal_status(db, proposal->id, PROPOSAL_DONE, std::nullopt));
            } else {
                if (source != destination) remove_unfinished_copy(source, destination);
                remove_created_folders(action.created_dirs);
                VTL_TRY(mark_action_reverted(db, action.id));
            }
            write_log(fmt::format("settled an interrupted move of {} to {}: {}", action.src, action.dst,
                                  made ? "made" : "not made, marked as taken back"));
        }
        VTL_TRY(confirm_action(db, action.id));
    }
    return {};
}

}  // namespace vantoli
