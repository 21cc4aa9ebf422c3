// The one list of companies, clients, institutions and people the user files
// documents for. It is never stored as such: every caller rebuilds it from
// table `companies` and the inventory's work folders under the database lock
// it already holds, so all callers see the same list in the same order.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/company.h"
#include "core/database.h"
#include "core/folder_inventory.h"

namespace vantoli {

// Every row of table `companies` (each one user-added, those the watcher
// adopted marked automatic), then every work folder
// whose name key no company listed before it has, sorted by key length,
// longest first (stable), so callers taking the first match by name find
// "Acme Labs" before "Acme". Alias keys come from the rows' alias lines,
// matched to a company by its exact trimmed name. Folders are not checked for
// existence. Any database failure fails the whole list.
Result<std::vector<Company>> load_companies(Database& db, std::span<const WorkFolder> work_folders);

// (name, path) of every row of table `companies`, by name without regard to
// ASCII case.
Result<std::vector<std::pair<std::string, std::string>>> list_company_rows(Database& db);

// A company with no aliases: the name trimmed of white space, its name key,
// the folder written with single "/" separators (no "." parts after the first
// and no trailing "/"; ".." is kept), and the person flag when that folder sits
// directly in a folder named "people" in any ASCII case.
Company make_company(std::string_view name, const std::filesystem::path& path, bool user_added);

// Company name as stored -> its alias lines, trimmed, empty lines dropped,
// stored order kept. Rows without alias text have no entry.
Result<std::map<std::string, std::vector<std::string>>> load_company_aliases(Database& db);

// Writes the company's row; an existing name keeps its creation time and
// aliases and takes the new folder.
Result<void> upsert_company(Database& db, std::string_view name, std::string_view folder);

// The alias keys of one company from its alias lines, in order: the name key
// of each line, passing over the lines alias_refusal (company_aliases.h)
// answers for and the company's own key, and stopping at MAX_ALIASES keys.
// Repeats stay.
std::vector<std::string> alias_keys(std::span<const std::string> lines, std::string_view company_key);

}  // namespace vantoli
