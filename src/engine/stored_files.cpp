#include "engine/stored_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view STORE_ARRIVAL =
    "INSERT OR REPLACE INTO arrivals (path, size, first_seen) VALUES (?1, ?2, ?3)";

// The candidates of the running pass, so that one join reads what the store
// holds for all of them. The table lives in the connection's own temporary
// schema and is emptied by every pass.
constexpr std::string_view CREATE_CANDIDATES =
    "CREATE TEMP TABLE IF NOT EXISTS pass_candidates (i INTEGER PRIMARY KEY, path TEXT NOT NULL)";
constexpr std::string_view CLEAR_CANDIDATES = "DELETE FROM temp.pass_candidates";
constexpr std::string_view ADD_CANDIDATE = "INSERT INTO temp.pass_candidates (i, path) VALUES (?1, ?2)";
constexpr std::string_view SELECT_STORED =
    "SELECT c.i, f.size, f.modified, f.hash, f.text, a.size, a.first_seen,\n"
    "       (SELECT MAX(at) FROM actions WHERE src = c.path AND reverted_at IS NULL),\n"
    "       f.dev, f.inode, f.mtime_ns, f.ctime_ns\n"
    "  FROM temp.pass_candidates c\n"
    "  LEFT JOIN files f ON f.path = c.path\n"
    "  LEFT JOIN arrivals a ON a.path = c.path";

bool is_integer(const Statement& row, int index) { return row.column_type(index) == ColumnType::Integer; }

// Text or NULL; anything else leaves the row unreadable.
bool read_optional_text(const Statement& row, int index, std::optional<std::string>& out) {
    if (row.is_null(index)) return true;
    auto text = row.checked_text(index);
    if (!text) return false;
    out = std::move(*text);
    return true;
}

std::optional<CachedFileRow> read_files_row(const Statement& row) {
    if (row.is_null(1)) return std::nullopt;
    if (!is_integer(row, 1) || !is_integer(row, 2)) return std::nullopt;
    CachedFileRow cached;
    cached.size = row.int64(1);
    cached.modified = row.int64(2);
    if (!read_optional_text(row, 3, cached.hash) || !read_optional_text(row, 4, cached.text)) return std::nullopt;
    cached.identity = read_identity_columns(row, 8, cached.size);
    return cached;
}

std::optional<StoredArrival> read_arrival(const Statement& row) {
    if (!is_integer(row, 5) || !is_integer(row, 6)) return std::nullopt;
    return StoredArrival{.size = row.int64(5), .first_seen = row.int64(6)};
}

Result<void> fill_candidates(Database& db, const std::vector<fs::path>& paths) {
    VTL_TRY(db.exec(CREATE_CANDIDATES));
    VTL_TRY(db.exec(CLEAR_CANDIDATES));
    for (size_t i = 0; i < paths.size(); ++i)
        VTL_TRY(db.execute(ADD_CANDIDATE, static_cast<int64_t>(i), paths[i].string()));
    return {};
}

}  // namespace

std::optional<FileIdentity> read_identity_columns(const Statement& row, int first, int64_t size) {
    for (int column = first; column < first + 4; ++column)
        if (!is_integer(row, column)) return std::nullopt;
    return FileIdentity{.device = static_cast<uint64_t>(row.int64(first)),
                        .inode = static_cast<uint64_t>(row.int64(first + 1)),
                        .size = static_cast<uint64_t>(size),
                        .modified_ns = row.int64(first + 2),
                        .changed_ns = row.int64(first + 3)};
}

Result<std::vector<StoredFile>> load_stored_files(Database& db, const std::vector<fs::path>& paths) {
    VTL_TRY(db.exec("SAVEPOINT stored_files"));
    auto loaded = [&]() -> Result<std::vector<StoredFile>> {
        VTL_TRY(fill_candidates(db, paths));
        std::vector<StoredFile> stored(paths.size());
        auto rows = VTL_TRY(db.query(SELECT_STORED));
        while (VTL_TRY(rows.step())) {
            const int64_t i = rows.int64(0);
            if (i < 0 || static_cast<size_t>(i) >= stored.size()) continue;
            StoredFile& file = stored[static_cast<size_t>(i)];
            file.row = read_files_row(rows);
            file.arrival = read_arrival(rows);
            if (is_integer(rows, 7)) file.latest_move_away = rows.int64(7);
        }
        VTL_TRY(db.exec(CLEAR_CANDIDATES));
        return stored;
    }();
    if (!loaded) (void)db.exec("ROLLBACK TO stored_files");
    (void)db.exec("RELEASE stored_files");
    return loaded;
}

Result<void> store_arrivals(Database& db, const std::vector<Analysed>& analyses) {
    for (const Analysed& analysis : analyses) {
        if (!analysis.store_first_seen) continue;
        const int64_t size = static_cast<int64_t>(std::min<uint64_t>(analysis.facts.size, INT64_MAX));
        VTL_TRY(db.execute(STORE_ARRIVAL, analysis.facts.path.string(), size, *analysis.store_first_seen));
    }
    return {};
}

Result<int64_t> record_arrival(Database& db, std::string_view path, int64_t size, int64_t now) {
    StoredFile stored;
    {
        auto row = VTL_TRY(db.query("SELECT size, first_seen FROM arrivals WHERE path = ?1", path));
        if (VTL_TRY(row.step())) {
            if (!is_integer(row, 0) || !is_integer(row, 1)) return fail("Column size or first_seen is not an integer");
            stored.arrival = StoredArrival{.size = row.int64(0), .first_seen = row.int64(1)};
        }
    }
    {
        auto row = VTL_TRY(db.query("SELECT MAX(at) FROM actions WHERE src = ?1 AND reverted_at IS NULL", path));
        if (VTL_TRY(row.step()) && is_integer(row, 0)) stored.latest_move_away = row.int64(0);
    }
    const FirstSeen first_seen = first_seen_of(stored, size, now);
    if (first_seen.store) VTL_TRY(db.execute(STORE_ARRIVAL, path, size, now));
    return first_seen.at;
}

}  // namespace vantoli
