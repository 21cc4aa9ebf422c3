// One search of the file index (files + files_fts) for a parsed query: the
// terms as word prefixes over the full text, narrowed by category or kind and
// by the modification-time window; without terms, the newest files that pass
// the filters. At most 80 rows are read; files that are gone are left out.
#pragma once

#include <string_view>
#include <vector>

#include "core/database.h"
#include "search/query_parse.h"
#include "search/search_result.h"

namespace vantoli {

inline constexpr std::string_view JOIN_ALL = " AND ";
inline constexpr std::string_view JOIN_ANY = " OR ";

// The FTS5 match text: each term as a quoted FTS5 string (double quotes
// removed) followed by the prefix marker, joined by `joiner`.
std::string fts_match_expression(const std::vector<std::string>& terms, std::string_view joiner);

// The caller holds the database lock. `joiner` is JOIN_ALL or JOIN_ANY.
Result<std::vector<SearchHit>> query_file_index(Database& db, const ParsedQuery& query, std::string_view joiner);

}  // namespace vantoli
