// The freedesktop.org Trash, written with plain POSIX calls.
//
// Trashing writes the description first, with O_EXCL so that a name in the
// Trash is claimed by exactly one item, and only then renames the item into
// files/ without replacing anything. An item whose description is missing is
// one no file manager can show, so the description is synced before the
// rename and removed again if the item cannot follow it.
#include "fsops/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/paths.h"
#include "base/refusal.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "fsops/safe_file_ops.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view INFO_SUFFIX = ".trashinfo";
constexpr std::string_view INFO_HEADER = "[Trash Info]";
// A description is a few lines; anything longer is not one.
constexpr size_t MAX_INFO_BYTES = 64 * 1024;
// The description's name is the item's name plus INFO_SUFFIX, and both must fit NAME_MAX.
constexpr size_t MAX_TRASH_NAME_BYTES = NAME_MAX - INFO_SUFFIX.size();
// Numbered names first ("a (2).txt" ...), then random ones, which are as good as never taken.
constexpr int NUMBERED_TRASH_NAMES = 100;
constexpr int MAX_TRASH_NAMES = NUMBERED_TRASH_NAMES + 3;

constexpr std::string_view ITEM_GONE = "It's no longer in the Trash. It may have been emptied.";
constexpr std::string_view NOTHING_THERE = "It isn't there any more.";
constexpr std::string_view NOT_AN_ITEM = "There's nothing at that path that could go to the Trash.";
constexpr std::string_view IS_MOUNT_POINT = "A disk is mounted there, so it can't go to the Trash.";
constexpr std::string_view HOLDS_TRASH = "It holds the Trash itself, so it can't go to the Trash.";
constexpr std::string_view ALREADY_IN_TRASH = "It's in the Trash already.";
constexpr std::string_view NO_FREE_TRASH_NAME = "There's no free name for it in the Trash.";
constexpr std::string_view NO_TRASH_ON_DISK = "There's no Trash on the disk that holds it";
constexpr std::string_view COULD_NOT_TRASH = "Couldn't move it to the Trash";
constexpr std::string_view COULD_NOT_DESCRIBE = "Couldn't write its description in the Trash";
constexpr std::string_view COULD_NOT_RESTORE = "Couldn't put it back";
constexpr std::string_view FOLDER_ON_OTHER_DISK =
    "That place is on another disk, and a folder only moves within one disk, "
    "so it stays in the Trash.";
constexpr std::string_view SPECIAL_ON_OTHER_DISK =
    "That place is on another disk, and this kind of item can't be "
    "copied there, so it stays in the Trash.";

// File systems of the kernel's own, and the desktop's virtual ones, which
// hold no Trash; some of them (autofs, network bridges) would even block
// or mount something when looked at.
constexpr std::string_view PSEUDO_FILE_SYSTEMS[] = {
    "autofs",   "binfmt_misc", "bpf",     "cgroup",          "cgroup2",     "configfs",  "debugfs", "devpts",
    "devtmpfs", "efivarfs",    "fusectl", "fuse.gvfsd-fuse", "fuse.portal", "hugetlbfs", "mqueue",  "nfsd",
    "nsfs",     "proc",        "pstore",  "rpc_pipefs",      "securityfs",  "selinuxfs", "sysfs",   "tracefs",
};

Error os_error(int code) { return Error::from_errno("", code); }

Error tagged(std::string_view tag, std::string text) { return Error::tagged(std::string(tag), std::move(text)); }

// Which file system, and which mount of it, a path is on. A rename works
// only within one mount, so two mounts of one file system (bind mounts)
// count as different when the kernel tells the mount apart.
struct MountKey {
    dev_t dev = 0;
    std::optional<uint64_t> mount_id;

    bool same_mount(const MountKey& other) const {
        return dev == other.dev && (!mount_id || !other.mount_id || *mount_id == *other.mount_id);
    }
};

enum class Links { Follow, NoFollow };

