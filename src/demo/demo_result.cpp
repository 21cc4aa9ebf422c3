/*
 * Takes a snapshot of the sandbox and writes it out as JSON. The standing moves and pending
 * proposals come from the database, the file list from a recursive walk of the disk. A failed
 * database read fails the whole answer, while an unreadable file or folder only leaves the list
 * shorter.
 */
#include "demo/demo_result.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "engine/review_commands.h"
#include "engine/scan_commands.h"

namespace vantoli {
namespace fs = std::filesystem;

void to_json(OrderedJson& json, const DemoFile& file) {
    json = OrderedJson::object();
    json["rel"] = file.rel;
    json["size"] = file.size;
}

void to_json(OrderedJson& json, const DemoResult& result) {
    json = OrderedJson::object();
    json["root"] = result.root;
    json["files"] = result.files;
    json["proposals"] = result.proposals;
    json["moved"] = result.moved;
}

void list_demo_files(const fs::path& root, const fs::path& folder, std::vector<DemoFile>& files) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return;
        const fs::path path = it->path();
        if (path.filename().native().starts_with('.')) continue;
        std::error_code entry_error;
        // The type is taken without following links, so a link is neither folder nor plain file
        // here: it is left out, and a link back to a parent can't make the recursion endless.
        const fs::file_status status = it->symlink_status(entry_error);
        if (entry_error) continue;
        if (fs::is_directory(status)) {
            list_demo_files(root, path, files);
        } else if (fs::is_regular_file(status)) {
            const std::uintmax_t size = fs::file_size(path, entry_error);
            if (entry_error) continue;
            fs::path rel = path.lexically_relative(root);
            if (rel.empty()) rel = path;
            files.push_back({.rel = rel.generic_string(), .size = size});
        }
    }
}

Result<DemoResult> demo_result(const fs::path& root, Database& db) {
    DemoResult result;
    result.moved = static_cast<std::int64_t>(VTL_TRY(activity_counts(db, 0)).total);
    result.root = root.native();
    list_demo_files(root, root, result.files);
    // Directory order is unspecified; sorting by rel gives the same list for the same files.
    std::ranges::sort(result.files, {}, &DemoFile::rel);
    constexpr std::array KINDS = {ProposalKind::Organize, ProposalKind::Duplicate, ProposalKind::Cleanup};
    result.proposals = VTL_TRY(load_pending_proposals(db, KINDS));
    return result;
}

}  // namespace vantoli
