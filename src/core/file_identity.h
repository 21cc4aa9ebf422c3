// A file or folder as stat() found it: which one it is (device, inode) and
// in which state (size, last write, last status change). While all of it is
// the same the file has not been written, and a folder's entries are as
// they were (an entry made, removed or renamed changes the last write, a
// change of permissions the status).
//
// Equal stamps say so only for a stamp old enough: a file system stamps a
// change with its clock as it stood at its last tick (some keep whole
// seconds, or two), so a change made just after a look, in the same tick,
// can leave the stamp as it was. A stamp whose latest time lies within
// STAMP_SETTLE_SECONDS of the moment it is judged at is not trusted to stay
// as stamped (too_recent_at); every reuse of an answer kept under a stamp
// asks that one rule, with the moment of the look that took it.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "base/time.h"

namespace vantoli {

// How close to the moment of a look a change may be, in whole seconds, and
// still hide a second change behind the same stamp.
inline constexpr int64_t STAMP_SETTLE_SECONDS = 2;

// Whether a last change at `last_ns` (nanoseconds since the epoch) is too
// recent, at `now` (Unix seconds), to trust a stamp taken then: within
// STAMP_SETTLE_SECONDS whole seconds of it, or after it. A `now` earlier than
// the look itself only trusts fewer stamps.
inline bool too_recent(int64_t last_ns, int64_t now) {
    const int64_t last = last_ns >= 0 ? last_ns / 1'000'000'000 : -((-last_ns + 999'999'999) / 1'000'000'000);
    return last + STAMP_SETTLE_SECONDS >= now;
}

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;        // a regular file's size; 0 for anything else when taken by of()
    int64_t modified_ns = 0;  // last write, nanoseconds since the epoch
    int64_t changed_ns = 0;   // last status change, nanoseconds since the epoch

    static FileIdentity of(const struct stat& info) {
        return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0, nanoseconds_of(info.st_mtim),
                nanoseconds_of(info.st_ctim)};
    }
    // The later of its two times.
    int64_t last_ns() const { return std::max(modified_ns, changed_ns); }
    // Whether, judged at `now` (Unix seconds), it may hide a change (too_recent).
    bool too_recent_at(int64_t now) const { return too_recent(last_ns(), now); }

    bool operator==(const FileIdentity&) const = default;
};

}  // namespace vantoli