// The key of `name` relative to the folder `dir` (`flags` as for statx), or
// the errno of the failed look-up.
std::expected<MountKey, int> mount_key_at(int dir, const char* name, int flags) {
    struct statx stx {};
    if (::statx(dir, name, AT_STATX_SYNC_AS_STAT | flags, STATX_TYPE | STATX_MNT_ID, &stx) != 0)
        return std::unexpected(errno);
    MountKey key;
    key.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    if (stx.stx_mask & STATX_MNT_ID) key.mount_id = stx.stx_mnt_id;
    return key;
}

std::expected<MountKey, int> mount_key(const fs::path& path, Links links) {
    return mount_key_at(AT_FDCWD, path.c_str(), links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0);
}

// An item on its way to the Trash: `name` relative to the folder `dir`
// (AT_FDCWD when the item is given by its path), and the clean path it is
// known by, which its description records.
struct Source {
    int dir = AT_FDCWD;
    fs::path name;
    fs::path path;
};

// The path made absolute and clean, naming an item (never "/" or "..").
Result<fs::path> item_path(const fs::path& given) {
    std::error_code ec;
    fs::path path = fs::absolute(given, ec);
    if (ec) return fail(os_error(ec.value()).context(std::string(COULD_NOT_TRASH)));
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "a/b/" names b
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return fail(std::string(NOT_AN_ITEM));
    return path;
}

// Creates a folder readable by this user alone, with any missing folders above it.
int make_private_folders(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return 0;
    int code = errno;
    if (code == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
        code = make_private_folders(folder.parent_path());
        if (code != 0) return code;
        if (::mkdir(folder.c_str(), 0700) == 0) return 0;
        code = errno;
    }
    return code == EEXIST ? 0 : code;
}

// files/ and info/ inside a Trash folder: real folders, created when missing.
Result<void> open_trash_subfolders(const fs::path& trash) {
    for (const char* sub : {"files", "info"}) {
        const fs::path folder = trash / sub;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0) return fail(os_error(errno));
        if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", folder.string()));
    }
    return {};
}

// A per-user Trash folder at the top of a file system: a real folder of
// this user's own, so nobody else can read what goes there or point it
// somewhere else with a symbolic link.
Result<void> open_private_trash_folder(const fs::path& folder, uid_t uid) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return fail(os_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid)
        return fail(fmt::format("{} is not a folder of this user's own", folder.string()));
    return open_trash_subfolders(folder);
}

