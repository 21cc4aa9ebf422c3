#include "engine/home_paths.h"

#include <string>
#include <system_error>

#include "base/json.h"
#include "base/paths.h"
#include "base/time.h"
#include "core/skip_rules.h"
#include "understand/arrivals.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

Result<void> refresh_fts_rows(Database& db, std::span<const int64_t> file_ids) {
    if (file_ids.empty()) return {};
    const std::string ids = dump_json(OrderedJson(std::vector<int64_t>(file_ids.begin(), file_ids.end())));
    // Most files a pass records are as they were: their row in the index is
    // left alone rather than taken out and tokenized again. A new file has no
    // row to take out.
    VTL_TRY(db.execute(
        "DELETE FROM files_fts WHERE rowid IN (SELECT value FROM json_each(?1)) AND rowid NOT IN (\n"
        "    SELECT fts.rowid FROM json_each(?1) AS asked JOIN files ON files.id = asked.value\n"
        "        JOIN files_fts AS fts ON fts.rowid = files.id\n"
        "        WHERE fts.name = files.name AND fts.category = files.category\n"
        "          AND fts.vendor = COALESCE(files.vendor, '') AND fts.project = COALESCE(files.project, '')\n"
        "          AND fts.text = COALESCE(files.text, '') AND fts.path = files.path)",
        ids));
    VTL_TRY(db.execute(
        "INSERT INTO files_fts (rowid, name, category, vendor, project, text, path)\n"
        "    SELECT id, name, category, COALESCE(vendor, ''), COALESCE(project, ''), COALESCE(text, ''), path\n"
        "    FROM files WHERE id IN (SELECT value FROM json_each(?1))\n"
        "        AND NOT EXISTS (SELECT 1 FROM files_fts WHERE rowid = files.id) ORDER BY id",
        ids));
    VTL_TRY(db.execute("DELETE FROM files_behind_index WHERE id IN (SELECT value FROM json_each(?1))", ids));
    return {};
}

Result<void> refresh_fts_row(Database& db, int64_t file_id) { return refresh_fts_rows(db, std::span(&file_id, 1)); }
namespace {

// Moving a file stamps its status-change time, which the stored row keeps to
// tell a file rewritten in place. A row that still names the same file in
// every other part (device, inode, size, last write) takes the new time, so
// the next pass reuses what was read of it instead of reading it again; one
// that was stale already, or a file copied across file systems, keeps its
// old identity and is read afresh.
Result<void> keep_identity_through_move(Database& db, int64_t file_id, const fs::path& now_at) {
    const auto found = regular_file_identity(now_at);
    if (!found) return {};
    const FileIdentity& identity = *found;
    VTL_TRY(
        db.execute("UPDATE files SET ctime_ns = ?2 WHERE id = ?1 AND dev = ?3 AND inode = ?4 AND size = ?5 "
                   "AND mtime_ns = ?6",
                   file_id, identity.changed_ns, static_cast<int64_t>(identity.device),
                   static_cast<int64_t>(identity.inode), static_cast<int64_t>(identity.size), identity.modified_ns));
    return {};
}

}  // namespace

Result<void> update_moved_paths(Database& db, const fs::path& old_path, const fs::path& new_path) {
    // The stale row's full-text row goes first, so the index never lists a
    // file that no row stands for.
    VTL_TRY(db.execute("DELETE FROM files_fts WHERE rowid IN (SELECT id FROM files WHERE path = ?1 AND path != ?2)",
                       new_path, old_path));
    VTL_TRY(db.execute("DELETE FROM files WHERE path = ?1 AND path != ?2", new_path, old_path));
    auto moved = VTL_TRY(db.query("UPDATE files SET path = ?2, name = ?3 WHERE path = ?1 RETURNING id", old_path,
                                  new_path, entry_name(new_path)));
    std::vector<int64_t> ids;
    while (VTL_TRY(moved.step())) ids.push_back(moved.int64(0));
    VTL_TRY(refresh_fts_rows(db, ids));
    for (int64_t id : ids) VTL_TRY(keep_identity_through_move(db, id, new_path));
    VTL_TRY(db.execute("UPDATE OR IGNORE deadlines SET path = ?2 WHERE path = ?1", old_path, new_path));
    VTL_TRY(db.execute("UPDATE OR IGNORE ai_hints SET path = ?2 WHERE path = ?1", old_path, new_path));
    // What the user changed of the proposal that moved it is carried out.
    VTL_TRY(db.execute("DELETE FROM proposal_edits WHERE src = ?1", old_path));
    return {};
}

}  // namespace vantoli
