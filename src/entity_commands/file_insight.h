// What the Review view shows beside one proposal: the question to ask, where
// similar files went before, stored files that look related (another version,
// the same project), documents that mention the file's path, how often this
// destination was corrected, turned down or undone for this kind of file, and
// whether an automatic run would hold the proposal back. Reads only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/database.h"
#include "learn/patterns.h"

namespace vantoli {

inline constexpr std::string_view SUGGESTION_GONE = "Suggestion no longer exists.";
inline constexpr std::string_view QUESTION_CONFIRM = "Does this destination look right?";
inline constexpr std::string_view QUESTION_CHOOSE = "Which folder fits this file?";
inline constexpr std::string_view RELATION_SAME_HASH = "Same indexed content hash";
inline constexpr std::string_view RELATION_OTHER_VERSION = "Different content — possible version";
inline constexpr std::string_view RELATION_MAYBE_VERSION = "Possible version — compare before choosing";
inline constexpr std::string_view RELATION_SAME_PROJECT = "Same project";
inline constexpr std::size_t INSIGHT_RELATED_FILES = 8;
inline constexpr std::size_t INSIGHT_EXAMINED_FILES = 5'000;

struct RelatedFile {
    std::string path;
    std::string name;
    int64_t modified = 0;
    std::string relation;

    bool operator==(const RelatedFile&) const = default;
};

struct FileInsight {
    std::string question;
    std::vector<DestinationExample> destinations;
    std::vector<RelatedFile> related;
    std::vector<std::string> references;
    uint64_t corrections = 0;
    uint64_t dismissals = 0;
    uint64_t undos = 0;
    bool automation_held = false;
};

// question, destinations ({path, examples, choices}), related, references,
// corrections, dismissals, undos, automationHeld, in that order.
void to_json(OrderedJson& json, const FileInsight& insight);

// The name with trailing version marks (" v2", "_final", "-draft",
// " (1)", ...) taken off its stem, lower-cased, then "." and the lower-cased
// extension: "Contract v2.pdf" and "contract_final.PDF" give "contract.pdf".
std::string version_key(std::string_view name);

// Feedback rows of `kind` for the exact pair of preference key and destination.
Result<uint64_t> count_feedback(Database& db, std::string_view key, std::string_view dest, std::string_view kind);

// The insight for the proposal `id`, whatever its status; SUGGESTION_GONE
// when there is none. Holds the database lock for the whole read.
Result<FileInsight> file_insight(AppState& state, std::string_view id);

// `file_insight` {id}: asynchronous, emits nothing.
void register_file_insight_commands(CommandTable& table);

}  // namespace vantoli
