/*
 * Turns scan records into the words and JSON the front end reads, and finds nodes of the in-memory
 * folder tree by path. Paths held as raw bytes pass through display_text on the way out. The
 * lookup works in the other direction: it splits a path with path_components and walks down from
 * the root, accepting displayed names as well as raw ones, so a path sent to the front end can be
 * sent back to reach its node.
 */
#include "storage/storage_records.h"

#include "base/text.h"

namespace vantoli {

// The switch has no default, so a compiler can warn when a new note lacks its word. The return
// after it serves only values outside the enumerators.
std::string_view folder_note_text(FolderNote note) {
    switch (note) {
        case FolderNote::Private:
            return "private";
        case FolderNote::Unreadable:
            return "unreadable";
        case FolderNote::Whole:
            return "whole";
        case FolderNote::OtherDisk:
            return "otherDisk";
        case FolderNote::Trash:
            return "trash";
    }
    return "unreadable";
}

std::string_view finding_group_text(FindingGroup group) {
    switch (group) {
        case FindingGroup::Caches:
            return "caches";
        case FindingGroup::Developer:
            return "developer";
        case FindingGroup::Projects:
            return "projects";
        case FindingGroup::Files:
            return "files";
    }
    return "files";
}

std::string_view finding_safety_text(FindingSafety safety) {
    switch (safety) {
        case FindingSafety::Safe:
            return "safe";
        case FindingSafety::Reinstall:
            return "reinstall";
        case FindingSafety::Yours:
            return "yours";
    }
    // A value outside the enumerators reads as the user's own data, not as something safe to
    // clear.
    return "yours";
}

std::string display_text(std::string_view bytes) { return to_valid_utf8(bytes); }

void to_json(OrderedJson& json, const StorageFinding& finding) {
    json = OrderedJson::object();
    json["path"] = display_path(finding.path);
    json["title"] = finding.title;
    json["detail"] = finding.detail;
    json["group"] = finding_group_text(finding.group);
    json["safety"] = finding_safety_text(finding.safety);
    json["kind"] = finding.kind;
    json["bytes"] = finding.bytes;
    json["items"] = finding.items;
    json["modified"] = optional_json(finding.modified);
}

void to_json(OrderedJson& json, const StorageReport& report) {
    json = OrderedJson::object();
    json["home"] = display_path(report.home);
    json["homeBytes"] = report.home_bytes;
    json["files"] = report.files;
    // Set before the loop, so a report without findings still carries the key with an empty array.
    // The two lists below do the same.
    json["findings"] = OrderedJson::array();
    for (const auto& finding : report.findings) json["findings"].push_back(OrderedJson(finding));
    json["bigFiles"] = OrderedJson::array();
    for (const auto& finding : report.big_files) json["bigFiles"].push_back(OrderedJson(finding));
    json["notMeasured"] = OrderedJson::array();
    for (const auto& text : report.not_measured) json["notMeasured"].push_back(text);
    json["finishedAt"] = report.finished_at;
    json["seconds"] = report.seconds;
    json["cancelled"] = report.cancelled;
}

void to_json(OrderedJson& json, const StorageProgress& progress) {
    json = OrderedJson::object();
    json["files"] = progress.files;
    json["bytes"] = progress.bytes;
    json["current"] = display_text(progress.current);
}

// "a//b/" gives "a" and "b": the empty parts between the slashes and after the last one are
// dropped, as is ".". A ".." is kept as an ordinary name and does not climb. The views point into
// the argument, so its text must outlive them.
std::vector<std::string_view> path_components(std::string_view relative) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // start may equal the size after a trailing "/"; substr then gives an empty part and the loop
    // ends on npos.
    while (start <= relative.size()) {
        const size_t end = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

namespace {

// Two passes, so that a child whose bytes match exactly wins over an earlier sibling that merely
// looks the same once displayed. Among several that look the same, the first is taken.
template <typename Node>
Node* find_child(Node& node, std::string_view name) {
    for (auto& child : node.children)
        if (child.name == name) return &child;
    // A name shown with U+FFFD comes back as that text.
    for (auto& child : node.children)
        if (display_text(child.name) == name) return &child;
    return nullptr;
}

// One template serves the const and the mutable lookup. The pointer leads into the tree's own
// vectors, so adding or removing children along the path can invalidate it.
template <typename Node>
Node* find_node(Node& root, std::string_view relative) {
    Node* node = &root;
    for (const std::string_view part : path_components(relative)) {
        node = find_child(*node, part);
        if (!node) return nullptr;
    }
    return node;
}

}  // namespace

const FolderNode* find_folder_node(const FolderNode& root, std::string_view relative) {
    return find_node(root, relative);
}
FolderNode* find_folder_node(FolderNode& root, std::string_view relative) { return find_node(root, relative); }

}  // namespace vantoli
