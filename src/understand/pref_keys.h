// The learned-preference key and the small naming rules shared by the planner
// and folder understanding: where the user's library folders are, the
// Movies-to-Videos rule, and where a folder of one kind of file goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/categories.h"
#include "core/home_folders.h"

namespace vantoli {

// The key everything learned about a kind of file is stored under:
// "{label}|{party}", both lower-cased with full Unicode rules
// ("invoice|acme corp", "archive|"). No party and an empty party are the same
// key. Keys are compared by exact equality, so this format must not drift.
std::string pref_key(std::string_view label, std::optional<std::string_view> party = std::nullopt);

// Destinations written under "Movies" go to the videos folder: "Movies" and
// "Movies/Videos" give "Videos", "Movies/x" gives "Videos/x"; anything else is
// returned as it is (case-sensitive, "/" only).
std::string platform_folder(std::string_view destination);

// The current user's home folder and XDG user directories; a directory the
// user disabled (pointed at the home folder) takes its English name. Reads
// the user-dirs file on each call: a pass asks once, through its context.
HomeFolders current_user_home_folders();

// The library folders of `home`: the current user's XDG folders when `home`
// is the current user's home folder (compared component by component), else
// the English names inside `home`.
HomeFolders home_folders_for(const std::filesystem::path& home);

// A destination written relative to the home folder with "/"
// ("Documents/Finance/Invoices", "Videos/Screen Recordings") as a full path: a
// first component Documents, Pictures, Music, Videos, Desktop or Downloads
// stands for that library folder; any other is a folder of the home folder.
// Empty pieces are passed over. ".." is not resolved: callers check
// destinations that come from outside (a model's answer) before this.
std::filesystem::path home_destination(const HomeFolders& folders, std::string_view relative);

// The library folder a folder name typed by the user stands for, letter
// case ignored: its English name ("documents") or the name the folder really
// has ("Dokumente"). Absent for any other name.
std::optional<std::filesystem::path> library_folder_named(const HomeFolders& folders, std::string_view name);

// Where a folder holding mostly one kind of file goes, relative to the home
// folder ("Documents/Fonts"), and the label of such a folder.
struct KindFolder {
    std::string_view destination;
    std::string_view label;

    bool operator==(const KindFolder&) const = default;
};

// Absent for folder and other.
std::optional<KindFolder> kind_folder(FileKind kind);
// The plural noun for a kind's files in reason texts: "images", "audio files".
std::string_view kind_plural(FileKind kind);

struct KindCount {
    FileKind kind;
    uint64_t count;

    bool operator==(const KindCount&) const = default;
};

// The kind with the most files, other never chosen. Among equal counts the
// highest-numbered kind wins. Absent when only other (or nothing) was counted.
std::optional<KindCount> dominant_kind(const std::map<FileKind, uint64_t>& counts);

}  // namespace vantoli
