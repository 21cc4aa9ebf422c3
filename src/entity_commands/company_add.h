// Adding a company, client or person by name, giving it other names
// (aliases), and gathering what mentions it into its folder.
//
// Gathering lets an organizing pass plan the files that mention the company
// (the planner puts them in the company's folder, which is now on the list)
// and applies the sure ones in one session of kind "review", so the history
// lists it and undo brings every file back. Nothing here moves a file itself.
//
// Usage (a caller outside the bridge, e.g. the request interpreter):
//     const PassStats stats = VTL_TRY(add_company(state, "Acme", CompanyFolder{}));
//     emit_updated();
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/company.h"
#include "core/database.h"
#include "core/folder_inventory.h"
#include "core/settings.h"
#include "engine/pass_stats.h"

namespace vantoli {

inline constexpr std::string_view COMPANY_NAME_TOO_SHORT = "That name is too short to match safely.";
inline constexpr std::string_view UNKNOWN_COMPANY = "Unknown company.";
inline constexpr std::string_view UNKNOWN_COMPANY_NAME = "Unknown name.";
inline constexpr std::string_view COMPANY_FOLDER_OUTSIDE_HOME = "The company's folder must be inside your home folder.";
inline constexpr std::string_view COMPANY_FOLDER_MISSING = "The company's folder must be an existing folder.";

// A gathered file moves at once from this confidence on, whatever the
// automatic threshold of the settings is; below it the proposal waits.
inline constexpr uint8_t GATHER_MIN_CONFIDENCE = 75;
inline constexpr std::string_view SESSION_GATHER = "review";

// Who asked for a gathering. The user's own request moves the sure files at
// once, whatever the mode, in a session the user approved. The watcher's
// adoption of a company is no one's approval: it moves in an automatic
// session, never in "Review everything" mode nor while organizing is paused
// (as the settings say or, read right before the moves, as the state does),
// and never a file whose place the user decided (user_placed.h); those it
// offers in Review instead, but for a file in the folder a correction of the
// user's named, unchanged since, which it offers nothing.
enum class GatherBy { User, Watcher };

// What the caller of add_company asks for the folder.
struct CompanyFolder {
    bool person = false;                // a person: Documents/People/<name> unless `path` is given
    std::optional<std::string> path{};  // an existing folder inside the home folder
};

// Shorter forms of the name a suggestion came with ("Mossgiel" of "Mossgiel
// Energy"): stored as the new company's aliases, unless it has some already.
using SuggestedAliases = std::span<const std::string>;

// The folder a company may be given: `path` with ".." parts and symbolic links
// resolved must be an existing folder lying inside the (equally resolved) home
// folder, compared by whole components; the home folder itself qualifies. The
// answer is the resolved folder. Anything else is refused with
// COMPANY_FOLDER_MISSING or COMPANY_FOLDER_OUTSIDE_HOME.
Result<std::filesystem::path> company_folder_in_home(std::string_view path, const std::filesystem::path& home);

// The folder new company folders go in: the shallowest inventory folder named
// clients, companies, client or customers (depth below 4, not inside a code
// project; the first met among equals), else home/Documents.
std::filesystem::path company_parent_folder(std::span<const FolderEntry> folders, const std::filesystem::path& home);

// Gathers the files of the company whose name key equals that of `name` (the
// first such in list order). Runs a pass over the candidates without
// automatic application, then applies the candidates' proposals of at least
// GATHER_MIN_CONFIDENCE that `by` may move in one session labelled
// gather_label(name) ("review" for the user, "auto" for the watcher): `sessionId` and
// `autoApplied` report that session, `moveFailures` every file that could not
// be moved, and `review` the candidates' proposals left pending. Takes the
// database lock of `state` only to read and write the store, never across
// the walk or the pass; the caller holds no lock and emits.
Result<PassStats> gather_company_files(AppState& state, const Settings& settings, const std::filesystem::path& home,
                                       std::string_view name, GatherBy by = GatherBy::User);

// Readies the gatherings of the companies named (by name key, as
// gather_company_files finds them) to come one after another: the stored
// files are read once for all of them (search/company_files.h,
// index_company_files), so that each gathering then reads only the rows that
// may mention its company. Takes the database lock only to read.
Result<void> index_gathered_companies(AppState& state, const Settings& settings, const std::filesystem::path& home,
                                      std::span<const std::string> names);

// Trims the name, refuses one whose name key is shorter than 3 characters
// (COMPANY_NAME_TOO_SHORT, nothing written) and aliases as
// set_company_aliases does (checked_aliases, nothing written), writes the row
// with `folder` or, without one, company_parent_folder/<safe name>, and the
// aliases when the row has none yet, then gathers. No folder is
// created until a file moves into it. Same locking as gathering.
Result<PassStats> create_company(AppState& state, const Settings& settings, const std::filesystem::path& home,
                                 std::string_view name, const std::optional<std::filesystem::path>& folder,
                                 SuggestedAliases aliases = {});

// The whole of `add_company` but the event: checks the folder asked for, then
// creates the company. The caller emits
// "vantoli://updated" on success.
Result<PassStats> add_company(AppState& state, std::string_view name, const CompanyFolder& folder,
                              SuggestedAliases aliases = {});

// The whole of `gather_company` but the event.
Result<PassStats> gather_company(AppState& state, std::string_view name);

// Replaces the aliases of the company named `name` (by name key) with the
// trimmed texts, dropping those that repeat its own key or an earlier alias;
// one alias that cannot stand for a company (entities/company_aliases.h: too
// short, too long, a control character, a path, a kind of document) or more
// than MAX_ALIASES of them fail the whole call with one sentence, as
// "“{alias}” is too short — use at least 2 letters.". A company known only as
// a work folder gets its row first. Answers the texts stored.
Result<std::vector<std::string>> set_company_aliases(AppState& state, std::string_view name,
                                                     std::span<const std::string> aliases);

// `add_company` {name, person?, path?}, `gather_company` {name} and
// `set_company_aliases` {name, aliases}: asynchronous; each emits
// "vantoli://updated" after success only.
void register_company_add_commands(CommandTable& table);

}  // namespace vantoli
