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

// The refusals of the commands that take a company's name.
inline constexpr std::string_view COMPANY_NAME_EMPTY = "The name is empty.";

// Why `name` can name no company or person, as one sentence: blank text
// (COMPANY_NAME_EMPTY), or text without a letter a-z or digit, whose name
// key is empty ("“…” isn't a name."); none otherwise.
std::optional<std::string> no_name_refusal(std::string_view name);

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

// The companies of the list (rows and work folders) as the pass reads them,
// without the detection of own businesses: the folder walk runs without the
// database lock, the rows are read under it.
Result<std::vector<Company>> listed_companies(AppState& state, const InventorySource& inventory);

// The sentence for a name that is none of the list's companies.
std::string unknown_company_text(std::string_view name);

// Whether the words of `name` stand together in the name, text or path of a
// stored file (the full-text index, every letter case and accent alike):
// where a noticed name was seen. The caller holds the lock.
Result<bool> named_in_stored_files(Database& db, std::string_view name);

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

// companies, remove_company and dismiss_company, all asynchronous. Both of
// the latter refuse, writing nothing, a name that is none (no_name_refusal);
// remove_company also one that is none of the list's companies, and
// dismiss_company one that is neither a company of the list, nor dismissed
// already, nor seen in a stored file.
void register_company_list_commands(CommandTable& table, InventorySource inventory);

}  // namespace vantoli
