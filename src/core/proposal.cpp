/*
 * Turns one proposal into a JSON object under camelCase keys spelled out here, so renaming a
 * member leaves the keys its readers look up unchanged.
 */
#include "core/proposal.h"

namespace vantoli {
void to_json(OrderedJson& json, const Proposal& proposal) {
    // Starting from a fresh object drops whatever the value held before.
    json = OrderedJson::object();
    json["id"] = proposal.id;
    // Sent as text, which proposal_kind_from_text can read back, so the enum's numbers stay out of
    // the JSON.
    json["kind"] = std::string(proposal_kind_text(proposal.kind));
    json["src"] = proposal.src;
    json["name"] = proposal.name;
    json["destDir"] = proposal.dest_dir;
    json["newName"] = optional_json(proposal.new_name);
    json["category"] = proposal.category;
    write_file_kind_json(json, "fileKind", proposal.file_kind);
    json["reasons"] = proposal.reasons;
    json["confidence"] = proposal.confidence;
    json["status"] = proposal.status;
    json["size"] = proposal.size;
    json["createdAt"] = proposal.created_at;
    json["prefKey"] = proposal.pref_key;
    json["duplicateOf"] = optional_json(proposal.duplicate_of);
    json["error"] = optional_json(proposal.error);
    json["qualifier"] = optional_json(proposal.qualifier);
    json["destExists"] = proposal.dest_exists;
}

}  // namespace vantoli
