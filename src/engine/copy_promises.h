// When a copy left to wait goes to the archive, as the user was told: once a
// copy's day was shown, no pass sets it aside before that moment. The
// promise is kept by the file itself (its device and inode, with its size
// and last write as a check, as the put-back protection knows a file), not
// by its path or its waiting row, so that it outlasts all that changes
// those: an undo that brings the original back beside the copy, the offer
// withdrawn meanwhile, the copy renamed, a restart. Table `copy_promises` is
// part of the schema core/database.cpp creates.
//
// Usage (under the database lock):
//     const CopyPromises promises = VTL_TRY(load_copy_promises(db));
//     std::optional<int64_t> until = promises.until_for(identity);
//     ... the copy waits; its waiting row says `moment` ...
//     VTL_TRY(keep_copy_promise(db, identity, moment, now));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "base/error.h"
#include "core/database.h"
#include "understand/file_facts.h"

namespace vantoli {

class CopyPromises {
public:
    // The moment promised for the file, while it is the file the promise was
    // made for (same size and last write).
    std::optional<int64_t> until_for(const FileIdentity& file) const;

    void add(const FileIdentity& file, int64_t until);

private:
    struct Promise {
        uint64_t size = 0;
        int64_t modified_ns = 0;
        int64_t until = 0;
    };
    std::map<std::pair<uint64_t, uint64_t>, Promise> m_by_file;  // by device and inode
};

// Every promise kept: only copies told of a moment still ahead are, so the
// table stays as small as the waiting list.
Result<CopyPromises> load_copy_promises(Database& db);

// Keeps the promise that the file waits until `until`. A promise already
// kept for the file stands while it is later; one for another file that got
// the same inode is replaced. The promises whose moment is at or before `now`
// hold nothing back any more and go.
Result<void> keep_copy_promise(Database& db, const FileIdentity& file, int64_t until, int64_t now);

}  // namespace vantoli
