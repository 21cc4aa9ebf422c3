#include "engine/stored_state.h"

#include <functional>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "engine/stored_files.h"
#include "engine/waiting.h"

namespace vantoli {
namespace {

// One row per path and open proposal; a path without proposals has one row
// with NULL proposal columns. The proposal columns come first (0-15), then
// the path (16), its files row (17-33) and its waiting row (34-39).
constexpr std::string_view SELECT_STORED =
    "SELECT p.id, p.kind, p.name, p.dest_dir, p.new_name, p.category, p.file_kind, p.reasons, p.confidence,\n"
    "       p.status, p.size, p.created_at, p.pref_key, p.duplicate_of, p.error, p.qualifier,\n"
    "       j.value,\n"
    "       f.id, f.name, f.ext, f.kind, f.category, f.vendor, f.project, f.size, f.modified, f.hash, f.text,\n"
    "       f.dev, f.inode, f.mtime_ns, f.ctime_ns, f.read_tries, f.read_retry_at,\n"
    "       w.name, w.kind, w.reason, w.other, w.until, w.since\n"
    "  FROM json_each(?1) AS j\n"
    "  LEFT JOIN files AS f ON f.path = j.value\n"
    "  LEFT JOIN waiting AS w ON w.path = j.value\n"
    "  LEFT JOIN proposals AS p ON p.src = j.value AND p.status IN ('pending', 'failed')\n"
    " ORDER BY j.key, p.rowid";

constexpr int PROPOSAL_COLUMN = 0;
constexpr int PATH_COLUMN = 16;
constexpr int FILE_COLUMN = 17;
constexpr int WAITING_COLUMN = 34;

// The candidates of the running pass, so that one join reads what the store
// holds for all of them. The table lives in the connection's own temporary
// schema and is emptied by every pass.
constexpr std::string_view CREATE_CANDIDATES =
    "CREATE TEMP TABLE IF NOT EXISTS pass_candidates (i INTEGER PRIMARY KEY, path TEXT NOT NULL)";
constexpr std::string_view CLEAR_CANDIDATES = "DELETE FROM temp.pass_candidates";
constexpr std::string_view ADD_CANDIDATE = "INSERT INTO temp.pass_candidates (i, path) VALUES (?1, ?2)";

// One row per candidate and open proposal, the proposal columns first as in
// SELECT_STORED, then the candidate (its index and path), its files row,
// its waiting row, its arrival, its latest standing move away and the
// program's latest standing move to it (a file moved there, under its name
// or a new one), with the file that move left there.
constexpr std::string_view SELECT_CANDIDATES =
    "SELECT p.id, p.kind, p.name, p.dest_dir, p.new_name, p.category, p.file_kind, p.reasons, p.confidence,\n"
    "       p.status, p.size, p.created_at, p.pref_key, p.duplicate_of, p.error, p.qualifier,\n"
    "       c.path,\n"
    "       f.id, f.name, f.ext, f.kind, f.category, f.vendor, f.project, f.size, f.modified, f.hash, f.text,\n"
    "       f.dev, f.inode, f.mtime_ns, f.ctime_ns, f.read_tries, f.read_retry_at,\n"
    "       w.name, w.kind, w.reason, w.other, w.until, w.since,\n"
    "       c.i, a.size, a.first_seen,\n"
    "       (SELECT MAX(at) FROM actions WHERE src = c.path AND reverted_at IS NULL),\n"
    "       m.at, m.size, m.placed_dev, m.placed_inode, m.placed_size, m.placed_mtime_ns\n"
    "  FROM temp.pass_candidates AS c\n"
    "  LEFT JOIN files AS f ON f.path = c.path\n"
    "  LEFT JOIN waiting AS w ON w.path = c.path\n"
    "  LEFT JOIN arrivals AS a ON a.path = c.path\n"
    "  LEFT JOIN actions AS m ON m.id = (SELECT MAX(id) FROM actions WHERE dst = c.path AND reverted_at IS NULL\n"
    "                                       AND kind IN ('move', 'move_rename'))\n"
    "  LEFT JOIN proposals AS p ON p.src = c.path AND p.status IN ('pending', 'failed')\n"
    " ORDER BY c.i, p.rowid";

constexpr int INDEX_COLUMN = 40;
constexpr int ARRIVAL_COLUMN = 41;
constexpr int MOVE_AWAY_COLUMN = 43;
constexpr int PLACED_COLUMN = 44;

// The digest of a text column; a column that is not text is read as text,
// as SQLite converts it.
std::optional<TextDigest> read_text_digest(const Statement& row, int index) {
    if (row.is_null(index)) return std::nullopt;
    if (auto view = row.text_view(index)) return digest_of(*view);
    return digest_of(row.text(index));
}

StoredProposal read_proposal(const Statement& row) {
    const int at = PROPOSAL_COLUMN;
    return {.id = row.text(at),
            .kind = row.text(at + 1),
            .name = row.text(at + 2),
            .dest_dir = row.text(at + 3),
            .new_name = row.optional_text(at + 4),
            .category = row.text(at + 5),
            .file_kind = row.text(at + 6),
            .reasons = read_text_digest(row, at + 7).value_or(digest_of("")),
            .confidence = row.int64(at + 8),
            .status = row.text(at + 9),
            .size = row.int64(at + 10),
            .created_at = row.int64(at + 11),
            .pref_key = row.text(at + 12),
            .duplicate_of = row.optional_text(at + 13),
            .error = row.optional_text(at + 14),
            .qualifier = row.optional_text(at + 15)};
}

bool is_integer(const Statement& row, int index) { return row.column_type(index) == ColumnType::Integer; }

StoredFileRow read_file_row(const Statement& row) {
    const int at = FILE_COLUMN;
    const int64_t size = row.int64(at + 7);
    return {.id = row.int64(at),
            .name = row.text(at + 1),
            .ext = row.text(at + 2),
            .kind = row.text(at + 3),
            .category = row.text(at + 4),
            .vendor = row.optional_text(at + 5),
            .project = row.optional_text(at + 6),
            .size = size,
            .modified = row.int64(at + 8),
            .hash = row.optional_text(at + 9),
            .text = read_text_digest(row, at + 10),
            .identity = read_identity_columns(row, at + 11, size),
            .failed_reading = read_failed_reading(row, at + 15)};
}

StoredWaiting read_waiting(const Statement& row) {
    const int at = WAITING_COLUMN;
    return {.name = row.text(at),
            .kind = row.text(at + 1),
            .reason = row.text(at + 2),
            .other = row.optional_text(at + 3),
            .until = row.optional_int64(at + 4),
            .since = row.int64(at + 5)};
}

// Text or NULL; anything else leaves the row unreadable.
bool read_optional_text(const Statement& row, int index, std::optional<std::string>& out) {
    if (row.is_null(index)) return true;
    auto text = row.checked_text(index);
    if (!text) return false;
    out = std::move(*text);
    return true;
}

// The files row as the analysis reuses it; a row whose columns do not hold
// what they should is read as absent.
std::optional<CachedFileRow> read_cached_row(const Statement& row) {
    const int at = FILE_COLUMN;
    if (row.is_null(at)) return std::nullopt;
    if (!is_integer(row, at + 7) || !is_integer(row, at + 8)) return std::nullopt;
    CachedFileRow cached;
    cached.size = row.int64(at + 7);
    cached.modified = row.int64(at + 8);
    if (!read_optional_text(row, at + 9, cached.hash) || !read_optional_text(row, at + 10, cached.text))
        return std::nullopt;
    cached.identity = read_identity_columns(row, at + 11, cached.size);
    cached.failed_reading = read_failed_reading(row, at + 15);
    return cached;
}

std::optional<StoredArrival> read_arrival(const Statement& row) {
    if (!is_integer(row, ARRIVAL_COLUMN) || !is_integer(row, ARRIVAL_COLUMN + 1)) return std::nullopt;
    return StoredArrival{.size = row.int64(ARRIVAL_COLUMN), .first_seen = row.int64(ARRIVAL_COLUMN + 1)};
}

// The first row of a path says whether anything is stored for it: a files
// row, a waiting row, or an open proposal (the first of them, if any).
bool nothing_stored(const Statement& row) {
    return row.is_null(FILE_COLUMN) && row.is_null(WAITING_COLUMN + 1) && row.is_null(PROPOSAL_COLUMN);
}

Result<void> fill_candidates(Database& db, const std::vector<std::filesystem::path>& paths) {
    VTL_TRY(db.exec(CREATE_CANDIDATES));
    VTL_TRY(db.exec(CLEAR_CANDIDATES));
    for (size_t i = 0; i < paths.size(); ++i)
        VTL_TRY(db.execute(ADD_CANDIDATE, static_cast<int64_t>(i), paths[i].string()));
    return {};
}

}  // namespace

std::optional<ProgramPlacement> read_placement(const Statement& row, int at) {
    if (!is_integer(row, at) || !is_integer(row, at + 1)) return std::nullopt;
    ProgramPlacement placed{.at = row.int64(at), .size = row.int64(at + 1), .file = std::nullopt};
    if (is_integer(row, at + 2) && is_integer(row, at + 3) && is_integer(row, at + 4) && is_integer(row, at + 5))
        placed.file = FileIdentity{.device = static_cast<uint64_t>(row.int64(at + 2)),
                                   .inode = static_cast<uint64_t>(row.int64(at + 3)),
                                   .size = static_cast<uint64_t>(row.int64(at + 4)),
                                   .modified_ns = row.int64(at + 5),
                                   .changed_ns = 0};
    return placed;
}

std::optional<FailedReading> read_failed_reading(const Statement& row, int at) {
    if (!is_integer(row, at) || !is_integer(row, at + 1) || row.int64(at) <= 0) return std::nullopt;
    return FailedReading{.tries = row.int64(at), .retry_at = row.int64(at + 1)};
}

TextDigest digest_of(std::string_view text) { return {text.size(), std::hash<std::string_view>{}(text)}; }

const StoredPath* StoredState::find(const std::string& path) const {
    static const StoredPath NOTHING_STORED;
    const auto found = m_paths.find(path);
    if (found != m_paths.end()) return &found->second;
    if (m_nothing_stored.contains(std::hash<std::string_view>{}(path))) return &NOTHING_STORED;
    return nullptr;
}

void StoredState::note_nothing_stored(std::string_view path) {
    m_nothing_stored.insert(std::hash<std::string_view>{}(path));
}

Result<StoredState> load_stored_state(Database& db, const std::vector<std::string>& paths) {
    OrderedJson wanted = OrderedJson::array();
    std::unordered_set<std::string_view> listed;
    // A path the JSON text could not carry unchanged is not loaded, so its
    // rows are written as if nothing were known of them.
    for (const std::string& path : paths)
        if (is_valid_utf8(path) && listed.insert(path).second) wanted.push_back(path);

    StoredState state;
    auto rows = VTL_TRY(db.query(SELECT_STORED, dump_json(wanted)));
    while (VTL_TRY(rows.step())) {
        if (nothing_stored(rows)) {
            state.note_nothing_stored(rows.text(PATH_COLUMN));
            continue;
        }
        auto [entry, first] = state.m_paths.try_emplace(rows.text(PATH_COLUMN));
        StoredPath& stored = entry->second;
        if (first) {
            if (!rows.is_null(FILE_COLUMN)) stored.file = read_file_row(rows);
            if (!rows.is_null(WAITING_COLUMN + 1)) stored.waiting = read_waiting(rows);
        }
        if (!rows.is_null(0)) stored.open_proposals.push_back(read_proposal(rows));
    }
    return state;
}

}  // namespace vantoli

