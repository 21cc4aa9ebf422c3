#include "engine/home_paths.h"

#include <system_error>

#include "base/paths.h"
#include "base/time.h"
#include "core/skip_rules.h"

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

Result<void> refresh_fts_row(Database& db, int64_t file_id) {
    // Most files a pass records are as they were: their row in the index is
    // left alone rather than taken out and tokenized again.
    auto same = VTL_TRY(db.query(
        "SELECT 1 FROM files JOIN files_fts AS fts ON fts.rowid = ?1\n"
        "         WHERE files.id = ?1 AND fts.name = files.name AND fts.category = files.category\n"
        "           AND fts.vendor = COALESCE(files.vendor, '') AND fts.project = COALESCE(files.project, '')\n"
        "           AND fts.text = COALESCE(files.text, '') AND fts.path = files.path",
        file_id));
    if (VTL_TRY(same.step())) return {};
    VTL_TRY(db.execute("DELETE FROM files_fts WHERE rowid = ?1", file_id));
    VTL_TRY(
        db.execute("INSERT INTO files_fts (rowid, name, category, vendor, project, text, path)\n"
                   "         SELECT id, name, category, COALESCE(vendor, ''), COALESCE(project, ''), "
                   "COALESCE(text, ''), path\n"
                   "         FROM files WHERE id = ?1",
                   file_id));
    return {};
}

}  // namespace vantoli
