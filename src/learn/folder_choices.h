// What the user decided for particular folders ("sort": organize what is
// inside; "keep": move the folder whole), and the completion of folder names
// typed into a destination picker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/app_state.h"
#include "core/database.h"

namespace vantoli {

inline constexpr std::string_view FOLDER_CHOICE_OUTSIDE_HOME = "Choose a folder inside your home folder.";
// The two choices a folder may have, and the sentence for any other.
inline constexpr std::string_view FOLDER_CHOICE_SORT = "sort";
inline constexpr std::string_view FOLDER_CHOICE_KEEP = "keep";
inline constexpr std::string_view FOLDER_CHOICE_UNKNOWN = "A folder's choice is either “sort” or “keep”.";

struct FolderChoice {
    std::string path;
    std::string choice;

    bool operator==(const FolderChoice&) const = default;
};

// {"path", "choice"}, in that order.
void to_json(OrderedJson& json, const FolderChoice& choice);

// Every stored choice, by path in byte order. The caller holds the lock.
Result<std::vector<FolderChoice>> folder_choices(Database& db);

// The folder as the choice is stored for it: its components joined again,
// so doubled and trailing separators and "." components make no difference.
std::filesystem::path folder_choice_path(const std::filesystem::path& folder);

// The folder a choice may be set for: `path` rebuilt, when it lies below
// the home folder, also once links are resolved, and holds no ".."
// component; otherwise the refusal FOLDER_CHOICE_OUTSIDE_HOME. The home
// folder itself is refused: a choice there would reach every file the user has.
Result<std::filesystem::path> folder_for_choice(std::string_view path, const std::filesystem::path& home);

// Whether a choice is stored for the folder. The caller holds the lock.
Result<bool> has_folder_choice(Database& db, const std::filesystem::path& folder);

// Stores the choice for the folder (keeping the time of its first choice),
// or clears it when `choice` is absent. The caller holds the lock.
Result<void> store_folder_choice(Database& db, const std::filesystem::path& folder,
                                 const std::optional<std::string>& choice);

// Up to eight existing folders for a typed name, best first: folders whose
// name begins with it, then those whose name contains it or whose path ends
// with it, shallow before deep. Nothing for a query under two bytes. Reads
// the folder inventory through `folders`, no table.
std::vector<std::string> folder_suggestions(FolderCache& folders, std::string_view query,
                                            const std::filesystem::path& home, const std::filesystem::path& archive);

}  // namespace vantoli