namespace vantoli {

Result<StoreVersion> store_version(Database& db) {
    StoreVersion version;
    {
        auto row = VTL_TRY(db.query("SELECT total_changes()"));
        if (VTL_TRY(row.step())) version.changes = row.int64(0);
    }
    auto row = VTL_TRY(db.query("PRAGMA data_version"));
    if (VTL_TRY(row.step())) version.data_version = row.int64(0);
    return version;
}

Result<PassStoredRows> PassStoredRows::load(Database& db, const std::vector<std::filesystem::path>& candidates,
                                            StateOf state_of) {
    VTL_TRY(db.exec("SAVEPOINT stored_files"));
    auto loaded = [&]() -> Result<PassStoredRows> {
        VTL_TRY(fill_candidates(db, candidates));
        PassStoredRows read;
        read.files.resize(candidates.size());
        auto rows = VTL_TRY(db.query(SELECT_CANDIDATES));
        int64_t last = -1;
        StoredPath* current = nullptr;
        while (VTL_TRY(rows.step())) {
            const int64_t i = rows.int64(INDEX_COLUMN);
            if (i < 0 || static_cast<size_t>(i) >= candidates.size()) continue;
            if (i != last) {
                last = i;
                current = nullptr;
                StoredFile& file = read.files[static_cast<size_t>(i)];
                file.row = read_cached_row(rows);
                file.arrival = read_arrival(rows);
                if (is_integer(rows, MOVE_AWAY_COLUMN)) file.latest_move_away = rows.int64(MOVE_AWAY_COLUMN);
                file.placed = read_placement(rows, PLACED_COLUMN);
                if (state_of == StateOf::Placed && !file.placed) continue;
                const std::string& native = candidates[static_cast<size_t>(i)].native();
                // The recording keys its rows by valid text, as it writes
                // them; a path listed twice is read once.
                if (!is_valid_utf8(native)) continue;
                if (nothing_stored(rows)) {
                    read.state.note_nothing_stored(native);
                    continue;
                }
                auto [entry, first] = read.state.m_paths.try_emplace(native);
                if (first) {
                    current = &entry->second;
                    if (!rows.is_null(FILE_COLUMN)) current->file = read_file_row(rows);
                    if (!rows.is_null(WAITING_COLUMN + 1)) current->waiting = read_waiting(rows);
                }
            }
            if (current && !rows.is_null(PROPOSAL_COLUMN)) current->open_proposals.push_back(read_proposal(rows));
        }
        VTL_TRY(db.exec(CLEAR_CANDIDATES));
        read.version = VTL_TRY(store_version(db));
        return read;
    }();
    if (!loaded) (void)db.exec("ROLLBACK TO stored_files");
    (void)db.exec("RELEASE stored_files");
    return loaded;
}

void PassStoredRows::append(PassStoredRows part) {
    // Moved in place into room reserved for all the candidates, else moved whole.
    if (files.empty() && files.capacity() < part.files.size())
        files = std::move(part.files);
    else
        files.insert(files.end(), std::make_move_iterator(part.files.begin()),
                     std::make_move_iterator(part.files.end()));
    if (state.size() == 0) {
        state = std::move(part.state);
    } else {
        // A path listed twice is read once: the first reading stays (merge
        // leaves a repeated path where it was).
        state.m_paths.merge(part.state.m_paths);
        state.m_nothing_stored.merge(part.state.m_nothing_stored);
    }
    version = part.version;
}

}  // namespace vantoli