bool shared_trash_usable(const fs::path& shared) {
    struct stat st;
    return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

bool owned_folder(const fs::path& folder, uid_t uid) {
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// The top of the mount that holds the item, found by walking up its path as
// written, so that the original path can be written relative to it.
Result<fs::path> topdir_of(const fs::path& item, const MountKey& item_key) {
    fs::path top = item.parent_path();
    auto parent_key = mount_key(top, Links::Follow);
    if (!parent_key) return fail(os_error(parent_key.error()).context(std::string(COULD_NOT_TRASH)));
    if (!parent_key->same_mount(item_key)) return fail(std::string(IS_MOUNT_POINT));
    while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        auto key = mount_key(up, Links::Follow);
        if (!key || !key->same_mount(item_key)) break;
        top = up;
    }
    return top;
}

// ---- The description file ------------------------------------------------

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Every byte but the unreserved characters and "/" is escaped, as the
// desktop's own libraries do it, so any byte sequence survives.
std::string percent_encode(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (unreserved(c) || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') return std::nullopt;
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    return out;
}

// "YYYY-MM-DDThh:mm:ss" in local time, both ways.
std::string deletion_date(int64_t unix_seconds) { return format_local(unix_seconds, "%Y-%m-%dT%H:%M:%S"); }

std::optional<int64_t> parse_deletion_date(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto number = [&](size_t at, size_t width) -> std::optional<int> {
        int value = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

struct TrashInfo {
    std::string path;  // decoded; absolute or relative
    int64_t deleted_at = 0;
};

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The [Trash Info] group of a description, in the desktop-entry syntax.
// Anything that leaves the original place in doubt (a second Path, an
// escape that is no escape, a ".." that could lead out of the file system)
// makes the whole description unusable.
std::optional<TrashInfo> parse_trash_info(std::string_view text) {
    std::optional<std::string> path;
    std::optional<int64_t> deleted_at;
    bool in_group = false, seen_group = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim_spaces(line).empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (!seen_group && line != INFO_HEADER) return std::nullopt;
            in_group = line == INFO_HEADER && !seen_group;
            seen_group = true;
            continue;
        }
        if (!seen_group) return std::nullopt;
        if (!in_group) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = trim_spaces(line.substr(0, eq));
        const std::string_view value = trim_spaces(line.substr(eq + 1));
        if (key == "Path") {
            if (path) return std::nullopt;
            path = percent_decode(value);
            if (!path || path->empty()) return std::nullopt;
        } else if (key == "DeletionDate") {
            if (deleted_at) return std::nullopt;
            deleted_at = parse_deletion_date(value);
            if (!deleted_at) return std::nullopt;
        }
    }
    if (!path || !deleted_at) return std::nullopt;
    for (const auto& part : fs::path(*path))
        if (part == "..") return std::nullopt;
    return TrashInfo{std::move(*path), *deleted_at};
}

std::string trash_info_text(const std::string& original, int64_t deleted_at) {
    return fmt::format("{}\nPath={}\nDeletionDate={}\n", INFO_HEADER, percent_encode(original),
                       deletion_date(deleted_at));
}

// The name under which an item lies in files/: its own name, then numbered
// names beside it, then a random one; always short enough for its
// description's name.
std::string trash_name(const std::string& name, int attempt) {
    const NameParts parts = split_file_name(name);
    std::string suffix;
    if (attempt > 0 && attempt < NUMBERED_TRASH_NAMES)
        suffix = fmt::format(" ({})", attempt + 1);
    else if (attempt >= NUMBERED_TRASH_NAMES)
        suffix = " " + new_uuid();
    if (parts.stem.size() + suffix.size() + parts.extension.size() <= MAX_TRASH_NAME_BYTES)
        return parts.stem + suffix + parts.extension;
    if (suffix.size() + parts.extension.size() < MAX_TRASH_NAME_BYTES) {
        const size_t room = MAX_TRASH_NAME_BYTES - suffix.size() - parts.extension.size();
        return std::string(truncate_to_bytes(parts.stem, room)) + suffix + parts.extension;
    }
    return std::string(truncate_to_bytes(parts.stem + suffix + parts.extension, MAX_TRASH_NAME_BYTES));
}

// The number of a numbered name ("a (3).txt" is 3, "a.txt" is 1), which
// orders items of one original name trashed within one clock tick.
unsigned name_number(const std::string& name) {
    const std::string stem = split_file_name(name).stem;
    if (stem.size() < 4 || stem.back() != ')') return 1;
    const size_t open = stem.rfind(" (");
    if (open == std::string::npos) return 1;
    unsigned n = 0;
    for (size_t i = open + 2; i + 1 < stem.size(); ++i) {
        if (stem[i] < '0' || stem[i] > '9' || n > 100'000'000) return 1;
        n = n * 10 + static_cast<unsigned>(stem[i] - '0');
    }
    return n == 0 ? 1 : n;
}

std::optional<std::string> read_small_file(int dir_fd, const char* name) {
    const auto file = RegularFile::open(name, FinalLink::Refuse, dir_fd);
    if (!file || file->size() > MAX_INFO_BYTES) return std::nullopt;
    auto text = file->read_prefix(MAX_INFO_BYTES);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Recreates a symbolic link at `to` and removes the one at `from`: the
// link's text is all there is to copy across file systems.
int move_link_across(const fs::path& from, const fs::path& to) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<size_t>(n));
    if (::symlink(target.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        return code;
    }
    return 0;
}

std::string place_taken(const fs::path& place) {
    return fmt::format("Something else is at {} now, so it stays in the Trash.", place.string());
}

}  // namespace

fs::path home_trash_path() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') return fs::path(data_home) / "Trash";
    return home_dir() / ".local" / "share" / "Trash";
}

