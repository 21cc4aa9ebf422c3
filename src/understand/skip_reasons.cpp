/*
 * Judges from a path's name, its attributes and the user's rules whether a file or folder is to be
 * left alone. read_path_attributes makes the statx call and fills in the attributes; the two tests
 * then take those attributes, and for files a clock reading, as arguments, so the caller decides
 * how fresh they are. Each test is a chain of early returns, so the order of its lines decides
 * which sentence the user sees when several reasons apply.
 */
#include "understand/skip_reasons.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>

#include "base/paths.h"
#include "base/text.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Extensions that browsers, download managers and sync clients give a file
// while they are still writing it.
constexpr std::string_view DOWNLOADING_EXTENSIONS[] = {
    "crdownload", "part", "partial", "download", "tmp", "opdownload", "icloud", "!ut", "aria2",
};

// 9e9 seconds are 9e18 nanoseconds, just under the 9.22e18 a signed 64-bit count can hold, so
// comparing the period with a nanosecond duration cannot overflow.
constexpr uint64_t MAX_STABILITY_SECS = 9'000'000'000;

// The nanoseconds count forward from the second, also before 1970: -1 s with 500,000,000 ns is
// half a second before the epoch.
FileTime to_file_time(const struct statx_timestamp& t) {
    return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                   std::chrono::nanoseconds(t.tv_nsec)));
}

bool hidden_by_name(std::string_view name) {
    // "~$" marks the lock files of office programs; "Icon\r" holds a
    // folder's custom icon on disks that came from a Mac.
    return name.starts_with('.') || name.starts_with("~$") || name == "Icon\r";
}

}  // namespace

Result<PathAttributes> read_path_attributes(const fs::path& path) {
    struct statx stx {};
    // Without AT_SYMLINK_NOFOLLOW a link would report its target's type and never be seen as a
    // link; AT_NO_AUTOMOUNT keeps a mere look from mounting anything. The birth time is asked for
    // separately, as the basic set lacks it.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &stx) !=
        0)
        return fail(Error::from_errno("statx", errno));
    PathAttributes attributes;
    const auto mode = stx.stx_mode;
    attributes.type = S_ISLNK(mode)   ? EntryType::Symlink
                      : S_ISDIR(mode) ? EntryType::Directory
                      : S_ISREG(mode) ? EntryType::Regular
                                      : EntryType::Special;
    attributes.size = stx.stx_size;
    attributes.modified = to_file_time(stx.stx_mtime);
    // The mask tells whether the file system supplied a birth time; unchecked, a missing one would
    // read as 1970.
    if (stx.stx_mask & STATX_BTIME) attributes.created = to_file_time(stx.stx_btime);
    attributes.device = ::makedev(stx.stx_dev_major, stx.stx_dev_minor);
    attributes.inode = stx.stx_ino;
    attributes.changed = to_file_time(stx.stx_ctime);
    return attributes;
}

std::string entry_name(const fs::path& path) {
    // filename() of "/a/b/" is empty, hence the trimming, which only narrows a view of the path's
    // own text.
    std::string_view text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    return to_valid_utf8(fs::path(text).filename().native());
}

fs::path part_to_rename(const fs::path& path) {
    if (is_text_path(path)) return {};
    if (!is_valid_utf8(path.filename().native())) return path;
    fs::path folder;
    for (const fs::path& part : path) {
        // For "/a/X/c/f", with X alone unreadable, this grows "/", "/a", "/a/X" and returns the
        // last.
        folder /= part;
        if (!is_valid_utf8(part.native())) return folder;
    }
    // Keeps the result non-empty when no single component fails, since empty means nothing needs
    // renaming.
    return path;
}

namespace {

SkipReason skip(std::string_view text, SkipCode code) { return SkipReason{std::string(text), code}; }

}  // namespace

std::optional<SkipReason> file_skip_reason(const SkipRules& rules, const fs::path& path,
                                           const PathAttributes& attributes, FileTime now) {
    const std::string name = entry_name(path);
    if (name.empty()) return std::nullopt;
    const std::string ext = name_extension(name);

    if (attributes.type == EntryType::Symlink) return skip(REASON_LINK, SkipCode::Link);
    if (attributes.type == EntryType::Directory) return skip(REASON_FOLDER, SkipCode::Folder);
    if (hidden_by_name(name)) return skip(REASON_HIDDEN_FILE, SkipCode::Hidden);
    // Pipes, sockets and devices are the system's, never the user's files;
    // reading one could block or have side effects.
    if (attributes.type == EntryType::Special) return skip(REASON_HIDDEN_FILE, SkipCode::Hidden);
    if (std::ranges::find(DOWNLOADING_EXTENSIONS, ext) != std::end(DOWNLOADING_EXTENSIONS))
        return skip(REASON_DOWNLOADING, SkipCode::Downloading);
    if (std::ranges::find(rules.excluded_exts(), ext) != rules.excluded_exts().end())
        return SkipReason{fmt::format("Excluded file type (.{})", ext), SkipCode::ExcludedType};
    if (rules.never_touch(name)) return skip(REASON_NEVER_TOUCH, SkipCode::NeverTouch);
    if (rules.is_protected(path)) return skip(REASON_PROTECTED_FILE, SkipCode::Protected);
    // Age plays no part here: a file of size 0 is left alone however old it is.
    if (attributes.size == 0) return skip(REASON_EMPTY, SkipCode::Empty);

    const auto elapsed = attributes.modified > now ? FileTime::duration::zero() : now - attributes.modified;
    // Beyond about 290 years the period no longer fits the clock's
    // nanoseconds; every file is settling then anyway.
    const auto stability = std::chrono::seconds(std::min<uint64_t>(rules.stability_secs(), MAX_STABILITY_SECS));
    // With a period of 60 seconds, a file written 59 seconds ago waits and one written exactly 60
    // ago passes; a period of 0 holds nothing back.
    if (elapsed < stability) return skip(REASON_SETTLING, SkipCode::Settling);
    return std::nullopt;
}

std::optional<SkipReason> folder_skip_reason(const SkipRules& rules, const fs::path& path,
                                             const PathAttributes& attributes) {
    const std::string name = entry_name(path);
    if (name.empty()) return std::nullopt;
    if (attributes.type == EntryType::Symlink) return skip(REASON_LINK, SkipCode::Link);
    // Narrower than the test for files: a folder named "~$x" is not hidden.
    if (name.starts_with('.')) return skip(REASON_HIDDEN_FOLDER, SkipCode::Hidden);
    if (is_package_bundle(name)) return skip(REASON_PACKAGE, SkipCode::Package);
    if (rules.never_touch(name)) return skip(REASON_NEVER_TOUCH, SkipCode::NeverTouch);
    // Moving a folder carries along what it holds: with "/a/b/keep" protected, "/a/b" has to stay
    // too.
    const bool holds_protected =
        std::ranges::any_of(rules.protected_folders(), [&](const fs::path& folder) { return is_inside(path, folder); });
    if (rules.is_protected(path) || holds_protected) return skip(REASON_PROTECTED_FOLDER, SkipCode::Protected);
    return std::nullopt;
}

}  // namespace vantoli
