// The files that belong to one company and are not in its folder yet: indexed
// files that mention it (by name or stored text) and that the program placed
// or that lie directly in a watched folder, then files directly in a watched
// folder whose name mentions it. Callers run an organizing pass over exactly
// these paths (a company's new folder, or a request naming the company).
//
// Several companies gathered one after another (the watcher adopting what
// stands out) read the stored files once for all of them:
//     VTL_TRY(index_company_files(db, adopted));                 // one reading of the store
//     for (const Company& company : adopted)                    // each reads its own rows
//         candidates = VTL_TRY(company_file_candidates(db, watched, company));
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/company.h"
#include "core/database.h"

namespace vantoli {

// Where the program's moves put files: `dst` of every action not undone and
// not a trash action, as stored.
Result<std::unordered_set<std::string>> load_moved_destinations(Database& db);

// Candidates for `company`, each once, in the order found. `watched` are the
// watched folders as the pass reads them (watched_folders(settings)). The
// caller holds the database lock; the disk is only read. Unreadable folders
// and vanished files are passed over. A company the connection's index holds
// (index_company_files, with the same keys) reads only the rows that index
// found it in and the rows written since; any other reads every stored file.
Result<std::vector<std::filesystem::path>> company_file_candidates(Database& db,
                                                                   std::span<const std::filesystem::path> watched,
                                                                   const Company& company);

// Reads every stored file once and keeps with the connection, for each of
// `companies`, the rows that may mention it: those whose name or the start of
// whose text spells one of its keys, letters and digits run together (what a
// mention needs; company_file_candidates tests each row as before). Only row
// ids are kept, and only until the next index. Inside a transaction nothing is
// kept.
Result<void> index_company_files(Database& db, std::span<const Company> companies);

}  // namespace vantoli