std::optional<std::string> home_trash_refusal() {
    const fs::path trash = home_trash_path();
    std::vector<fs::path> places = written_and_real(home_dir());
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/')
        places.push_back(normal_folder(data_home));
    const auto inside = [&](const fs::path& path) {
        return std::ranges::any_of(places, [&](const fs::path& place) { return is_inside(place, path); });
    };
    const auto real = real_place(trash);
    if (inside(normal_folder(trash)) && real && inside(*real)) return std::nullopt;
    return fmt::format("The Trash at {} leads outside your home folder, so nothing was moved to it.",
                       tilde_text(trash, home_dir()));
}

Result<TrashDir> open_home_trash() {
    const fs::path dir = home_trash_path();
    auto could_not = [&](Error e) {
        return fail(std::move(e).context(fmt::format("Couldn't set up the Trash at {}", dir.string())));
    };
    if (const int code = make_private_folders(dir); code != 0) return could_not(os_error(code));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return could_not(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return could_not(os_error(ENOTDIR));
    if (auto subfolders = open_trash_subfolders(dir); !subfolders) return could_not(std::move(subfolders).error());
    return TrashDir{dir, {}};
}

Result<TrashDir> open_topdir_trash(const fs::path& topdir, uid_t uid) {
    const std::string user = std::to_string(uid);
    // A shared .Trash made by the administrator is used only when it is a real
    // folder with the sticky bit, so no other user can remove or swap our folder in it.
    const fs::path shared = topdir / ".Trash";
    if (shared_trash_usable(shared)) {
        const fs::path mine = shared / user;
        if (open_private_trash_folder(mine, uid)) return TrashDir{mine, topdir};
    }
    const fs::path own = topdir / (".Trash-" + user);
    VTL_TRY(with_context(open_private_trash_folder(own, uid),
                         fmt::format("Couldn't set up the Trash at {}", own.string())));
    return TrashDir{own, topdir};
}

namespace {

Result<TrashItem> move_source_to_trash_dir(const Source& source, const TrashDir& trash);

Result<TrashItem> move_source_to_trash(const Source& source) {
    auto item_key = mount_key_at(source.dir, source.name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!item_key) {
        if (item_key.error() == ENOENT || item_key.error() == ENOTDIR) return fail(std::string(NOTHING_THERE));
        return fail(os_error(item_key.error()).context(std::string(COULD_NOT_TRASH)));
    }
    if (source.dir != AT_FDCWD) {
        // The folder itself tells whether a disk is mounted on the entry; its
        // path may lead elsewhere by now.
        auto folder_key = mount_key_at(source.dir, "", AT_EMPTY_PATH);
        if (!folder_key) return fail(os_error(folder_key.error()).context(std::string(COULD_NOT_TRASH)));
        if (!folder_key->same_mount(*item_key)) return fail(std::string(IS_MOUNT_POINT));
    }

    // The home Trash may not exist yet: the folder it will be made in decides.
    fs::path home = home_trash_path();
    auto home_key = mount_key(home, Links::Follow);
    while (!home_key && home_key.error() == ENOENT && home.has_relative_path()) {
        home = home.parent_path();
        home_key = mount_key(home, Links::Follow);
    }
    if (home_key && home_key->same_mount(*item_key)) {
        if (auto refused = home_trash_refusal()) return fail(refusal(std::move(*refused)));
        return move_source_to_trash_dir(source, VTL_TRY(open_home_trash()));
    }

    const fs::path topdir = VTL_TRY(topdir_of(source.path, *item_key));
    auto trash = open_topdir_trash(topdir, ::getuid());
    if (!trash) return fail(std::move(trash).error().context(std::string(NO_TRASH_ON_DISK)));
    return move_source_to_trash_dir(source, *trash);
}

}  // namespace

Result<TrashItem> move_to_trash(const fs::path& item) {
    const fs::path path = VTL_TRY(item_path(item));
    return move_source_to_trash(Source{AT_FDCWD, path, path});
}

Result<TrashItem> move_entry_to_trash(int folder, const std::string& name, const fs::path& original) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail(std::string(NOT_AN_ITEM));
    const fs::path path = VTL_TRY(item_path(original));
    return move_source_to_trash(Source{folder, name, path});
}

