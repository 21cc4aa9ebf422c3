// The history of changes to the user's files: sessions (one batch each) and
// the actions inside them, as tables `sessions` and `actions` hold them and
// as the front end receives them. Actions are never deleted; undo only
// stamps when it reverted one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "core/skip_rules.h"

namespace vantoli {

// Session kinds. Only the exact text "auto" is an automatic session.
inline constexpr std::string_view SESSION_AUTO = "auto";      // applied by a pass
inline constexpr std::string_view SESSION_REVIEW = "review";  // applied because the user asked
inline constexpr std::string_view SESSION_IMAGES = "images";  // image-tool outputs
inline constexpr std::string_view SESSION_TRASH = "trash";    // moved to the trash by disk clearing

// Action kinds, compared as exact text.
inline constexpr std::string_view ACTION_MOVE = "move";                // a file moved, name kept
inline constexpr std::string_view ACTION_MOVE_RENAME = "move_rename";  // moved under the proposal's new name
inline constexpr std::string_view ACTION_MOVE_FOLDER = "move_folder";  // a folder moved whole
inline constexpr std::string_view ACTION_ARCHIVE = "archive";          // set aside into the archive
inline constexpr std::string_view ACTION_IMAGE_OUTPUT = "image_output";
inline constexpr std::string_view ACTION_TRASH = "trash";

struct Session {
    std::string id;  // random UUID, hyphenated lower case
    std::string kind;
    std::string label;       // the heading shown in the history
    int64_t started_at = 0;  // Unix seconds

    bool operator==(const Session&) const = default;
};

// What a caller hands over to record one change; the time is added when it
// is written.
struct ActionToRecord {
    std::string session_id{};
    std::optional<std::string> proposal_id{};
    std::string kind{};
    std::string src{};
    std::string dst{};  // where the item went: the final path
    std::string category{};
    int64_t size = 0;
    std::vector<std::filesystem::path> created_dirs{};  // outermost first
    std::optional<std::string> note{};
};

// One recorded change as the history reads it back, with the reasons and
// confidence of the proposal it carried out while that proposal exists.
struct Action {
    int64_t id = 0;  // increasing: the order of recording
    std::string session_id;
    std::optional<std::string> proposal_id;
    std::string kind;
    std::string src;
    std::string dst;
    std::string category;
    int64_t at = 0;
    std::optional<int64_t> reverted_at;
    std::vector<std::string> reasons;  // empty without a proposal
    std::optional<uint8_t> confidence;
    std::optional<std::string> note;

    bool operator==(const Action&) const = default;
};

// The keys id, sessionId, proposalId, kind, src, dst, category, at,
// revertedAt, reasons, confidence, note; absent members are null.
void to_json(OrderedJson& json, const Action& action);
// "move a.pdf -> /h/Invoices/a.pdf", so failing expectations read well.
void PrintTo(const Action& action, std::ostream* out);

// What undoing a batch of actions achieved.
struct UndoResult {
    uint64_t restored = 0;
    std::vector<NamedReason> failed;  // in the order met
    // Where the restored items (other than trashed ones) now lie; never sent.
    std::vector<std::filesystem::path> restored_paths;
    // Each of restored_paths by its text to its place there, so that a file
    // met again through an earlier move is found without a search.
    std::unordered_map<std::string, std::size_t> restored_index;
    // Where the items moved back had lain, in the order met; never sent.
    std::vector<std::filesystem::path> moved_from;
    // The copies whose offer to be set aside named one of those places: the
    // offers were withdrawn, and the copies are to be planned again with the
    // restored files; never sent.
    std::vector<std::filesystem::path> rechecked_copies;
    // Where the files of restored_paths wait once they were planned again, as
    // the store holds it: with an organize proposal in Review, with a
    // duplicate or cleanup proposal in Cleanup, or with none (untouched).
    uint64_t review = 0;
    uint64_t cleanup = 0;
    uint64_t untouched = 0;

    bool operator==(const UndoResult&) const = default;
};

// {"restored", "failed", "review", "cleanup", "untouched"}, in that order.
void to_json(OrderedJson& json, const UndoResult& result);

}  // namespace vantoli
