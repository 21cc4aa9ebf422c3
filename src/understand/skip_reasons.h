// Whether a file or folder may be handled right now, and if not, why, in
// one sentence the user reads. Asked before anything is read from a file
// and again just before it is moved, with attributes read afresh each time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/skip_rules.h"

namespace vantoli {

using FileTime = std::chrono::system_clock::time_point;

enum class EntryType : uint8_t { Regular, Directory, Symlink, Special };

// A path's own attributes, read without following a link.
struct PathAttributes {
    EntryType type = EntryType::Regular;
    uint64_t size = 0;
    FileTime modified;
    // The birth time, where the file system records it; absent elsewhere.
    std::optional<FileTime> created;
    uint64_t device = 0;
    uint64_t inode = 0;
    // The last status change (ctime), which no program can set back: any
    // write to the file moves it.
    FileTime changed;
};

// statx without following a link; the error of the call when it fails.
Result<PathAttributes> read_path_attributes(const std::filesystem::path& path);

// The final component of a path as text, bad UTF-8 replaced; trailing
// separators are ignored ("/a/b/" gives "b"); empty for "/" and "".
std::string entry_name(const std::filesystem::path& path);

// What the user has to rename for `path` to be UTF-8 text throughout: the
// path itself when its own name is no text, else the first folder in it
// whose name is none (from the root down to that folder). Empty for a path
// that is text throughout.
std::filesystem::path part_to_rename(const std::filesystem::path& path);

inline constexpr std::string_view REASON_LINK = "Shortcut / symbolic link";
inline constexpr std::string_view REASON_FOLDER = "Folder or app bundle";
inline constexpr std::string_view REASON_HIDDEN_FILE = "Hidden or system file";
inline constexpr std::string_view REASON_DOWNLOADING = "Download or sync still in progress";
inline constexpr std::string_view REASON_NEVER_TOUCH = "Matches a never-touch pattern";
inline constexpr std::string_view REASON_PROTECTED_FILE = "Inside a protected folder";
inline constexpr std::string_view REASON_EMPTY = "Empty file (may still be writing)";
inline constexpr std::string_view REASON_SETTLING = "Changed moments ago — waiting for it to settle";
inline constexpr std::string_view REASON_HIDDEN_FOLDER = "Hidden or system folder";
inline constexpr std::string_view REASON_PACKAGE = "App or package — never moved";
inline constexpr std::string_view REASON_PROTECTED_FOLDER = "Protected folder (or contains one)";
inline constexpr std::string_view REASON_UNREADABLE_NAME =
    "Its name isn't readable text — rename it to let Vantoli organize it";

// What kind of reason a path is left alone for. Decisions (which skips a
// pass lists) compare the code, never the wording.
enum class SkipCode : uint8_t {
    Link,
    Folder,
    Hidden,  // hidden or system files and folders, pipes, sockets and devices
    Downloading,
    ExcludedType,
    NeverTouch,
    Protected,
    Empty,
    Settling,
    Package,
    InArchive,
    Vanished,
    FoldersOff,
    UnreadableName,
};

// Why a path is left alone: the text the user reads, and its code.
struct SkipReason {
    std::string text;
    SkipCode code = SkipCode::Link;

    bool operator==(const SkipReason&) const = default;
};

// Why the file at `path` must be left alone now, or nothing when it may be
// handled. First reason wins: link, folder, hidden by name, special file
// (pipe, socket, device), download in progress, excluded extension,
// never-touch pattern, protected folder, empty, changed less than the
// settling period before `now` (a last-write time in the future counts as
// changed just now). Pure: `now` is the caller's clock reading.
std::optional<SkipReason> file_skip_reason(const SkipRules& rules, const std::filesystem::path& path,
                                           const PathAttributes& attributes, FileTime now);

// The twin test for a folder offered whole: link, hidden by name, package
// or bundle, never-touch pattern, protected (inside a protected folder, or
// holding one).
std::optional<SkipReason> folder_skip_reason(const SkipRules& rules, const std::filesystem::path& path,
                                             const PathAttributes& attributes);

}  // namespace vantoli
