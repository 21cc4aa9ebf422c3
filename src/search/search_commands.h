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

// What one search may hold: longer queries, more different words or longer
// words are refused with a sentence instead of keeping the index busy (and
// every other command waiting) for a query no file could answer.
inline constexpr size_t SEARCH_QUERY_CHARS = 1000;
inline constexpr size_t SEARCH_DISTINCT_WORDS = 32;
inline constexpr size_t SEARCH_WORD_CHARS = 64;
inline constexpr std::string_view SEARCH_TOO_LONG = "That's too long to search for — try a few words from the file.";
inline constexpr std::string_view SEARCH_TOO_MANY_WORDS = "Search for at most 32 different words at a time.";
inline constexpr std::string_view SEARCH_WORD_TOO_LONG = "Words of over 64 letters can't be searched for.";

// The caller holds the database lock. `now` is the local time the query's date
// phrases are read against; `home` is where "~/" notes are relative to. A query
// past the limits above fails with their sentence before the store is read.
Result<SearchResult> search_files(Database& db, std::string_view query, const LocalDateTime& now,
                                  const std::filesystem::path& home);

// The search of files modified before `moment` (Unix seconds), with a line
// naming the meeting `title` and its local start. No moved-file lookup. The
// caller holds the database lock.
Result<SearchResult> search_before(Database& db, std::string_view query, std::string_view title, int64_t moment,
                                   const LocalDateTime& now);

void register_search_commands(CommandTable& table);

}  // namespace vantoli
