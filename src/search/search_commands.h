// Finding files: the search box's command over the file index and the
// program's move history, and the search limited to files modified before a
// calendar meeting.
//   search_files {query} -> {"interpreted": [...], "hits": [SearchHit...]}
// A query ending in " before <meeting title>" (the last such occurrence, the
// word in any ASCII case) is limited to files modified before that imported
// meeting starts; a title no meeting has is searched as plain words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "bridge/dispatcher.h"
#include "core/database.h"
#include "search/query_parse.h"
#include "search/search_result.h"

namespace vantoli {

inline constexpr std::string_view MEETING_TITLE_SHARED =
    "More than one meeting has this title. Choose a dated meeting from Calendar context.";

// The caller holds the database lock. `now` is the local time the query's date
// phrases are read against; `home` is where "~/" notes are relative to.
Result<SearchResult> search_files(Database& db, std::string_view query, const LocalDateTime& now,
                                  const std::filesystem::path& home);

// The search of files modified before `moment` (Unix seconds), with a line
// naming the meeting `title` and its local start. No moved-file lookup. The
// caller holds the database lock.
Result<SearchResult> search_before(Database& db, std::string_view query, std::string_view title, int64_t moment,
                                   const LocalDateTime& now);

// Files the program moved whose old file name holds every term, put in front
// of `hits` with a note saying where they came from; a hit already listed at
// the new path gets the note when it has no snippet.
Result<void> moved_file_hits(Database& db, const std::vector<std::string>& terms, const std::filesystem::path& home,
                             std::vector<SearchHit>& hits);

void register_search_commands(CommandTable& table);

}  // namespace vantoli
