/*
 * Reads one entry's type, device, size and time with a single statx call, falling back to fstatat
 * where statx is unavailable.
 */
#include "storage/entry_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "storage/findings.h"

namespace vantoli {

std::optional<EntryFacts> read_entry_facts(int dirfd, const char* name, int flags) {
    struct statx stx {};
    if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_MTIME,
                &stx) != 0) {
        // Only a missing or forbidden statx leads to the fallback; another error, such as a
        // vanished entry, means no facts.
        if (errno != ENOSYS && errno != EPERM) return std::nullopt;
        struct stat st {};
        if (::fstatat(dirfd, name, &st, flags | AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return EntryFacts{.mode = st.st_mode,
                          .device = st.st_dev,
                          .mount_root = false,
                          .size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0),
                          .modified = unix_seconds(st.st_mtim.tv_sec)};
    }
    // The mask tells whether the kernel reports the mount-root attribute here; without that bit,
    // mount_root is false whatever the attribute says.
    return EntryFacts{
        .mode = stx.stx_mode,
        .device = makedev(stx.stx_dev_major, stx.stx_dev_minor),
        .mount_root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT),
        .size = stx.stx_size,
        .modified = unix_seconds(stx.stx_mtime.tv_sec)};
}

}  // namespace vantoli
