// Finding files by words in their names and contents (the file index) and by
// the names they had before the program moved them (the history).
//   search_files {query} -> {"interpreted": [...], "hits": [SearchHit...]}
// A hit: path, name, category, kind, vendor, project, size, modified,
// snippet, exists (always true: files that are gone are left out).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/database.h"

namespace vantoli {

struct SearchHit {
    std::string path;
    std::string name;
    std::string category;
    std::string kind;
    std::optional<std::string> vendor;
    std::optional<std::string> project;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::optional<std::string> snippet;
};

struct SearchResult {
    std::vector<std::string> interpreted;
    std::vector<SearchHit> hits;
};

OrderedJson search_result_json(const SearchResult& result);

// The words of a query, lower-cased, split at white space.
std::vector<std::string> search_terms(std::string_view query);

// The plain search: every term (as a word prefix) in the index, newest first,
// retried with any term when all of them together find nothing; then the moves
// whose old file name held every term, standing first. The caller holds the
// database lock.
Result<SearchResult> search_files(Database& db, std::string_view query, const std::filesystem::path& home);

void register_search_commands(CommandTable& table);

}  // namespace vantoli
