/*
 * Carries first sightings and file identities between SQLite rows and the types the analysis uses.
 * For a whole pass, load_stored_files reads all the candidates together and store_arrival writes
 * back each new sighting. For a single path, record_arrival reads, decides and writes in one call.
 */
#include "engine/stored_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "engine/stored_state.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view STORE_ARRIVAL =
    "INSERT OR REPLACE INTO arrivals (path, size, first_seen) VALUES (?1, ?2, ?3)";

bool is_integer(const Statement& row, int index) { return row.column_type(index) == ColumnType::Integer; }

}  // namespace

std::optional<FileIdentity> read_identity_columns(const Statement& row, int first, int64_t size) {
    for (int column = first; column < first + 4; ++column)
        if (!is_integer(row, column)) return std::nullopt;
    // The casts undo the signed storage: a stored -1 becomes 2^64 - 1 again.
    return FileIdentity{.device = static_cast<uint64_t>(row.int64(first)),
                        .inode = static_cast<uint64_t>(row.int64(first + 1)),
                        .size = static_cast<uint64_t>(size),
                        .modified_ns = row.int64(first + 2),
                        .changed_ns = row.int64(first + 3)};
}

Result<std::vector<StoredFile>> load_stored_files(Database& db, const std::vector<fs::path>& paths) {
    PassStoredRows rows = VTL_TRY(PassStoredRows::load(db, paths));
    return std::move(rows.files);
}

Result<void> store_arrival(Database& db, const Analysed& analysis) {
    if (!analysis.store_first_seen) return {};
    // SQLite integers are signed, so a size above INT64_MAX is capped instead of turning negative.
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(analysis.facts.size, INT64_MAX));
    VTL_TRY(db.execute(STORE_ARRIVAL, analysis.facts.path, size, *analysis.store_first_seen));
    return {};
}

Result<int64_t> record_arrival(Database& db, std::string_view path, int64_t size, int64_t now) {
    StoredFile stored;
    {
        auto row = VTL_TRY(db.query("SELECT size, first_seen FROM arrivals WHERE path = ?1", path));
        if (VTL_TRY(row.step())) {
            // A wrong type is an error here, whereas the reading for a pass takes such a row as
            // absent.
            if (!is_integer(row, 0) || !is_integer(row, 1)) return fail("Column size or first_seen is not an integer");
            stored.arrival = StoredArrival{.size = row.int64(0), .first_seen = row.int64(1)};
        }
    }
    {
        // MAX over no rows still yields one row, holding NULL, so the type check tells that there
        // was no move.
        auto row = VTL_TRY(db.query("SELECT MAX(at) FROM actions WHERE src = ?1 AND reverted_at IS NULL", path));
        if (VTL_TRY(row.step()) && is_integer(row, 0)) stored.latest_move_away = row.int64(0);
    }
    const FirstSeen first_seen = first_seen_of(stored, size, now);
    if (first_seen.store) VTL_TRY(db.execute(STORE_ARRIVAL, path, size, now));
    return first_seen.at;
}

}  // namespace vantoli
