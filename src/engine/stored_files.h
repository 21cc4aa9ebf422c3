// What the store holds for the candidates of a pass, read in one go before
// the analysis starts, and the first sightings the analysis asks the store
// to keep, written with the pass's other rows.
//
// Usage (inside a pass):
//     auto stored = load_stored_files(*db, candidates);      // under the lock, once
//     ... analyze_file(path, context, rules, stored ? &(*stored)[i] : nullptr) on any thread ...
//     VTL_TRY(store_arrival(*db, analysis));                 // under the lock again, as the recording writes each
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "understand/analysis.h"
#include "understand/arrivals.h"

namespace vantoli {

// One entry per path, in the order given: its `files` row, its `arrivals`
// row and its latest standing move away, each absent when there is none. A
// row whose columns do not hold what they should is read as absent.
Result<std::vector<StoredFile>> load_stored_files(Database& db, const std::vector<std::filesystem::path>& paths);

// The identity kept in a files row's four columns dev, inode, mtime_ns and
// ctime_ns, read from `first` on, of a row of `size` bytes; none unless all
// four hold integers (folders, and rows written before it was kept). Device
// and inode are kept as SQLite's signed integers.
std::optional<FileIdentity> read_identity_columns(const Statement& row, int first, int64_t size);

// Stores the first sighting an analysis carries (store_first_seen), if any.
Result<void> store_arrival(Database& db, const Analysed& analysis);

// The first-seen time (Unix seconds) of the file now at `path`, read and, when
// it is new, stored at once. Database failures are returned unchanged.
Result<int64_t> record_arrival(Database& db, std::string_view path, int64_t size, int64_t now);

}  // namespace vantoli
