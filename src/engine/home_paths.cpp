#include "engine/home_paths.h"

#include <system_error>

#include "base/paths.h"
#include "base/time.h"
#include "core/skip_rules.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view STANDARD_HOME_FOLDERS[] = {"Documents", "Pictures", "Movies",      "Videos",
                                                      "Music",     "Library",  "Applications"};

bool same_path(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

}  // namespace

bool is_not_home_root(const fs::path& path, const fs::path& home) {
    if (same_path(path, home)) return false;
    for (std::string_view folder : STANDARD_HOME_FOLDERS)
        if (same_path(path, home / folder)) return false;
    return true;
}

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
