/*
 * Adds a row to written_files with a file's path, its identity and times as lstat reports them,
 * and the time of recording.
 */
#include "core/written_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/time.h"

namespace vantoli {

Result<void> note_written_file(Database& db, const std::filesystem::path& file) {
    struct stat st {};
    // lstat does not follow a link, so a link at this path fails the regular-file check instead of
    // having its target recorded.
    if (::lstat(file.c_str(), &st) != 0) return fail(Error::from_errno("lstat", errno).context(file.native()));
    if (!S_ISREG(st.st_mode)) return fail(file.native() + " is not a file");
    VTL_TRY(db.execute(
        "INSERT INTO written_files (path, dev, inode, size, mtime_ns, ctime_ns, written_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        file.native(), static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
        static_cast<int64_t>(st.st_size), nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim), unix_now()));
    return {};
}

}  // namespace vantoli