Result<void> move_all_to_trash(std::span<const fs::path> items) {
    for (const auto& item : items) {
        auto moved = move_to_trash(item);
        if (!moved) {
            const std::string name = item.has_filename() ? item.filename().string() : item.string();
            return fail(std::move(moved).error().context(name));
        }
    }
    return {};
}

Result<TrashItem> move_to_trash_dir(const fs::path& item, const TrashDir& trash) {
    const fs::path path = VTL_TRY(item_path(item));
    return move_source_to_trash_dir(Source{AT_FDCWD, path, path}, trash);
}

namespace {

Result<TrashItem> move_source_to_trash_dir(const Source& source, const TrashDir& trash) {
    const fs::path& path = source.path;
    struct stat st;
    if (::fstatat(source.dir, source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(std::string(NOTHING_THERE));
        return fail(os_error(errno).context(std::string(COULD_NOT_TRASH)));
    }
    const fs::path trash_dir = trash.dir.lexically_normal();
    if (is_inside(path, trash_dir)) return fail(std::string(HOLDS_TRASH));
    if (is_inside(trash_dir, path)) return fail(std::string(ALREADY_IN_TRASH));

    // Relative to the top of its file system in a Trash there, so the entry
    // still holds when the disk is mounted elsewhere next time.
    std::string original = path.string();
    if (!trash.topdir.empty()) {
        const fs::path topdir = trash.topdir.lexically_normal();
        if (is_inside(topdir, path)) original = path.lexically_relative(topdir).string();
    }
    const int64_t now = unix_now();
    const std::string info_text = trash_info_text(original, now);
    const std::string name = source.name.filename().string();

    for (int attempt = 0; attempt < MAX_TRASH_NAMES; ++attempt) {
        const std::string candidate = trash_name(name, attempt);
        const fs::path info_file = trash.dir / "info" / (candidate + std::string(INFO_SUFFIX));
        UniqueFd fd(::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return fail(os_error(errno).context(std::string(COULD_NOT_DESCRIBE)));
        }
        if (!write_all(fd.get(), info_text) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
            const int code = errno;
            ::unlink(info_file.c_str());
            return fail(os_error(code).context(std::string(COULD_NOT_DESCRIBE)));
        }

        const fs::path trashed = trash.dir / "files" / candidate;
        const int code = rename_entry_no_replace(source.dir, source.name, trashed);
        if (code == 0) return TrashItem{trashed, info_file, path, now};
        ::unlink(info_file.c_str());
        // An item without a description (left by a crash or another program) holds this name.
        if (code == EEXIST || code == ENOTEMPTY) continue;
        if (code == ENOENT) return fail(std::string(NOTHING_THERE));
        return fail(os_error(code).context(std::string(COULD_NOT_TRASH)));
    }
    return fail(std::string(NO_FREE_TRASH_NAME));
}

}  // namespace

Result<std::vector<TrashItem>> read_trash_dir(const TrashDir& trash) {
    const fs::path info_dir = trash.dir / "info";
    const fs::path files_dir = trash.dir / "files";
    const fs::path base = trash.topdir.empty() ? trash.dir.parent_path() : trash.topdir;

    const int dir_fd = ::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        if (errno == ENOENT) return std::vector<TrashItem>{};
        return fail(os_error(errno).context(fmt::format("Couldn't read the Trash at {}", trash.dir.string())));
    }
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        const int code = errno;
        ::close(dir_fd);
        return fail(os_error(code).context(fmt::format("Couldn't read the Trash at {}", trash.dir.string())));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);

    struct Entry {
        TrashItem item;
        struct timespec written;
        unsigned number;
        std::string name;
    };
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view file_name = entry->d_name;
        if (file_name.size() <= INFO_SUFFIX.size() || !file_name.ends_with(INFO_SUFFIX)) continue;
        const std::string name(file_name.substr(0, file_name.size() - INFO_SUFFIX.size()));
        if (name == "." || name == "..") continue;

        struct stat info_st;
        if (::fstatat(dir_fd, entry->d_name, &info_st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const auto text = read_small_file(dir_fd, entry->d_name);
        if (!text) continue;
        auto info = parse_trash_info(*text);
        if (!info) continue;
        const fs::path trashed = files_dir / name;
        if (!path_taken(trashed)) continue;

        const fs::path written(info->path);
        const fs::path original = (written.is_absolute() ? written : base / written).lexically_normal();
        if (!original.has_filename()) continue;
        entries.push_back(Entry{TrashItem{trashed, info_dir / file_name, original, info->deleted_at}, info_st.st_mtim,
                                name_number(name), name});
    }

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.item.deleted_at, a.written.tv_sec, a.written.tv_nsec, a.number, a.name) <
               std::tie(b.item.deleted_at, b.written.tv_sec, b.written.tv_nsec, b.number, b.name);
    });
    std::vector<TrashItem> items;
    items.reserve(entries.size());
    for (auto& e : entries) items.push_back(std::move(e.item));
    return items;
}

