// What the disk scan and clearing need to know of one entry, read without
// following a link at its name. A mount point shows as the root of its mount
// even when it mounts the home's own file system again (a bind mount), which
// the device alone misses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vantoli {

struct EntryFacts {
    mode_t mode = 0;
    dev_t device = 0;
    bool mount_root = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // Unix seconds; none before 1970
};

// `name` relative to the folder `dirfd` (or AT_FDCWD), as statx reads it;
// `flags` may add AT_EMPTY_PATH. Where a sandbox refuses statx itself, the
// plain stat tells all but a mount on the same file system. Nothing when the
// entry can't be read.
std::optional<EntryFacts> read_entry_facts(int dirfd, const char* name, int flags = 0);

}  // namespace vantoli
