// One company, client or person on a page of its own: its folder, what the
// folder holds (counted by subfolder, the newest files listed), the dated
// documents filed under it and the aliases the user gave it. Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "lifeadmin/deadlines.h"

namespace vantoli {

// Files sent in `recent`, and the count from which no further subfolder is
// entered.
inline constexpr std::size_t DETAILS_RECENT_FILES = 30;
inline constexpr std::size_t DETAILS_WALK_FILES = 5'000;
inline constexpr std::string_view DETAILS_OTHER_FILES = "Other files";

struct EntityFile {
    std::string name;
    std::string path;
    std::string group;  // the company folder's subfolder it lies under, or "Other files"
    int64_t modified = 0;
    uint64_t size = 0;

    bool operator==(const EntityFile&) const = default;
};

// What a walk of a company's folder found.
struct FolderContents {
    uint64_t total = 0;
    uint64_t total_bytes = 0;
    std::vector<std::pair<std::string, uint64_t>> groups;  // most files first, then by name
    std::vector<EntityFile> recent;                        // newest first, walk order among equals

    bool operator==(const FolderContents&) const = default;
};

struct EntityDetails {
    std::string name;
    std::filesystem::path path;
    bool person = false;
    bool exists = false;
    FolderContents contents;
    std::vector<Deadline> dates;
    std::vector<std::string> aliases;
};

// name, path, person, exists, total, totalBytes, groups, recent, dates,
// aliases, in that order.
void to_json(OrderedJson& json, const EntityDetails& details);

// Walks `folder` without following links or entering hidden entries; a link
// counts as a file. A missing or unreadable folder holds nothing.
FolderContents walk_company_folder(const std::filesystem::path& folder);

// Whether a dated document is shown with its company: it lies inside the
// company's folder (by whole components, so "Acme Group" is not inside
// "Acme"), and a bill is at most 7 days overdue, anything else at most 60.
bool shows_with_company(const Deadline& deadline, const std::filesystem::path& folder);

// The details of the company whose name key equals that of `name`; "Unknown
// name" when there is none. The database lock is taken only for each read,
// never across the walk.
Result<EntityDetails> entity_details(AppState& state, std::string_view name);

// `entity_details` {name}: asynchronous, emits nothing.
void register_company_details_commands(CommandTable& table);

}  // namespace vantoli
