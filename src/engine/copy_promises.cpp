/*
 * Keeps, by device and inode, the moment until which a waiting copy stays where it is. Lookups go
 * to a map filled by one reading of the table, so a promise written afterwards shows up there
 * after the next load.
 */
#include "engine/copy_promises.h"

#include <algorithm>

namespace vantoli {

std::optional<int64_t> CopyPromises::until_for(const FileIdentity& file) const {
    const auto found = m_by_file.find({file.device, file.inode});
    if (found == m_by_file.end()) return std::nullopt;
    const Promise& promise = found->second;
    // An inode number can be reused once its file is deleted, so a different size or write time
    // means no promise.
    if (promise.size != file.size || promise.modified_ns != file.modified_ns) return std::nullopt;
    return promise.until;
}

void CopyPromises::add(const FileIdentity& file, int64_t until) {
    m_by_file[{file.device, file.inode}] = Promise{file.size, file.modified_ns, until};
}

Result<CopyPromises> load_copy_promises(Database& db) {
    CopyPromises promises;
    auto rows = VTL_TRY(db.query("SELECT device, inode, size, modified_ns, until FROM copy_promises"));
    while (VTL_TRY(rows.step())) {
        FileIdentity file;
        // SQLite integers are signed: an inode above INT64_MAX is stored as a negative number, and
        // the cast restores it.
        file.device = static_cast<uint64_t>(rows.int64(0));
        file.inode = static_cast<uint64_t>(rows.int64(1));
        file.size = static_cast<uint64_t>(rows.int64(2));
        file.modified_ns = rows.int64(3);
        promises.add(file, rows.int64(4));
    }
    return promises;
}

// With now at 100 and 500 stored for an unchanged file, 400 leaves 500 and 600 replaces it; had
// the size changed, 400 would replace it too.
Result<void> keep_copy_promise(Database& db, const FileIdentity& file, int64_t until, int64_t now) {
    VTL_TRY(db.execute("DELETE FROM copy_promises WHERE until <= ?1", now));
    if (until <= now) return {};
    // Device and inode as SQLite's signed integers; load_copy_promises reads them back.
    VTL_TRY(db.execute(
        "INSERT INTO copy_promises (device, inode, size, modified_ns, until) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (device, inode) DO UPDATE SET size = excluded.size, modified_ns = excluded.modified_ns, "
        "until = excluded.until WHERE size IS NOT excluded.size OR modified_ns IS NOT excluded.modified_ns "
        "OR until < excluded.until",
        static_cast<int64_t>(file.device), static_cast<int64_t>(file.inode),
        static_cast<int64_t>(std::min<uint64_t>(file.size, INT64_MAX)), file.modified_ns, until));
    return {};
}

}  // namespace vantoli
