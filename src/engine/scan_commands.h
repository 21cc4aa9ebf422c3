// The commands that run a pass for the front end and report the program's
// state: `scan` (the watched folders, stamping lastScan), `scan_folder` (one
// folder, never applying anything), `get_status`, `set_paused`, and the
// waiting list's `waiting`.
//
// Every body takes its settings copy before it locks the database; a body
// that changes the settings holds the settings lock around the database lock.
// "vantoli://updated" is emitted once after a body that changed stored data
// succeeded, with every lock released; a failed body emits nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/action.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/progress.h"
#include "core/settings.h"
#include "engine/organize_pass.h"

namespace vantoli {

// The messages of `scan_folder` for a path with no folder at it: "anymore"
// only for a folder Vantoli knew (watched, chosen, or holding a file it
// indexed or moved), and a file named as a folder is told apart.
inline constexpr std::string_view FOLDER_MISSING_MESSAGE = "That folder doesn't exist.";
inline constexpr std::string_view FOLDER_GONE_MESSAGE = "That folder doesn't exist anymore.";
inline constexpr std::string_view FOLDER_IS_A_FILE_MESSAGE = "That's a file, not a folder.";
// Something else at the path: a pipe, a socket, a device.
inline constexpr std::string_view FOLDER_IS_NO_FOLDER_MESSAGE = "That isn't a folder.";
// Why no folder is at `folder` (a link to one counts), as one of the
// sentences above (FOLDER_MISSING_MESSAGE when nothing is there); none when
// a folder is. Every command that takes an existing folder asks it.
std::optional<std::string_view> folder_presence_refusal(const std::filesystem::path& folder);

// How many recent moves the status lists.
inline constexpr int64_t STATUS_RECENT_MOVES = 8;

struct WatchedFolder {
    std::string path;          // as stored in the settings
    std::string name;          // last component; the whole path when it has none
    uint64_t loose_files = 0;  // files directly inside (links followed) not named ".…"
    bool exists = false;       // an existing folder (links followed)

    bool operator==(const WatchedFolder&) const = default;
};

struct AppStatus {
    bool onboarded = false;
    bool paused = false;
    OrganizeMode mode = OrganizeMode::Balanced;
    std::vector<WatchedFolder> watched;
    uint64_t organized_today = 0;
    uint64_t organized_total = 0;
    uint64_t pending_review = 0;
    uint64_t pending_cleanup = 0;
    uint64_t reclaimable_bytes = 0;
    std::optional<int64_t> last_scan;
    std::vector<Action> recent;
    uint64_t dates_overdue = 0;
    uint64_t dates_soon = 0;

    bool operator==(const AppStatus&) const = default;
};

// {"path", "name", "looseFiles", "exists"} and {"onboarded", "paused",
// "mode", "watched", "organizedToday", "organizedTotal", "pendingReview",
// "pendingCleanup", "reclaimableBytes", "lastScan", "recent", "datesOverdue",
// "datesSoon"}, in those orders.
void to_json(OrderedJson& json, const WatchedFolder& folder);
void to_json(OrderedJson& json, const AppStatus& status);

// Pending proposals of kind organize, pending ones of any other kind, and
// the total size of the latter.
struct PendingCounts {
    uint64_t organize = 0;
    uint64_t other = 0;
    uint64_t other_bytes = 0;

    bool operator==(const PendingCounts&) const = default;
};
Result<PendingCounts> pending_counts(Database& db);

// Actions that stand (not undone, not moves to the trash): those recorded at
// or after `since`, and all of them.
struct ActivityCounts {
    uint64_t since = 0;
    uint64_t total = 0;

    bool operator==(const ActivityCounts&) const = default;
};
Result<ActivityCounts> activity_counts(Database& db, int64_t since);

// The latest actions other than moves to the trash, newest first, undone
// ones included; an action is left out once a later action that is not
// undone took the file on from its destination.
Result<std::vector<Action>> recent_moves(Database& db, int64_t limit);

// The Unix time at which today (local time) began; 0 when the local midnight
// does not exist or occurs twice, so that every action counts as today's.
int64_t start_of_local_day(int64_t now);

// Dated documents that need attention: overdue renewals and bills, and items
// of any kind due within the coming week.
struct DatedCounts {
    uint64_t overdue = 0;
    uint64_t soon = 0;
};

// What the status reads from subsystems above the engine. The program's
// registration supplies it (lifeadmin_commands/status_commands.h); an empty
// one reads as nothing dated.
struct StatusSources {
    // Given the connection (locked) and today's local day "%Y-%m-%d".
    std::function<Result<DatedCounts>(Database&, const std::string& today)> dated_counts{};
};

// A pass over the watched folders (or `watched` instead, for this pass only,
// each of them refused with its sentence when the folder rule refuses it)
// that applies what it is sure of when `apply` is true and onboarding is
// complete; then lastScan is stamped and the settings row saved. `progress`
// hears how many files the pass has read (the commands send it to the windows).
Result<PassStats> scan(AppState& state, bool apply, const std::optional<std::vector<std::string>>& watched,
                       const ProgressSink& progress = {});

// A pass over the entries of one folder that never applies anything and
// leaves lastScan alone; a folder the folder rule refuses (folder_refusal,
// base/system_folders.h) is refused with its sentence.
Result<PassStats> scan_folder(AppState& state, const std::filesystem::path& folder, const ProgressSink& progress = {});

// Reads the program's state for the views; writes nothing of its own.
Result<AppStatus> get_status(AppState& state, const StatusSources& sources);

// Stores the new `paused`. When the row cannot be written, the running
// program keeps the new value all the same and the error is answered.
Result<void> set_paused(AppState& state, bool paused);

// `scan` {apply, watched?}, `scan_folder` {path}, `get_status`, `set_paused`
// {paused} and `waiting`, all asynchronous.
void register_scan_commands(CommandTable& table, StatusSources sources);

}  // namespace vantoli
