// The desktop Trash, after the freedesktop.org Trash specification 1.0, so
// that file managers show what we put there and undo can take it back out.
//
// An item goes to the Trash of its own file system and is only ever renamed
// into it: the home Trash ($XDG_DATA_HOME/Trash) for the file system that
// holds it, else $topdir/.Trash/$uid or $topdir/.Trash-$uid at the top of the
// item's file system. Each item in files/ has a description in
// info/{name}.trashinfo with its original place and its deletion time.
// Nothing is ever replaced, neither in the Trash nor when an item comes back.
//
// Every call runs on the caller's thread and takes no lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantoli {

// The failure when an item is not in the Trash any more (restored or
// emptied by someone else), and when its place is taken now.
inline constexpr std::string_view TRASH_ITEM_GONE_TAG = "trash_item_gone";
inline constexpr std::string_view TRASH_PLACE_TAKEN_TAG = "trash_place_taken";

// One Trash directory: it holds files/ and info/.
struct TrashDir {
    std::filesystem::path dir;
    // The top of the file system whose Trash this is, against which relative
    // original paths are read. Empty for the home Trash, where original paths
    // are absolute (a relative one, written by someone else, is read against
    // the folder holding the home Trash, as freedesktop.org prescribes).
    std::filesystem::path topdir;
};

// One item in the Trash.
struct TrashItem {
    // Where the item lies now ({trash}/files/{name}); it names the item.
    std::filesystem::path trashed;
    // Its description ({trash}/info/{name}.trashinfo).
    std::filesystem::path info_file;
    // Where it was before it went to the Trash.
    std::filesystem::path original;
    // Unix seconds, from the local-time deletion date.
    std::int64_t deleted_at = 0;
};

// $XDG_DATA_HOME/Trash (absolute only), else ~/.local/share/Trash.
std::filesystem::path home_trash_path();

// Why the home Trash may not take the user's files, or none: it must lie,
// as written and where its links lead, inside the home folder (or inside
// $XDG_DATA_HOME, when that names a place outside home), as every move of the
// user's files must: a link there to another place would carry them out.
std::optional<std::string> home_trash_refusal();

// The home Trash with its files/ and info/, created (0700) when missing.
Result<TrashDir> open_home_trash();

// The Trash for items of the file system whose top is `topdir`:
// $topdir/.Trash/$uid when $topdir/.Trash is a real folder (not a symbolic
// link) with the sticky bit set and the per-user folder in it is ours, else
// $topdir/.Trash-$uid, which must be a real folder owned by `uid`. Missing
// folders are created 0700.
Result<TrashDir> open_topdir_trash(const std::filesystem::path& topdir, uid_t uid);

// Moves a file, folder or symbolic link (never what it points to) to the
// Trash of its file system and answers where it is now. Fails, leaving the
// item where it was, when that file system offers no usable Trash.
Result<TrashItem> move_to_trash(const std::filesystem::path& item);

// Moves the entry `name` of the folder open as `folder` to the Trash, the
// entry reached through that descriptor only: whatever is put at the
// folder's path meanwhile (another folder, a link) is never looked into.
// `original`, the path the entry is known by, is what its description
// records. Fails as move_to_trash does, and when a disk is mounted on the
// entry.
Result<TrashItem> move_entry_to_trash(int folder, const std::string& name, const std::filesystem::path& original);

// Moves each item in turn; stops at the first failure, which names the item.
// The items moved before it stay in the Trash.
Result<void> move_all_to_trash(std::span<const std::filesystem::path> items);

// Moves an item into the given Trash, which must be on the item's file system.
Result<TrashItem> move_to_trash_dir(const std::filesystem::path& item, const TrashDir& trash);

// Every item in the home Trash and in the Trash folders at the top of the
// mounted file systems this user can see. Descriptions that cannot be read
// or understood, and descriptions without their item, are left out. Each
// Trash is listed oldest first (by deletion time, then by when the
// description was written). Fails only when the home Trash cannot be read.
Result<std::vector<TrashItem>> list_trash();

// The items of one Trash, in the order and with the omissions of list_trash.
Result<std::vector<TrashItem>> read_trash_dir(const TrashDir& trash);

// The item to bring back for an original path (compared byte for byte): the
// one with the latest deletion time; of equal times, the later in the list.
std::optional<TrashItem> latest_trash_item(const std::vector<TrashItem>& items, const std::filesystem::path& original);

// Puts an item back at its original place, or at `place` when given,
// creating missing parent folders, and removes its description. Never
// replaces anything: when something is at the place already, the item stays
// in the Trash. Answers where the item lies now: the place itself, except
// when a file has to be copied across file systems and its name is taken
// during the copy, when it keeps a free name beside it.
Result<std::filesystem::path> restore_from_trash(const TrashItem& item,
                                                 const std::optional<std::filesystem::path>& place = std::nullopt);

// The mount points of /proc/self/mountinfo text that can hold a Trash: file
// systems of the kernel's own (proc, sysfs, cgroup, ...) are left out, and a
// mount point mounted over counts once.
std::vector<std::filesystem::path> trash_mount_points(std::string_view mountinfo);

}  // namespace vantoli
