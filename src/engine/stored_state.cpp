#include "engine/stored_state.h"

#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "engine/stored_files.h"
#include "engine/waiting.h"

namespace vantoli {
namespace {

// One row per path and open proposal; a path without proposals has one row
// with NULL proposal columns. The proposal columns come first (0-15), then
// the path (16), its files row (17-31) and its waiting row (32-37).
constexpr std::string_view SELECT_STORED =
    "SELECT p.id, p.kind, p.name, p.dest_dir, p.new_name, p.category, p.file_kind, p.reasons, p.confidence,\n"
    "       p.status, p.size, p.created_at, p.pref_key, p.duplicate_of, p.error, p.qualifier,\n"
    "       j.value,\n"
    "       f.id, f.name, f.ext, f.kind, f.category, f.vendor, f.project, f.size, f.modified, f.hash, f.text,\n"
    "       f.dev, f.inode, f.mtime_ns, f.ctime_ns,\n"
    "       w.name, w.kind, w.reason, w.other, w.until, w.since\n"
    "  FROM json_each(?1) AS j\n"
    "  LEFT JOIN files AS f ON f.path = j.value\n"
    "  LEFT JOIN waiting AS w ON w.path = j.value\n"
    "  LEFT JOIN proposals AS p ON p.src = j.value AND p.status IN ('pending', 'failed')\n"
    " ORDER BY j.key, p.rowid";

constexpr int PATH_COLUMN = 16;
constexpr int FILE_COLUMN = 17;
constexpr int WAITING_COLUMN = 32;

StoredProposal read_proposal(const Statement& row) {
    return {.id = row.text(0),
            .kind = row.text(1),
            .name = row.text(2),
            .dest_dir = row.text(3),
            .new_name = row.optional_text(4),
            .category = row.text(5),
            .file_kind = row.text(6),
            .reasons = row.text(7),
            .confidence = row.int64(8),
            .status = row.text(9),
            .size = row.int64(10),
            .created_at = row.int64(11),
            .pref_key = row.text(12),
            .duplicate_of = row.optional_text(13),
            .error = row.optional_text(14),
            .qualifier = row.optional_text(15)};
}

StoredFileRow read_file_row(const Statement& row) {
    const int at = FILE_COLUMN;
    const int64_t size = row.int64(at + 7);
    return {.id = row.int64(at),
            .name = row.text(at + 1),
            .ext = row.text(at + 2),
            .kind = row.text(at + 3),
            .category = row.text(at + 4),
            .vendor = row.optional_text(at + 5),
            .project = row.optional_text(at + 6),
            .size = size,
            .modified = row.int64(at + 8),
            .hash = row.optional_text(at + 9),
            .text = row.optional_text(at + 10),
            .identity = read_identity_columns(row, at + 11, size)};
}

StoredWaiting read_waiting(const Statement& row) {
    const int at = WAITING_COLUMN;
    return {.name = row.text(at),
            .kind = row.text(at + 1),
            .reason = row.text(at + 2),
            .other = row.optional_text(at + 3),
            .until = row.optional_int64(at + 4),
            .since = row.int64(at + 5)};
}

}  // namespace

const StoredPath* StoredState::find(const std::string& path) const {
    const auto found = m_paths.find(path);
    return found == m_paths.end() ? nullptr : &found->second;
}

Result<StoredState> load_stored_state(Database& db, const std::vector<std::string>& paths) {
    OrderedJson wanted = OrderedJson::array();
    std::unordered_set<std::string_view> listed;
    // A path the JSON text could not carry unchanged is not loaded, so its
    // rows are written as if nothing were known of them.
    for (const std::string& path : paths)
        if (is_valid_utf8(path) && listed.insert(path).second) wanted.push_back(path);

    StoredState state;
    auto rows = VTL_TRY(db.query(SELECT_STORED, dump_json(wanted)));
    while (VTL_TRY(rows.step())) {
        auto [entry, first] = state.m_paths.try_emplace(rows.text(PATH_COLUMN));
        StoredPath& stored = entry->second;
        if (first) {
            if (!rows.is_null(FILE_COLUMN)) stored.file = read_file_row(rows);
            if (!rows.is_null(WAITING_COLUMN + 1)) stored.waiting = read_waiting(rows);
        }
        if (!rows.is_null(0)) stored.open_proposals.push_back(read_proposal(rows));
    }
    return state;
}

}  // namespace vantoli
