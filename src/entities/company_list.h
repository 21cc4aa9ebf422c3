// The Companies view's list of companies, and the two ways a name leaves it or
// stays out of it: removing a company row, and dismissing a noticed name so
// that it is never suggested again. Dismissals are permanent: nothing removes
// a row of table `company_dismissed`.
//
// The folder inventory is walked by the learning code, which sits above this
// folder, so the program's wiring hands in the walk:
//     register_company_list_commands(table, [](AppState& state, const fs::path& home, const fs::path& excluded) {
//         return load_folder_inventory(state.folder_cache(), home, excluded);
//     });
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/company.h"
#include "core/database.h"
#include "core/folder_inventory.h"

namespace vantoli {

// The folder inventory of `home`, leaving out `excluded` (the archive folder).
using InventorySource = std::function<FolderInventory(AppState& state, const std::filesystem::path& home,
                                                      const std::filesystem::path& excluded)>;

// One company as the Companies view shows it.
struct CompanyEntry {
    std::string name;
    std::string path;
    // "user", "auto:<kind>" for a row the watcher added by itself, "folder" for a work folder.
    std::string source;
    bool exists = false;
    bool person = false;
    bool business = false;             // detected own business
    std::optional<bool> business_set;  // the user's own answer, if any

    bool operator==(const CompanyEntry&) const = default;
};

// {name, path, source, exists, person, business, businessSet}, in that order.
OrderedJson company_entry_json(const CompanyEntry& entry);

// Every company of the list, rows before work folders, each group by
// lower-cased name. Takes the database lock for each read and releases it
// between them; the folder walk, own-business detection and the existence
// tests run without it.
Result<std::vector<CompanyEntry>> list_company_entries(AppState& state, const InventorySource& inventory);

// Records that the name key `key` is not a company. A key already dismissed
// is left as it is. The caller holds the database lock.
Result<void> record_company_dismissal(Database& db, std::string_view key);

// Every dismissed name key.
Result<std::set<std::string>> load_dismissed_company_keys(Database& db);

// Deletes the row named exactly `name` (none is fine) and dismisses the
// name's key, both or neither.
Result<void> remove_company(Database& db, std::string_view name);

// Dismisses the name's key; the companies table is not touched.
Result<void> dismiss_company(Database& db, std::string_view name);

// "Gathered into “{name}”": the label of the session that gathers a
// company's files into its folder.
std::string gather_label(std::string_view name);

// The user undid a whole session labelled `session_label`. When it gathered
// the files of a company the watcher adopted by itself (a row marked auto),
// the user does not want that company: it is removed and its name dismissed,
// so that no later pass adopts it or files into it again. Answers the
// company as it was stored (its name exactly and its folder), or none when
// the session was no such gathering.
Result<std::optional<Company>> forget_company_gathered_by(Database& db, std::string_view session_label);

// companies, remove_company and dismiss_company, all asynchronous.
void register_company_list_commands(CommandTable& table, InventorySource inventory);

}  // namespace vantoli