Result<std::vector<TrashItem>> list_trash() {
    std::vector<TrashItem> all;
    std::set<std::pair<dev_t, ino_t>> seen;
    auto add = [&](const TrashDir& trash) -> Result<void> {
        struct stat st;
        if (::stat(trash.dir.c_str(), &st) != 0 || !seen.emplace(st.st_dev, st.st_ino).second) return {};
        auto items = VTL_TRY(read_trash_dir(trash));
        all.insert(all.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        return {};
    };
    VTL_TRY(add(TrashDir{home_trash_path(), {}}));

    std::ifstream in("/proc/self/mountinfo");
    std::stringstream mountinfo;
    mountinfo << in.rdbuf();
    const uid_t uid = ::getuid();
    const std::string user = std::to_string(uid);
    for (const auto& top : trash_mount_points(mountinfo.str())) {
        // Nothing is created here; a Trash of another user, or one that is
        // no real folder, is not looked into.
        const fs::path shared = top / ".Trash";
        const fs::path in_shared = shared / user;
        if (shared_trash_usable(shared) && owned_folder(in_shared, uid)) (void)add(TrashDir{in_shared, top});
        const fs::path own = top / (".Trash-" + user);
        if (owned_folder(own, uid)) (void)add(TrashDir{own, top});
    }
    return all;
}

std::optional<TrashItem> latest_trash_item(const std::vector<TrashItem>& items, const fs::path& original) {
    const TrashItem* latest = nullptr;
    for (const auto& item : items)
        if (item.original.native() == original.native() && (!latest || item.deleted_at >= latest->deleted_at))
            latest = &item;
    if (!latest) return std::nullopt;
    return *latest;
}

Result<fs::path> restore_from_trash(const TrashItem& item, const std::optional<fs::path>& place) {
    fs::path target = item.original;
    if (place) {
        std::error_code ec;
        target = fs::absolute(*place, ec).lexically_normal();
        if (ec) return fail(os_error(ec.value()).context(std::string(COULD_NOT_RESTORE)));
    }
    if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
    if (target.filename().empty() || target.filename() == "." || target.filename() == "..")
        return fail(fmt::format("{} is no place to put it back", target.string()));

    struct stat st;
    if (::lstat(item.trashed.c_str(), &st) != 0) {
        if (errno == ENOENT) return fail(tagged(TRASH_ITEM_GONE_TAG, std::string(ITEM_GONE)));
        return fail(os_error(errno).context(std::string(COULD_NOT_RESTORE)));
    }
    if (path_taken(target)) return fail(tagged(TRASH_PLACE_TAKEN_TAG, place_taken(target)));

    const auto created = VTL_TRY(create_missing_folders(target.parent_path()));
    auto give_up = [&](Error e) {
        remove_created_folders(created);
        return fail(std::move(e));
    };

    fs::path now_at = target;
    int code = rename_file_no_replace(item.trashed, target);
    if (code == EXDEV) {
        // Another disk is mounted on the way to the original place now.
        if (S_ISREG(st.st_mode)) {
            auto moved = safe_move(item.trashed, target);
            if (!moved) return give_up(std::move(moved).error().context(std::string(COULD_NOT_RESTORE)));
            now_at = *moved;
            code = 0;
        } else if (S_ISLNK(st.st_mode)) {
            code = move_link_across(item.trashed, target);
        } else {
            return give_up(
                Error::message(std::string(S_ISDIR(st.st_mode) ? FOLDER_ON_OTHER_DISK : SPECIAL_ON_OTHER_DISK)));
        }
    }
    if (code == EEXIST || code == ENOTEMPTY) return give_up(tagged(TRASH_PLACE_TAKEN_TAG, place_taken(target)));
    if (code == ENOENT && !path_taken(item.trashed))
        return give_up(tagged(TRASH_ITEM_GONE_TAG, std::string(ITEM_GONE)));
    if (code != 0) return give_up(os_error(code).context(std::string(COULD_NOT_RESTORE)));

    // The item is back; a description left behind would only describe
    // nothing, and listings skip those.
    ::unlink(item.info_file.c_str());
    return now_at;
}

std::vector<fs::path> trash_mount_points(std::string_view mountinfo) {
    // Mount points are written with space, tab, newline and backslash as
    // three octal digits after a backslash.
    auto unescape = [](std::string_view field) {
        auto octal = [](char c) { return c >= '0' && c <= '7'; };
        std::string out;
        for (size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
                octal(field[i + 3])) {
                out.push_back(
                    static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
                i += 3;
            } else {
                out.push_back(field[i]);
            }
        }
        return out;
    };

    std::vector<std::string> order;                             // mount points, first mount first
    std::unordered_map<std::string, std::string> visible_type;  // the last mount made at a point is the one seen
    while (!mountinfo.empty()) {
        const size_t end = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);

        std::vector<std::string_view> fields;
        for (size_t at = 0; at < line.size();) {
            const size_t space = line.find(' ', at);
            const size_t stop = space == std::string_view::npos ? line.size() : space;
            if (stop > at) fields.push_back(line.substr(at, stop - at));
            at = stop + 1;
        }
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, options
        if (fields.size() < 8) continue;
        const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
        if (separator == fields.end() || separator + 1 == fields.end()) continue;
        std::string point = unescape(fields[4]);
        if (point.empty() || point.front() != '/') continue;
        auto [it, added] = visible_type.insert_or_assign(point, std::string(*(separator + 1)));
        if (added) order.push_back(std::move(point));
    }

    std::vector<fs::path> points;
    for (const auto& point : order) {
        const std::string& type = visible_type[point];
        if (std::find(std::begin(PSEUDO_FILE_SYSTEMS), std::end(PSEUDO_FILE_SYSTEMS), type) ==
            std::end(PSEUDO_FILE_SYSTEMS))
            points.emplace_back(point);
    }
    return points;
}

}  // namespace vantoli
