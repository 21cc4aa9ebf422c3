#include "understand/arrivals.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantoli {
namespace {

constexpr std::string_view CREATE_ARRIVALS =
    "CREATE TABLE IF NOT EXISTS arrivals (path TEXT PRIMARY KEY, size INTEGER NOT NULL, first_seen INTEGER NOT NULL)";
constexpr std::string_view SELECT_ARRIVAL = "SELECT size, first_seen FROM arrivals WHERE path = ?1";
constexpr std::string_view LATEST_MOVE_AWAY = "SELECT MAX(at) FROM actions WHERE src = ?1 AND reverted_at IS NULL";
constexpr std::string_view STORE_ARRIVAL =
    "INSERT OR REPLACE INTO arrivals (path, size, first_seen) VALUES (?1, ?2, ?3)";
constexpr std::string_view SELECT_CACHED = "SELECT size, modified, hash, text FROM files WHERE path = ?1";

Result<int64_t> integer_column(const Statement& row, int index, std::string_view name) {
    if (row.column_type(index) != ColumnType::Integer) return fail(fmt::format("Column {} is not an integer", name));
    return row.int64(index);
}

Result<std::optional<int64_t>> optional_integer_column(const Statement& row, int index, std::string_view name) {
    if (row.is_null(index)) return std::optional<int64_t>();
    return VTL_TRY(integer_column(row, index, name));
}

Result<std::optional<std::string>> optional_text_column(const Statement& row, int index) {
    if (row.is_null(index)) return std::optional<std::string>();
    return VTL_TRY(row.checked_text(index));
}

}  // namespace

Result<int64_t> record_arrival(Database& db, std::string_view path, int64_t size, int64_t now) {
    VTL_TRY(db.exec(CREATE_ARRIVALS));

    std::optional<int64_t> stored_first_seen;
    bool size_changed = false;
    {
        auto row = VTL_TRY(db.query(SELECT_ARRIVAL, path));
        if (VTL_TRY(row.step())) {
            size_changed = VTL_TRY(integer_column(row, 0, "size")) != size;
            stored_first_seen = VTL_TRY(integer_column(row, 1, "first_seen"));
        }
    }

    std::optional<int64_t> latest_move;
    {
        auto row = VTL_TRY(db.query(LATEST_MOVE_AWAY, path));
        if (VTL_TRY(row.step())) latest_move = VTL_TRY(optional_integer_column(row, 0, "MAX(at)"));
    }

    if (stored_first_seen && !size_changed && (!latest_move || *latest_move < *stored_first_seen))
        return *stored_first_seen;

    VTL_TRY(db.execute(STORE_ARRIVAL, path, size, now));
    return now;
}

Result<std::optional<CachedFileRow>> cached_file_row(Database& db, std::string_view path) {
    auto row = VTL_TRY(db.query(SELECT_CACHED, path));
    if (!VTL_TRY(row.step())) return std::optional<CachedFileRow>();
    CachedFileRow cached;
    cached.size = VTL_TRY(integer_column(row, 0, "size"));
    cached.modified = VTL_TRY(integer_column(row, 1, "modified"));
    cached.hash = VTL_TRY(optional_text_column(row, 2));
    cached.text = VTL_TRY(optional_text_column(row, 3));
    return cached;
}

int64_t whole_unix_seconds(FileTime time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

FileTime arrival_time(Database& db, std::string_view path, const PathAttributes& attributes, FileTime now) {
    FileTime arrived = std::max(attributes.modified, attributes.created.value_or(attributes.modified));
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(attributes.size, INT64_MAX));
    if (auto first_seen = record_arrival(db, path, size, whole_unix_seconds(now)))
        arrived = std::max(arrived, FileTime(std::chrono::seconds(*first_seen)));
    return arrived;
}

bool is_current_row(const CachedFileRow& row, const PathAttributes& attributes) {
    return row.size >= 0 && static_cast<uint64_t>(row.size) == attributes.size &&
           row.modified == whole_unix_seconds(attributes.modified);
}

}  // namespace vantoli
