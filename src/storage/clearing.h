// Clearing to the Trash: moves items the last scan reported (caches,
// developer folders, big files) to the Trash as one undoable session. Each
// item is tested again against a fixed list of rules at the moment of the
// request; one that fails a rule, or whose move fails, is named with its
// reason and the others go on.
//
// The session is created before the first move (and deleted again when
// nothing was moved), and each action records where the item lies in the
// Trash, so undo puts back exactly that item. An item moved but not recorded
// is reported as a failure, never counted as done.
//
// The caller holds the database lock; the last scan's lock is taken inside.
//
// Usage:
//     const InsideVerdicts inside = look_inside_requested(*scans, settings, paths);   // no lock held
//     auto db = state.lock_db();
//     const ClearResult result = VTL_TRY(clear_to_trash(*scans, *db, settings, paths, inside));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "storage/disk_scan.h"

namespace vantoli {

inline constexpr std::string_view TRASH_TURNED_OFF =
    "Moving things to the Trash is turned off. You can allow it in Preferences → Cleanup.";

// The refusals, in the order they are tested.
inline constexpr std::string_view CLEAR_NOT_IN_SCAN = "It wasn't in the last scan. Scan again first.";
inline constexpr std::string_view CLEAR_GONE = "It isn't there any more.";
inline constexpr std::string_view CLEAR_LINK = "It's a shortcut now, so Vantoli left it alone.";
inline constexpr std::string_view CLEAR_OUTSIDE_HOME = "It's outside your home folder.";
inline constexpr std::string_view CLEAR_TOP_OF_HOME = "Vantoli never removes a folder at the top of your home folder.";
inline constexpr std::string_view CLEAR_NOT_TEXT =
    "Its name can't be written into the history, so it couldn't be put back. Vantoli left it alone.";
inline constexpr std::string_view CLEAR_NEVER_TOUCH = "It matches one of your never-touch patterns.";
inline constexpr std::string_view CLEAR_NEVER_TOUCH_INSIDE =
    "Something inside it matches one of your never-touch patterns.";
inline constexpr std::string_view CLEAR_MOUNT_INSIDE = "Another disk is mounted inside it, so Vantoli left it alone.";
inline constexpr std::string_view CLEAR_UNREADABLE_INSIDE =
    "Vantoli couldn't look at everything inside it, so it left it alone.";
inline constexpr std::string_view CLEAR_PROTECTED = "It's in a folder you protected.";
inline constexpr std::string_view CLEAR_ARCHIVE =
    "It's part of the Vantoli Archive. Empty the archive from Cleanup instead.";
inline constexpr std::string_view CLEAR_WATCHED = "A folder Vantoli watches is inside it.";
inline constexpr std::string_view CLEAR_TOO_BIG =
    "It's too big to keep in the Trash. If you're sure, delete it yourself in the file manager.";
inline constexpr std::string_view CLEAR_CHANGED = "It changed since the scan. Scan again to check it.";
inline constexpr std::string_view CLEAR_NOT_RECORDED =
    "It's in the Trash, but Vantoli couldn't write it into the history, so put it back from the Trash if you need "
    "it.";

struct ClearResult {
    std::optional<std::string> session_id;
    std::uint64_t done = 0;
    std::uint64_t bytes = 0;
    std::vector<NamedReason> failed;
};
// {"sessionId", "done", "bytes", "failed"}, in that order.
void to_json(OrderedJson& json, const ClearResult& result);

// What a look inside each requested folder found: a never-touch name or a
// part that could not be read (the refusal), or nothing (none). A cache can
// hold a hundred thousand files, so the look is taken before the database
// lock, and only the last scan's lock is held, briefly, to find the folders.
using InsideVerdicts = std::map<std::filesystem::path, std::optional<std::string_view>>;
InsideVerdicts look_inside_requested(DiskScanState& scans, const Settings& settings,
                                     const std::vector<std::string>& paths);

// Whether a disk (or the home's own file system again) is mounted on a folder
// anywhere inside the entry `name` of the folder open as `folder`, reached
// through that descriptor only: moving it to the Trash would take that disk's
// files along, and emptying the Trash would delete them.
bool holds_mount_point(int folder, const std::string& name);

// Gives the totals of the last scan back what clearing took out of them and
// an undo has since put back; the findings stay without it until the next
// scan. The caller holds the database lock and `scan`'s own.
void give_back_undone_clearing(Database& db, LastScan& scan);

// Fails as a whole only when moving to the Trash is off, when no scan
// finished yet, or when the session cannot be created or relabelled. A
// requested folder missing from `inside` is looked into here.
Result<ClearResult> clear_to_trash(DiskScanState& scans, Database& db, const Settings& settings,
                                   const std::vector<std::string>& paths, const InsideVerdicts& inside = {});

}  // namespace vantoli
