/*
 * Gives contents or an existing entry its final name in a single step where the file system allows
 * it. Whole-file writes go through write_file_atomically_with, which fills and syncs a temporary
 * and renames it over the target. No-replace renames try renameat2, then a hard link, then a
 * checked plain rename, and return errno values directly instead of a Result.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2

#include "base/fd_io.h"
#include "base/uuid.h"

namespace vantoli {

Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view contents, mode_t mode) {
    return write_file_atomically_with(
        file, [&](int fd) { return write_all(fd, contents); }, mode);
}

Result<void> write_file_atomically_with(const std::filesystem::path& file, const std::function<bool(int fd)>& write,
                                        mode_t mode) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // The temporary shares the target's folder because rename cannot cross file systems.
    const std::filesystem::path temporary = folder / ("." + file.filename().native() + "." + new_uuid() + ".partial");
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    // No cleanup here: a failed exclusive open created nothing, and a file already under that name
    // is not ours to unlink.
    if (!fd) return fail(Error::from_errno("open", errno));
    // `code` takes errno by value at the call, before closing and unlinking can overwrite it.
    auto give_up = [&](const char* call, int code) {
        fd.reset();
        ::unlink(temporary.c_str());
        return fail(Error::from_errno(call, code));
    };
    // The umask may have taken bits the file must have.
    if (::fchmod(fd.get(), mode) != 0) return give_up("fchmod", errno);
    if (!write(fd.get())) return give_up("write", errno);
    // Synced before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return give_up("fsync", errno);
    // Closed explicitly because some file systems report a failed write only at close.
    if (fd.close() != 0) return give_up("close", errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0) return give_up("rename", errno);
    return {};
}

bool proves_nothing_there(int code) { return code == ENOENT || code == ENOTDIR; }

PathEntry entry_at(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return proves_nothing_there(errno) ? PathEntry::Nothing : PathEntry::Other;
    return S_ISDIR(st.st_mode) ? PathEntry::Folder : PathEntry::Other;
}

bool path_taken(const std::filesystem::path& path) { return entry_at(path) != PathEntry::Nothing; }

int rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return rename_entry_no_replace(AT_FDCWD, from, to);
}

int rename_entry_no_replace(int from_dir, const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(from_dir, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int code = errno;
    // File systems without the no-replace rename (NFS, many FUSE ones) answer these.
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return code;
    // Without AT_SYMLINK_FOLLOW, a symbolic link is itself linked, not its target.
    if (::linkat(from_dir, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
        if (::unlinkat(from_dir, from.c_str(), 0) == 0) return 0;
        // Saved first, as the unlink that takes the new name back may change errno.
        const int unlink_error = errno;
        ::unlink(to.c_str());
        return unlink_error;
    }
    if (errno == EEXIST) return EEXIST;
    // The link can fail for other reasons, such as EPERM for a folder, without telling whether the
    // name is free.
    if (path_taken(to)) return EEXIST;
    if (::renameat(from_dir, from.c_str(), AT_FDCWD, to.c_str()) == 0) return 0;
    // A plain rename onto a folder that is not empty.
    return errno == ENOTEMPTY ? EEXIST : errno;
}

}  // namespace vantoli
