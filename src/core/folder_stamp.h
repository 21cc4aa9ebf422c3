// A folder as stat() found it: its entries are as they were while all of it
// is the same (an entry made, removed or renamed changes the modification
// time, a change of its permissions the status time). Whether a stamp is old
// enough to be trusted with the next change is the caller's rule: a change
// in the clock tick it was taken in could leave it as it was.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "base/time.h"

namespace vantoli {

struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;

    static FolderStamp of(const struct stat& info) {
        return {info.st_dev, info.st_ino, nanoseconds_of(info.st_mtim), nanoseconds_of(info.st_ctim)};
    }
    // The later of its two times.
    int64_t last_ns() const { return modified_ns > changed_ns ? modified_ns : changed_ns; }

    bool operator==(const FolderStamp&) const = default;
};

}  // namespace vantoli
