// The review list's commands: `list_proposals` lists the pending proposals
// of a group, `approve` carries a chosen set out in one undoable session,
// `ignore` sets a chosen set aside (the user turned those destinations down)
// and `correct` gives one proposal another destination folder or name (the
// user taught a destination). Each body holds the database lock for all of
// its store work and emits "vantoli://updated" only after releasing it, and
// only when it succeeded.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/proposal.h"
#include "engine/apply.h"
#include "engine/proposals.h"

namespace vantoli {

inline constexpr std::string_view PROPOSAL_NOT_FOUND = "Proposal not found.";
// An approval that names no suggestion still waiting changes nothing.
inline constexpr std::string_view APPROVE_NONE_CHOSEN = "Choose at least one suggestion to approve.";
inline constexpr std::string_view APPROVE_NONE_WAITING = "Those suggestions aren't waiting for approval any more.";
// A correction may only send a file somewhere inside the user's home.
inline constexpr std::string_view DESTINATION_OUTSIDE_HOME =
    "The destination must be a folder inside your home folder.";
inline constexpr std::string_view DESTINATION_CLIMBS_OUT = "The destination can't go up a folder with “..”.";
// A new name is a name alone: the folder is the destination's to say.
inline constexpr std::string_view NAME_HOLDS_SLASH =
    "A file's name can't hold a slash: give the name alone, without a folder.";

// "organize" lists organize proposals, "cleanup" duplicates and clean-ups,
// any other text (compared exactly) all three.
std::vector<ProposalKind> kinds_for_group(std::string_view group);

// The pending proposals of the given kinds (one to three), surest first and,
// among equals, newest first.
Result<std::vector<Proposal>> load_pending_proposals(Database& db, std::span<const ProposalKind> kinds);

// Marks each proposal found "ignored", whatever its status, and records the
// user's rejection of its destination. Unknown ids are skipped; the first
// database error stops it (those handled stay ignored).
Result<void> ignore_proposals(Database& db, const std::vector<std::string>& ids);

// The folder a correction names: trimmed (but for blanks that end the name
// of something there, typed_path_text), "~" expanded, and a relative path
// taken inside `home` (never the process's working folder). Refuses a
// destination outside `home` or one with a ".." component, and one in the
// program's own data folder (data_folder_refusal, platform/own_data_folder.h).
Result<std::filesystem::path> correction_destination(std::string_view dest_dir, const std::filesystem::path& home);

// The four command bodies. Each takes the locks it needs itself. `approve`
// refuses, writing nothing, a list that names no pending proposal; the ids
// of a list that names some that are not (any more) are passed over.
Result<std::vector<Proposal>> list_proposals(AppState& state, std::string_view group);
Result<ApplyResult> approve(AppState& state, const std::vector<std::string>& ids,
                            const std::optional<std::string>& label);
Result<void> ignore(AppState& state, const std::vector<std::string>& ids);
Result<Proposal> correct(AppState& state, std::string_view id, std::string_view dest_dir,
                         const std::optional<std::string>& new_name);

// `list_proposals` {group}, `approve` {ids, label?}, `ignore` {ids} and
// `correct` {id, destDir, newName?}, all asynchronous.
void register_review_commands(CommandTable& table);

}  // namespace vantoli
