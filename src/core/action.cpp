/*
 * Writes a recorded action and the result of an undo as JSON objects, whose keys come out in the
 * order they are assigned here, and prints an action as one line of text for test output.
 */
#include "core/action.h"

namespace vantoli {
void to_json(OrderedJson& json, const Action& action) {
    json = OrderedJson::object();
    json["id"] = action.id;
    json["sessionId"] = action.session_id;
    json["proposalId"] = optional_json(action.proposal_id);
    json["kind"] = action.kind;
    json["src"] = action.src;
    json["dst"] = action.dst;
    json["category"] = action.category;
    json["at"] = action.at;
    json["revertedAt"] = optional_json(action.reverted_at);
    json["reasons"] = action.reasons;
    json["confidence"] = optional_json(action.confidence);
    json["note"] = optional_json(action.note);
}

void PrintTo(const Action& action, std::ostream* out) {
    *out << action.kind << ' ' << action.src << " -> " << action.dst;
    if (action.reverted_at) *out << " (undone)";
    if (action.note) *out << " [" << *action.note << ']';
}

// A member is sent only if it has a line here; the path lists and their index have none and so
// stay inside the program.
void to_json(OrderedJson& json, const UndoResult& result) {
    json = OrderedJson::object();
    json["restored"] = result.restored;
    json["failed"] = result.failed;
    json["review"] = result.review;
    json["cleanup"] = result.cleanup;
    json["untouched"] = result.untouched;
}

}  // namespace vantoli
