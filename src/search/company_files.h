// The files that belong to one company and are not in its folder yet: indexed
// files that mention it (by name or stored text) and that the program placed
// or that lie directly in a watched folder, then files directly in a watched
// folder whose name mentions it. Callers run an organizing pass over exactly
// these paths (a company's new folder, or a request naming the company).
#pragma once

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
// and vanished files are passed over.
Result<std::vector<std::filesystem::path>> company_file_candidates(Database& db,
                                                                   std::span<const std::filesystem::path> watched,
                                                                   const Company& company);

}  // namespace vantoli
