#include "core/database.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/time.h"
#include "base/uuid.h"
#include "core/database_copy.h"
#include "core/log.h"
#include "core/settings_rows.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

Error sqlite_error(int code, std::string message) {
    Error e = Error::message(std::move(message));
    switch (code & 0xff) {
        case SQLITE_BUSY:
            e.tag = "database_busy";
            break;
        case SQLITE_CONSTRAINT:
            e.tag = "database_constraint";
            break;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            e.tag = std::string(DATABASE_DAMAGED);
            break;
        default:
            break;
    }
    return e;
}

Error sqlite_error(const SQLite::Exception& ex) { return sqlite_error(ex.getExtendedErrorCode(), ex.what()); }

// The same for a statement on the connection to `file`: damage is said of
// that file, so that whoever meets it knows which database it is.
Error sqlite_error(const SQLite::Exception& ex, const fs::path& file) {
    Error e = sqlite_error(ex);
    if (e.has_tag(DATABASE_DAMAGED)) e.path = file.native();
    return e;
}

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    if (static_cast<size_t>(length) != text.size()) return false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// A failed assumption of the caller about a row (a missing column, no row):
// a programming error, not a database failure.
[[noreturn]] void column_misuse(const char* what) {
    std::fprintf(stderr, "vantoli: database column misuse: %s\n", what);
    std::abort();
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer:
            return "Integer";
        case ColumnType::Float:
            return "Real";
        case ColumnType::Text:
            return "Text";
        case ColumnType::Blob:
            return "Blob";
        case ColumnType::Null:
            return "Null";
    }
    return "Unknown";
}

Error wrong_column_type(ColumnType type, int index, std::string_view name) {
    return Error::message(
        fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(type), index, name));
}

// ---- Statement ----

// Prepared statements that finished their work, kept by SQL text so that a
// statement run once per file is parsed once per connection. Statements come
// back reset and with their bindings cleared.
class StatementCache {
public:
    using Idle = std::vector<std::unique_ptr<SQLite::Statement>>;

    // The idle statements of one SQL text; none when the cache is full. The
    // lists live as long as the cache: they are never erased.
    Idle* idle_for(std::string_view sql) {
        if (auto found = m_idle.find(sql); found != m_idle.end()) return &found->second;
        // Texts built at run time must not grow the cache without end.
        if (m_idle.size() >= MAX_TEXTS) return nullptr;
        return &m_idle.try_emplace(std::string(sql)).first->second;
    }

    static std::unique_ptr<SQLite::Statement> take(Idle& idle) {
        if (idle.empty()) return nullptr;
        auto statement = std::move(idle.back());
        idle.pop_back();
        return statement;
    }

    static void give_back(Idle& idle, std::unique_ptr<SQLite::Statement> statement) {
        if (idle.size() >= MAX_IDLE_PER_TEXT) return;
        statement->tryReset();
        try {
            statement->clearBindings();
        } catch (const SQLite::Exception&) {
            return;
        }
        idle.push_back(std::move(statement));
    }

private:
    static constexpr size_t MAX_TEXTS = 512;
    static constexpr size_t MAX_IDLE_PER_TEXT = 4;

    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Idle, TextHash, std::equal_to<>> m_idle;
};

struct Statement::Impl {
    std::unique_ptr<SQLite::Statement> owned;
    SQLite::Statement& statement;
    const fs::path& file;  // the connection's, which outlives the statement
    std::optional<Error> bind_error;
    // Where the statement goes when its handle is dropped; gone with the connection.
    std::weak_ptr<StatementCache> cache;
    StatementCache::Idle* idle = nullptr;

    Impl(std::unique_ptr<SQLite::Statement> prepared, const fs::path& of, std::weak_ptr<StatementCache> home,
         StatementCache::Idle* list)
        : owned(std::move(prepared)), statement(*owned), file(of), cache(std::move(home)), idle(list) {}
    ~Impl() {
        if (!idle) return;
        if (auto alive = cache.lock()) StatementCache::give_back(*idle, std::move(owned));
    }

    SQLite::Column column(int index) const {
        try {
            return statement.getColumn(index);
        } catch (const SQLite::Exception& e) {
            column_misuse(e.what());
        }
    }

    template <class F>
    void bind(F&& f) {
        if (bind_error) return;
        try {
            f();
        } catch (const SQLite::Exception& e) {
            bind_error = sqlite_error(e, file);
        }
    }
};

Statement::Statement(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

void Statement::bind_int64(int index, int64_t value) {
    m_impl->bind([&] { m_impl->statement.bind(index, value); });
}
void Statement::bind_double(int index, double value) {
    m_impl->bind([&] { m_impl->statement.bind(index, value); });
}
void Statement::bind_text(int index, std::string_view value) {
    m_impl->bind([&] { m_impl->statement.bind(index, std::string(value)); });
}
void Statement::bind_null(int index) {
    m_impl->bind([&] { m_impl->statement.bind(index); });
}

Result<bool> Statement::step() {
    if (m_impl->bind_error) return fail(*m_impl->bind_error);
    try {
        return m_impl->statement.executeStep();
    } catch (const SQLite::Exception& e) {
        return fail(sqlite_error(e, m_impl->file));
    }
}

Result<int64_t> Statement::run() {
    if (m_impl->bind_error) return fail(*m_impl->bind_error);
    try {
        while (m_impl->statement.executeStep()) {
        }
        return m_impl->statement.getChanges();
    } catch (const SQLite::Exception& e) {
        return fail(sqlite_error(e, m_impl->file));
    }
}

void Statement::reset() { (void)m_impl->statement.tryReset(); }

int Statement::column_count() const { return m_impl->statement.getColumnCount(); }

ColumnType Statement::column_type(int index) const {
    switch (m_impl->column(index).getType()) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Float;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

bool Statement::is_null(int index) const { return m_impl->column(index).isNull(); }
int64_t Statement::int64(int index) const { return m_impl->column(index).getInt64(); }
double Statement::real(int index) const { return m_impl->column(index).getDouble(); }

std::string Statement::text(int index) const {
    auto column = m_impl->column(index);
    const char* data = column.getText();
    return std::string(data, static_cast<size_t>(column.getBytes()));
}

std::optional<std::string_view> Statement::text_view(int index) const {
    const auto column = m_impl->column(index);
    // The type is asked first: reading the text would convert a number.
    if (column.getType() != SQLITE_TEXT) return std::nullopt;
    return std::string_view(column.getText(), static_cast<size_t>(column.getBytes()));
}

std::optional<std::string> Statement::optional_text(int index) const {
    if (is_null(index)) return std::nullopt;
    return text(index);
}

std::optional<int64_t> Statement::optional_int64(int index) const {
    if (is_null(index)) return std::nullopt;
    return int64(index);
}

Result<std::string> Statement::checked_text(int index) const {
    const ColumnType type = column_type(index);
    const char* name = m_impl->statement.getColumnName(index);
    if (type != ColumnType::Text) return fail(wrong_column_type(type, index, name));
    std::string value = text(index);
    if (!is_valid_utf8(value)) return fail(fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, name));
    return value;
}

// ---- Database ----

struct Database::Impl {
    SQLite::Database db;
    fs::path path;
    // After the connection, so its statements are finalized before it closes.
    std::shared_ptr<StatementCache> cache = std::make_shared<StatementCache>();
    std::unordered_map<std::type_index, std::shared_ptr<void>> kept{};
};

Database::Database(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<void> Database::exec(std::string_view batch) {
    // One statement goes through the kept statements: passes run a few
    // ("SAVEPOINT …", "CREATE TABLE IF NOT EXISTS …") once per file.
    std::string_view single = batch;
    while (!single.empty() && (single.back() == ';' || std::isspace(static_cast<unsigned char>(single.back()))))
        single.remove_suffix(1);
    if (!single.empty() && single.find(';') == std::string_view::npos) {
        auto statement = VTL_TRY(prepare(single));
        VTL_TRY(statement.run());
        return {};
    }
    try {
        m_impl->db.exec(std::string(batch));
        return {};
    } catch (const SQLite::Exception& e) {
        return fail(sqlite_error(e, m_impl->path));
    }
}

Result<Statement> Database::prepare(std::string_view sql) {
    try {
        StatementCache::Idle* idle = m_impl->cache->idle_for(sql);
        std::unique_ptr<SQLite::Statement> prepared = idle ? StatementCache::take(*idle) : nullptr;
        if (!prepared) prepared = std::make_unique<SQLite::Statement>(m_impl->db, std::string(sql));
        return Statement(std::make_unique<Statement::Impl>(std::move(prepared), m_impl->path, m_impl->cache, idle));
    } catch (const SQLite::Exception& e) {
        return fail(sqlite_error(e, m_impl->path));
    }
}

int64_t Database::last_insert_rowid() const { return m_impl->db.getLastInsertRowid(); }
const fs::path& Database::path() const { return m_impl->path; }
bool Database::in_transaction() const { return sqlite3_get_autocommit(m_impl->db.getHandle()) == 0; }
std::shared_ptr<void>& Database::kept_slot(std::type_index type) { return m_impl->kept[type]; }

void Database::forget_kept() { m_impl->kept.clear(); }

// Reads of the database file go through a mapping of at most this size.
// Every mapped page that was read counts in the program's resident memory
// until the mapping goes: at 100,000 files a pass would read a few hundred
// megabytes of it. Pages past the mapping are read into SQLite's own
// bounded page cache instead.
constexpr int64_t MMAP_BYTES = int64_t(32) << 20;

// The -wal is written back into the database file off the store's lock, by
// connections of their own: between the chunks of a pass's recording and
// after it, at every look of the store keeper, and when a command applied a
// session. The program's connection does it only when those fell this far
// behind (about 64 MB of pages): SQLite's own checkpoint, after 1,000 pages,
// ran inside a commit, syncs included, while the commit held the lock.
constexpr int WAL_BACKSTOP_FRAMES = 16'000;

namespace {

// What this thread committed since its last fold_in_what_this_thread_wrote:
// the file, and whether a session among it was left in the -wal.
struct WrittenHere {
    std::optional<fs::path> file;
    bool session_held = false;
};
thread_local WrittenHere written_here;

// SQLite calls this in the committing thread after every commit, so every
// way into the store is known to have written without saying so.
int after_commit(void* file, sqlite3* handle, const char* name, int frames) {
    const auto& path = *static_cast<const fs::path*>(file);
    if (written_here.file != path) written_here.file = path;
    if (frames >= WAL_BACKSTOP_FRAMES)
        (void)sqlite3_wal_checkpoint_v2(handle, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

// ---- Schema ----

namespace {

// Tables 1 to 17 with their indexes, and the engine's records of moves in
// flight, waiting files, arrivals and the days promised to copies.
constexpr const char* SCHEMA_MAIN = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    ext TEXT NOT NULL,
    kind TEXT NOT NULL,
    category TEXT NOT NULL,
    vendor TEXT,
    project TEXT,
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    hash TEXT,
    text TEXT,
    seen_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS files_size ON files(size);
-- The search box lists the newest files when it has no words to match.
CREATE INDEX IF NOT EXISTS files_modified ON files(modified);
-- Every pass reads the invoice and receipt texts; this spares it a scan of
-- every stored file. Keyed by id, so the rows still come in table order.
CREATE INDEX IF NOT EXISTS files_invoice_text ON files(id)
    WHERE category IN ('Invoice', 'Receipt') AND text IS NOT NULL;
-- Each row mirrors one files row under the same rowid.
CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(
    name, category, vendor, project, text, path,
    tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS proposals (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    src TEXT NOT NULL,
    name TEXT NOT NULL,
    dest_dir TEXT NOT NULL,
    new_name TEXT,
    category TEXT NOT NULL,
    file_kind TEXT NOT NULL,
    reasons TEXT NOT NULL,
    confidence INTEGER NOT NULL,
    status TEXT NOT NULL,
    size INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    pref_key TEXT NOT NULL,
    duplicate_of TEXT,
    error TEXT
);
CREATE INDEX IF NOT EXISTS proposals_status ON proposals(status);
CREATE INDEX IF NOT EXISTS proposals_src ON proposals(src);
-- What the user changed of a proposal in Review (the folder when dest_dir is
-- set, the name when name_chosen is 1: new_name, or NULL to keep the file's
-- own), for the file at src while it stays the one recorded here: size and
-- last write, and for a regular file its device, inode, last write and (in
-- ctime_ns, added later) status change in nanoseconds.
CREATE TABLE IF NOT EXISTS proposal_edits (
    src TEXT PRIMARY KEY,
    dest_dir TEXT,
    name_chosen INTEGER NOT NULL,
    new_name TEXT,
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    dev INTEGER,
    inode INTEGER,
    mtime_ns INTEGER
);
-- Files Vantoli wrote into the user's folders when asked to (a saved report,
-- a tax pack): the user's placement from the moment they were written, known
-- at their path while unchanged to the status change (ctime_ns, added later),
-- and elsewhere by their device, inode, size and last write.
CREATE TABLE IF NOT EXISTS written_files (
    path TEXT NOT NULL,
    dev INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    written_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    label TEXT NOT NULL,
    started_at INTEGER NOT NULL
);
-- Append-only: rows are never deleted; undo only stamps reverted_at.
CREATE TABLE IF NOT EXISTS actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    proposal_id TEXT,
    kind TEXT NOT NULL,
    src TEXT NOT NULL,
    dst TEXT NOT NULL,
    category TEXT NOT NULL,
    size INTEGER NOT NULL,
    created_dirs TEXT NOT NULL,
    at INTEGER NOT NULL,
    reverted_at INTEGER
);
CREATE INDEX IF NOT EXISTS actions_session ON actions(session_id);
-- Every pass asks, per file, whether and when it was moved away from its
-- path; without this each question reads the whole history.
CREATE INDEX IF NOT EXISTS actions_src ON actions(src);
-- And whether the program's own move put the file now at its path there.
CREATE INDEX IF NOT EXISTS actions_dst ON actions(dst);
-- Actions recorded before their move was made and not yet confirmed: what a
-- killed apply left is settled from here at the next start.
CREATE TABLE IF NOT EXISTS actions_in_flight (action_id INTEGER PRIMARY KEY);
-- Actions being undone, with the name their item is moving back to: what a
-- killed undo left is settled from here in the same way.
CREATE TABLE IF NOT EXISTS undo_in_flight (action_id INTEGER PRIMARY KEY, restore_to TEXT NOT NULL);
-- Files left where they are for now (unsure, changing, failed), one row per path.
CREATE TABLE IF NOT EXISTS waiting (
    path TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    reason TEXT NOT NULL,
    other TEXT,
    until INTEGER,
    since INTEGER NOT NULL
);
-- When a file of a given size was first seen at its path.
CREATE TABLE IF NOT EXISTS arrivals (path TEXT PRIMARY KEY, size INTEGER NOT NULL, first_seen INTEGER NOT NULL);
-- When a copy left to wait goes to the archive, as the user was told: by the
-- file itself (device, inode) with its size and last write as a check.
CREATE TABLE IF NOT EXISTS copy_promises (
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    until INTEGER NOT NULL,
    PRIMARY KEY (device, inode)
);
CREATE TABLE IF NOT EXISTS preferences (
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL,
    dest TEXT NOT NULL,
    hits INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE(key, dest)
);
CREATE TABLE IF NOT EXISTS feedback (
    id INTEGER PRIMARY KEY,
    proposal_id TEXT,
    kind TEXT NOT NULL,
    key TEXT NOT NULL,
    dest TEXT NOT NULL,
    at INTEGER NOT NULL
);
-- Per-folder choice: 'sort' (organize what's inside) or 'keep' (move whole).
CREATE TABLE IF NOT EXISTS folder_choices (
    path TEXT PRIMARY KEY,
    choice TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
-- Companies / clients the user added (name → folder).
CREATE TABLE IF NOT EXISTS companies (
    name TEXT PRIMARY KEY,
    path TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
-- Noticed names the user said aren't companies (compact form).
CREATE TABLE IF NOT EXISTS company_dismissed (
    key TEXT PRIMARY KEY
);
-- Kinds of file (pref keys) the user asked Vantoli never to move.
CREATE TABLE IF NOT EXISTS never (
    key TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL
);
-- Categories (pref keys) the user asked to always handle automatically.
CREATE TABLE IF NOT EXISTS habits (
    key TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL
);
-- The local model's answer per file. An empty folder means it was asked and
-- had no answer, so the file is asked about again only when it changes.
CREATE TABLE IF NOT EXISTS ai_hints (
    path TEXT PRIMARY KEY,
    modified INTEGER NOT NULL,
    folder TEXT NOT NULL,
    what TEXT NOT NULL,
    high INTEGER NOT NULL,
    at INTEGER NOT NULL
);
-- The user's answers about their own businesses, by compact name (own 1 or 0);
-- a business without a row is inferred from the documents.
CREATE TABLE IF NOT EXISTS businesses (
    key TEXT PRIMARY KEY,
    own INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
-- Patterns the user said not to automate ("Not always" on Home).
CREATE TABLE IF NOT EXISTS pattern_dismissed (
    key TEXT NOT NULL,
    dest TEXT NOT NULL,
    PRIMARY KEY (key, dest)
);
CREATE TABLE IF NOT EXISTS rules (
    id INTEGER PRIMARY KEY,
    text TEXT NOT NULL,
    keyword TEXT NOT NULL,
    dest TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
)sql";

// The feedback indexes, tables 18 to 20, the seeding of learning examples and
// table 21. The newest approval or correction of a file is inserted first, so
// it decides the destination of a file that has no example yet; one whose
// move was undone since files nothing.
constexpr const char* SCHEMA_LEARNING = R"sql(
CREATE INDEX IF NOT EXISTS feedback_key_dest ON feedback(key, dest);
CREATE INDEX IF NOT EXISTS feedback_proposal ON feedback(proposal_id);
CREATE TABLE IF NOT EXISTS confirmed_destinations (
    key TEXT PRIMARY KEY,
    dest TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS learning_checkpoints (
    key TEXT,
    dest TEXT,
    feedback_id INTEGER NOT NULL,
    PRIMARY KEY(key, dest)
);
CREATE TABLE IF NOT EXISTS learning_examples (
    key TEXT NOT NULL,
    dest TEXT NOT NULL,
    src TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY(key, src)
);
INSERT OR IGNORE INTO learning_examples(key,dest,src,name)
 SELECT f.key,f.dest,p.src,p.name FROM feedback f JOIN proposals p ON p.id=f.proposal_id
 WHERE f.kind IN ('correct','approve') AND NOT EXISTS (SELECT 1 FROM feedback u
  WHERE u.proposal_id=f.proposal_id AND u.kind IN ('undo','undo_one') AND u.id>f.id) ORDER BY f.id DESC;
CREATE TABLE IF NOT EXISTS context_events (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    starts INTEGER NOT NULL
);
)sql";

constexpr const char* SCHEMA_DATES = R"sql(
CREATE TABLE IF NOT EXISTS deadlines (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL,
    kind TEXT NOT NULL,
    date TEXT NOT NULL,
    what TEXT NOT NULL,
    dismissed INTEGER NOT NULL DEFAULT 0,
    -- Reminders already sent: 30, 7, 1 (days before), 0 (on the day).
    reminded TEXT NOT NULL DEFAULT '',
    created INTEGER NOT NULL,
    -- What the document is by its content, so it is found again after it was
    -- moved or renamed outside Vantoli.
    fingerprint TEXT,
    size INTEGER,
    -- When the document was last seen missing / last looked for.
    missing_since INTEGER,
    looked_at INTEGER,
    amount TEXT,
    -- Kept so the reminder still means something if the document is deleted.
    party TEXT,
    reference TEXT,
    details TEXT,
    file_name TEXT,
    -- Settled by a paid copy of the document (its path), and when.
    paid_by TEXT,
    paid_at INTEGER,
    -- The file itself when last seen (device, inode) and, as a check, its
    -- size and last write in nanoseconds: the dates follow it to any name.
    dev INTEGER,
    inode INTEGER,
    file_size INTEGER,
    mtime_ns INTEGER,
    UNIQUE(path, kind, date)
);
-- Documents already read for dates (outside the folders Vantoli looks after).
CREATE TABLE IF NOT EXISTS dated_docs (
    path TEXT PRIMARY KEY,
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL
);
)sql";

// The log of table files: every write to a files row, by any connection,
// notes the row's id with the next number of one count, so that a reading of
// the table kept between uses (core/files_log.h) re-reads the rows changed
// since and nothing else. A row written without its full-text row being
// made again is noted as behind the index until it is, so that a search
// narrowed by the index still meets it (the full-text row mirrors the
// columns it names).
constexpr const char* SCHEMA_FILES_LOG = R"sql(
CREATE TABLE IF NOT EXISTS files_changes (id INTEGER PRIMARY KEY, seq INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS files_changes_seq ON files_changes(seq);
-- Above this count the log no longer tells what changed before it.
CREATE TABLE IF NOT EXISTS files_changes_floor (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL);
INSERT OR IGNORE INTO files_changes_floor (id, seq) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS files_behind_index (id INTEGER PRIMARY KEY);
-- A row that a REPLACE takes out for the one written is deleted without its
-- delete trigger: the row holding the path is noted first. Upserts, since a
-- trigger's own conflict clause yields to the writing statement's.
CREATE TRIGGER IF NOT EXISTS files_logged_before_insert BEFORE INSERT ON files BEGIN
    INSERT INTO files_changes (id, seq) SELECT id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM files_changes)
        FROM files WHERE path = NEW.path ON CONFLICT (id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER IF NOT EXISTS files_logged_insert AFTER INSERT ON files BEGIN
    INSERT INTO files_changes (id, seq) VALUES (NEW.id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM files_changes))
        ON CONFLICT (id) DO UPDATE SET seq = excluded.seq;
    INSERT INTO files_behind_index (id) VALUES (NEW.id) ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS files_logged_before_update BEFORE UPDATE OF path ON files BEGIN
    INSERT INTO files_changes (id, seq) SELECT id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM files_changes)
        FROM files WHERE path = NEW.path AND id IS NOT OLD.id ON CONFLICT (id) DO UPDATE SET seq = excluded.seq;
END;
CREATE TRIGGER IF NOT EXISTS files_logged_update AFTER UPDATE ON files BEGIN
    INSERT INTO files_changes (id, seq) VALUES (OLD.id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM files_changes))
        ON CONFLICT (id) DO UPDATE SET seq = excluded.seq;
    INSERT INTO files_changes (id, seq) SELECT NEW.id, (SELECT MAX(seq) + 1 FROM files_changes)
        WHERE NEW.id IS NOT OLD.id ON CONFLICT (id) DO UPDATE SET seq = excluded.seq;
    INSERT INTO files_behind_index (id) SELECT NEW.id
        WHERE NEW.id IS NOT OLD.id OR NEW.name IS NOT OLD.name OR NEW.category IS NOT OLD.category
           OR NEW.vendor IS NOT OLD.vendor OR NEW.project IS NOT OLD.project OR NEW.text IS NOT OLD.text
           OR NEW.path IS NOT OLD.path
        ON CONFLICT DO NOTHING;
END;
CREATE TRIGGER IF NOT EXISTS files_logged_delete AFTER DELETE ON files BEGIN
    INSERT INTO files_changes (id, seq) VALUES (OLD.id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM files_changes))
        ON CONFLICT (id) DO UPDATE SET seq = excluded.seq;
    DELETE FROM files_behind_index WHERE id = OLD.id;
END;
)sql";

// The full-text rows made again for every files row whose row differs or is
// missing: once, when the store starts noting the rows that are behind.
constexpr const char* RESYNC_FTS = R"sql(
DELETE FROM files_fts WHERE rowid NOT IN (
    SELECT fts.rowid FROM files JOIN files_fts AS fts ON fts.rowid = files.id
        WHERE fts.name = files.name AND fts.category = files.category
          AND fts.vendor = COALESCE(files.vendor, '') AND fts.project = COALESCE(files.project, '')
          AND fts.text = COALESCE(files.text, '') AND fts.path = files.path);
INSERT INTO files_fts (rowid, name, category, vendor, project, text, path)
    SELECT id, name, category, COALESCE(vendor, ''), COALESCE(project, ''), COALESCE(text, ''), path
    FROM files WHERE NOT EXISTS (SELECT 1 FROM files_fts WHERE rowid = files.id) ORDER BY id;
)sql";

// The log keeps one row per files row ever written; once the rows deleted
// since outnumber this, theirs go and the floor moves past them.
constexpr int64_t LOGGED_DELETES_KEPT = 20'000;

// The count the copy is compared by: every write counts one up, but for the
// writes to what a pass rebuilds from the disk (REBUILT_STORES), so a copy is
// due only when the count differs from the one the copy holds.
constexpr const char* SCHEMA_KEPT_COUNT = R"sql(
CREATE TABLE IF NOT EXISTS kept_changes (id INTEGER PRIMARY KEY CHECK (id = 1), count INTEGER NOT NULL);
INSERT OR IGNORE INTO kept_changes (id, count) VALUES (1, 0);
)sql";

// The passes' markers among the settings rows, and the search index's tables.
constexpr std::string_view SETTINGS_REWRITTEN[] = {"value"};
constexpr std::string_view PLAN_REWRITTEN[] = {"reasons", "confidence", "status", "error"};
constexpr std::string_view READING_REWRITTEN[] = {"path",      "file_name", "fingerprint", "size",      "missing_since",
                                                  "looked_at", "amount",    "what",        "party",     "reference",
                                                  "details",   "dev",       "inode",       "file_size", "mtime_ns"};

constexpr RebuiltStore REBUILT_STORES[] = {
    // The files on disk as the last pass recorded them, and their search index.
    {.table = "files"},
    {.table = "files_fts"},
    // What changed in table files, and which of its rows the index is behind on.
    {.table = "files_changes"},
    {.table = "files_changes_floor"},
    {.table = "files_behind_index"},
    // Files left where they are for now, and when each was first seen.
    {.table = "waiting"},
    {.table = "arrivals"},
    // The local model's answers and the documents already read for dates: caches.
    {.table = "ai_hints"},
    {.table = "dated_docs"},
    // Pending plans; a plan the user edited or decided on is theirs.
    {.table = "proposals", .rows = "ROW.status IN ('pending', 'failed')", .columns = PLAN_REWRITTEN},
    // The dates read from documents; dismissing, a payment and a reminder sent are kept.
    {.table = "deadlines", .columns = READING_REWRITTEN},
    // The passes' markers, the times and lists of the program's own notices
    // (losing one shows a notice again, at worst), and the time of the last
    // scan inside the settings record.
    {.table = "settings",
     .rows = "ROW.key IN ('own_businesses', 'dated_docs_left', 'folder_notices', 'failed_notice_last', "
             "'paid_notice_last', 'last_weekly', 'paused_since', 'paused_notices', 'last_ping') OR ROW.key GLOB "
             "'nudge_*'",
     .columns = SETTINGS_REWRITTEN,
     .unchanged = "OLD.key IS NEW.key AND CASE WHEN NEW.key = 'settings' AND json_valid(NEW.value) AND "
                  "json_valid(OLD.value) THEN json_remove(NEW.value, '$.lastScan') IS json_remove(OLD.value, "
                  "'$.lastScan') ELSE NEW.value IS OLD.value END"},
};

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// "OLD.a IS NOT NEW.a OR ..." over `columns`; "0" for none.
std::string any_changed(const std::vector<std::string>& columns) {
    std::string out;
    for (const std::string& column : columns) {
        if (!out.empty()) out += " OR ";
        out += fmt::format("OLD.{0} IS NOT NEW.{0}", quoted_name(column));
    }
    return out.empty() ? "0" : out;
}

// Whether the row `row` (OLD or NEW) is one the pass writes whole; a
// condition that cannot tell counts the row as kept.
std::string rebuilt_row(const RebuiltStore& store, std::string_view row) {
    if (store.rows.empty()) return "1";
    std::string condition(store.rows);
    for (size_t at = condition.find("ROW."); at != std::string::npos; at = condition.find("ROW.", at + row.size()))
        condition.replace(at, 4, std::string(row) + ".");
    return fmt::format("coalesce(({}), 0)", condition);
}

// The triggers that count the writes to `table` the copy is for: every
// write that changes a row, but for what `rebuilt` names as a pass's.
std::string counting_triggers(std::string_view table, const std::vector<std::string>& columns,
                              const RebuiltStore* rebuilt) {
    const auto trigger = [&](std::string_view event, const std::string& when) {
        std::string name = fmt::format("kept_{}_{}", table, event);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return fmt::format(
            "CREATE TEMP TRIGGER {} AFTER {} ON main.{}{} BEGIN UPDATE kept_changes SET count = count "
            "+ 1; END;\n",
            quoted_name(name), event, quoted_name(table), when == "1" ? "" : " WHEN " + when);
    };
    if (!rebuilt) return trigger("INSERT", "1") + trigger("DELETE", "1") + trigger("UPDATE", any_changed(columns));
    std::vector<std::string> kept;
    if (!rebuilt->columns.empty())
        for (const std::string& column : columns)
            if (std::ranges::find(rebuilt->columns, column) == rebuilt->columns.end()) kept.push_back(column);
    if (rebuilt->rows.empty() && kept.empty()) return {};
    std::string sql;
    if (!rebuilt->rows.empty()) {
        sql += trigger("INSERT", "NOT " + rebuilt_row(*rebuilt, "NEW"));
        sql += trigger("DELETE", "NOT " + rebuilt_row(*rebuilt, "OLD"));
    }
    const std::string in_rebuilt = any_changed(kept);
    if (rebuilt->rows.empty()) return sql + trigger("UPDATE", in_rebuilt);
    const std::string in_kept =
        rebuilt->unchanged.empty() ? any_changed(columns) : fmt::format("NOT coalesce(({}), 0)", rebuilt->unchanged);
    return sql + trigger("UPDATE", fmt::format("CASE WHEN {} AND {} THEN {} ELSE {} END", rebuilt_row(*rebuilt, "OLD"),
                                               rebuilt_row(*rebuilt, "NEW"), in_rebuilt, in_kept));
}

Result<std::vector<std::string>> first_column(Database& db, std::string_view sql, std::string_view argument = {}) {
    auto rows = VTL_TRY(argument.empty() ? db.query(sql) : db.query(sql, argument));
    std::vector<std::string> out;
    while (VTL_TRY(rows.step())) out.push_back(rows.text(0));
    return out;
}

// Counts the writes the copy is for on this connection. The triggers are
// the connection's own (TEMP), made afresh from the tables the file holds at
// every open: a table added later counts by default, and a write by another
// program counts nothing.
Result<void> count_kept_changes(Database& db) {
    // Earlier versions stored triggers for a list of tables in the file.
    for (const std::string& old :
         VTL_TRY(first_column(db, "SELECT name FROM main.sqlite_master WHERE type = 'trigger' AND name GLOB 'kept_*'")))
        VTL_TRY(db.exec("DROP TRIGGER main." + quoted_name(old)));
    std::string sql;
    for (const std::string& table :
         VTL_TRY(first_column(db,
                              "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND name "
                              "NOT GLOB 'sqlite_*' AND name != 'kept_changes' ORDER BY name"))) {
        const auto rebuilt = std::ranges::find(REBUILT_STORES, table, &RebuiltStore::table);
        sql +=
            counting_triggers(table, VTL_TRY(first_column(db, "SELECT name FROM pragma_table_info(?1, 'main')", table)),
                              rebuilt == std::end(REBUILT_STORES) ? nullptr : &*rebuilt);
    }
    return db.exec(sql);
}

struct AddedColumn {
    const char* table;
    const char* column;
    const char* type;
};

// Columns that earlier versions lacked, in the order they are added. The
// files row keeps the state of the file a pass last recorded (device, inode,
// write and change times in nanoseconds), so an unchanged file is not
// written again, and the reading of it that failed (how many tries, when the
// next may run), so that only a finished reading is kept; the record of a
// document read for dates keeps its failed reading alike. An action keeps
// the file its undo put back (device, inode, size, write time in
// nanoseconds), so the pass knows that file under any name it is given later,
// and the file a move left at its destination (the same four), so the pass
// knows whether what lies there is still the file the program put there; a
// dated row keeps its file alike, so its dates follow it. What the user typed
// in Review and a file written for the user keep the status-change time of
// their file too, so that a rewrite that put the last write back is seen;
// their rows from before it are judged by the rest.
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"proposals", "qualifier", "TEXT"},
    {"actions", "note", "TEXT"},
    {"companies", "auto", "TEXT"},
    {"companies", "kind", "TEXT"},
    {"companies", "aliases", "TEXT"},
    {"deadlines", "fingerprint", "TEXT"},
    {"deadlines", "size", "INTEGER"},
    {"deadlines", "missing_since", "INTEGER"},
    {"deadlines", "looked_at", "INTEGER"},
    {"deadlines", "amount", "TEXT"},
    {"deadlines", "party", "TEXT"},
    {"deadlines", "reference", "TEXT"},
    {"deadlines", "details", "TEXT"},
    {"deadlines", "file_name", "TEXT"},
    {"deadlines", "paid_by", "TEXT"},
    {"deadlines", "paid_at", "INTEGER"},
    {"deadlines", "dev", "INTEGER"},
    {"deadlines", "inode", "INTEGER"},
    {"deadlines", "file_size", "INTEGER"},
    {"deadlines", "mtime_ns", "INTEGER"},
    {"files", "dev", "INTEGER"},
    {"files", "inode", "INTEGER"},
    {"files", "mtime_ns", "INTEGER"},
    {"files", "ctime_ns", "INTEGER"},
    {"files", "read_tries", "INTEGER"},
    {"files", "read_retry_at", "INTEGER"},
    {"dated_docs", "read_tries", "INTEGER"},
    {"dated_docs", "read_retry_at", "INTEGER"},
    {"actions", "back_dev", "INTEGER"},
    {"actions", "back_inode", "INTEGER"},
    {"actions", "back_size", "INTEGER"},
    {"actions", "back_mtime_ns", "INTEGER"},
    {"actions", "placed_dev", "INTEGER"},
    {"actions", "placed_inode", "INTEGER"},
    {"actions", "placed_size", "INTEGER"},
    {"actions", "placed_mtime_ns", "INTEGER"},
    {"proposal_edits", "ctime_ns", "INTEGER"},
    {"written_files", "ctime_ns", "INTEGER"},
};

constexpr const char* MARKER_DONE = "2";

Result<void> add_missing_column(Database& db, const AddedColumn& added) {
    auto present = VTL_TRY(db.query(fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = ?1", added.table),
                                    std::string_view(added.column)));
    if (VTL_TRY(present.step())) return {};
    VTL_TRY(db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", added.table, added.column, added.type)));
    return {};
}

bool marker_done(const std::optional<std::string>& value) { return value && *value == MARKER_DONE; }

Error errno_error(std::string_view call, const fs::path& path, int code) {
    Error e = Error::from_errno(call, code);
    e.path = path.string();
    return e;
}

// Creates the file for SQLite when it is missing, so that it never exists
// with wider permissions, not even briefly. SQLite gives its -wal and -shm
// files the mode of the database file.
Result<void> create_owner_only(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return fail(errno_error("open", file, errno));
    }
    ::close(fd);
    return {};
}

// Files left by earlier versions may be readable by others.
Result<void> restrict_to_owner(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path path = file;
        path += suffix;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return fail(errno_error("stat", path, errno));
        }
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0777) == 0600) continue;
        if (::chmod(path.c_str(), 0600) != 0) return fail(errno_error("chmod", path, errno));
    }
    return {};
}

}  // namespace

Result<Database> open_database(const fs::path& file) {
    if (!is_valid_utf8(file.native())) {
        Error e = Error::message("the database path is not valid UTF-8 text");
        e.path = file.native();
        return fail(std::move(e));
    }
    VTL_TRY(create_owner_only(file));

    Result<Database> opened = [&]() -> Result<Database> {
        try {
            auto impl = std::make_unique<Database::Impl>(Database::Impl{
                SQLite::Database(file.native(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                 BUSY_TIMEOUT_MS),
                file});
            sqlite3* handle = impl->db.getHandle();
            sqlite3_extended_result_codes(handle, 1);
            // SQLite silently falls back to read-only for a write-protected file.
            if (sqlite3_db_readonly(handle, "main") == 1)
                return fail(sqlite_error(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)));
            return Database(std::move(impl));
        } catch (const SQLite::Exception& e) {
            return fail(sqlite_error(e));
        }
    }();
    Database db = VTL_TRY(std::move(opened));

    VTL_TRY(db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"));
    // In place of SQLite's automatic checkpoint.
    sqlite3_wal_hook(db.m_impl->db.getHandle(), after_commit, &db.m_impl->path);
    // Every pass reads the whole files table; mapping the file spares one read
    // call and one copy per page. Writes still go through ordinary writes.
    VTL_TRY(db.exec("PRAGMA mmap_size = " + std::to_string(MMAP_BYTES)));
    // Sorts and lookups over a large home need more than the page cache; in
    // temporary files they were the only writes of a pass over unchanged files.
    VTL_TRY(db.exec("PRAGMA temp_store = MEMORY"));
    VTL_TRY(db.exec(SCHEMA_MAIN));
    VTL_TRY(db.exec(SCHEMA_LEARNING));
    VTL_TRY(db.exec(SCHEMA_DATES));
    VTL_TRY(db.exec(SCHEMA_KEPT_COUNT));
    VTL_TRY(migrate_database(db));
    VTL_TRY(count_kept_changes(db));
    VTL_TRY(restrict_to_owner(file));
    // Nothing noted before this open concerns the file as it is now.
    copy_state(file) = CopyState{};
    return db;
}

namespace {

Result<void> log_files_changes(Database& db) {
    auto known = VTL_TRY(db.query("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'files_behind_index')"));
    const bool noted_before = VTL_TRY(known.step()) && known.int64(0) != 0;
    known.reset();
    VTL_TRY(db.exec(SCHEMA_FILES_LOG));
    // Until now nothing noted the rows the index was behind on.
    if (!noted_before) VTL_TRY(db.exec(RESYNC_FTS));
    auto gone = VTL_TRY(db.query("SELECT (SELECT COUNT(*) FROM files_changes) - (SELECT COUNT(*) FROM files)"));
    if (VTL_TRY(gone.step()) && gone.int64(0) > LOGGED_DELETES_KEPT) {
        gone.reset();
        VTL_TRY(
            db.exec("UPDATE files_changes_floor SET seq = (SELECT COALESCE(MAX(seq), 0) FROM files_changes);\n"
                    // The newest stays, so that the count never goes back.
                    "DELETE FROM files_changes WHERE id NOT IN (SELECT id FROM files)\n"
                    "    AND seq < (SELECT MAX(seq) FROM files_changes);"));
    }
    return {};
}

}  // namespace

Result<void> migrate_database(Database& db) {
    for (const auto& added : ADDED_COLUMNS) VTL_TRY(add_missing_column(db, added));
    // A record whose file was renamed finds the file's rows by its inode.
    VTL_TRY(db.exec("CREATE INDEX IF NOT EXISTS files_inode ON files(inode)"));
    VTL_TRY(db.exec("CREATE INDEX IF NOT EXISTS deadlines_inode ON deadlines(inode)"));
    // The status counts the pending proposals by kind and adds up their
    // sizes at every look: from this index alone, not from the table's rows.
    VTL_TRY(db.exec("CREATE INDEX IF NOT EXISTS proposals_pending ON proposals(status, kind, size)"));
    VTL_TRY(log_files_changes(db));

    // Amounts read by earlier versions were unreliable: forget them and read
    // every dated document again.
    if (!marker_done(VTL_TRY(get_setting(db, "amounts")))) {
        VTL_TRY(db.execute("UPDATE deadlines SET amount = NULL"));
        VTL_TRY(db.execute("DELETE FROM dated_docs"));
        VTL_TRY(set_setting_value(db, "amounts", MARKER_DONE));
    }
    // Earlier versions stored "" for files whose text could not be read.
    if (!marker_done(VTL_TRY(get_setting(db, "reader")))) {
        VTL_TRY(clear_empty_texts(db));
        VTL_TRY(set_setting_value(db, "reader", MARKER_DONE));
    }
    return {};
}

Result<void> clear_empty_texts(Database& db) {
    VTL_TRY(db.execute("UPDATE files SET text = NULL WHERE text = ''"));
    return {};
}

namespace {

// Answers the first line of PRAGMA quick_check that is not "ok", if any.
Result<std::optional<std::string>> quick_check_problem(sqlite3* handle) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, "PRAGMA quick_check", -1, &statement, nullptr);
    std::optional<std::string> problem;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            const std::string_view text = line != nullptr ? line : "";
            if (text != "ok" && !problem) problem = std::string(text);
        }
    }
    Result<std::optional<std::string>> answer = rc == SQLITE_DONE
                                                    ? Result<std::optional<std::string>>(std::move(problem))
                                                    : fail(sqlite_error(rc, sqlite3_errmsg(handle)));
    sqlite3_finalize(statement);
    return answer;
}

constexpr const char* KEPT_COUNT_QUERY = "SELECT count FROM kept_changes WHERE id = 1";

// The count of kept changes a connection's file holds; nothing when it has none.
std::optional<int64_t> read_kept_count(sqlite3* handle) {
    sqlite3_stmt* statement = nullptr;
    std::optional<int64_t> count;
    if (sqlite3_prepare_v2(handle, KEPT_COUNT_QUERY, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// A "file:" address of `file` for SQLite, every byte outside the unreserved
// ones written as %XX.
std::string file_uri(const fs::path& file) {
    std::string uri = "file:";
    for (const unsigned char c : file.native()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    return uri;
}

Error damaged_error(const fs::path& file, std::string_view problem) {
    Error e = Error::tagged(std::string(DATABASE_DAMAGED), "the database is damaged: " + std::string(problem));
    e.path = file.native();
    return e;
}

// Copies the committed state of `source` into a fresh scratch file beside
// `copy`, synced; with `checked`, the scratch file must also pass
// quick_check. Nothing is left behind on failure.
Result<CheckedCopy> write_copy_scratch(sqlite3* source, const fs::path& file, const fs::path& copy, bool checked) {
    const fs::path folder = copy.parent_path();
    const fs::path temporary = folder / ("." + copy.filename().native() + "." + new_uuid() + ".partial");
    UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(errno_error("open", temporary, errno));
    sqlite3* target = nullptr;
    auto give_up = [&](Error error) {
        if (target != nullptr) sqlite3_close_v2(target);
        fd.reset();
        discard_copy(temporary);
        return fail(std::move(error));
    };
    // The umask may have taken bits the file must have.
    if (::fchmod(fd.get(), 0600) != 0) return give_up(errno_error("fchmod", temporary, errno));

    int rc = sqlite3_open_v2(temporary.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) return give_up(sqlite_error(rc, sqlite3_errstr(rc)));
    // The file is new and is thrown away on any failure: it needs no journal,
    // and it is synced once, below, before it takes the copy's name.
    rc = sqlite3_exec(target, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return give_up(sqlite_error(rc, sqlite3_errmsg(target)));
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (backup == nullptr) return give_up(sqlite_error(sqlite3_errcode(target), sqlite3_errmsg(target)));
    // All pages in one step: one read transaction, so one consistent snapshot.
    rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return give_up(sqlite_error(rc, sqlite3_errstr(rc)));
    if (finished != SQLITE_OK) return give_up(sqlite_error(finished, sqlite3_errmsg(target)));
    if (checked) {
        // The pages are copied as they are: a damaged file gives a damaged
        // copy, and that must not take the place of a good one.
        auto problem = quick_check_problem(target);
        if (!problem) return give_up(std::move(problem).error());
        if (*problem) return give_up(damaged_error(file, **problem));
    }
    const std::optional<int64_t> holds = read_kept_count(target);
    rc = sqlite3_close(target);
    target = nullptr;
    if (rc != SQLITE_OK) return give_up(sqlite_error(rc, sqlite3_errstr(rc)));

    if (::fsync(fd.get()) != 0) return give_up(errno_error("fsync", temporary, errno));
    if (fd.close() != 0) return give_up(errno_error("close", temporary, errno));
    return CheckedCopy{.scratch = temporary, .holds = holds};
}

// Opens `file` through a connection of its own that never creates it.
Result<sqlite3*> open_own_connection(const fs::path& file, int flags) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = sqlite_error(rc, handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        sqlite3_close_v2(handle);
        return fail(std::move(e));
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, BUSY_TIMEOUT_MS);
    return handle;
}

}  // namespace

std::span<const RebuiltStore> rebuilt_stores() { return REBUILT_STORES; }

CopyState& copy_state(const fs::path& file) {
    // Node-based: a reference stays valid while other files are added.
    static std::mutex mutex;
    static std::map<fs::path, CopyState> states;
    std::lock_guard lock(mutex);
    return states[file];
}

fs::path database_copy_path(const fs::path& file) {
    fs::path copy = file;
    copy += ".backup";
    return copy;
}

void discard_copy(const fs::path& scratch) {
    ::unlink(scratch.c_str());
    fs::path journal = scratch;
    journal += "-journal";
    ::unlink(journal.c_str());
}

Result<void> put_copy_in_place(const fs::path& scratch, const fs::path& copy) {
    if (::rename(scratch.c_str(), copy.c_str()) != 0) {
        const int code = errno;
        discard_copy(scratch);
        return fail(errno_error("rename", copy, code));
    }
    // The new name itself must reach the disk before the -wal it replaces is gone.
    UniqueFd dir(::open(copy.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return {};
}

Result<CheckedCopy> write_checked_copy(const fs::path& file, const fs::path& copy) {
    sqlite3* source = VTL_TRY(open_own_connection(file, SQLITE_OPEN_READONLY));
    auto written = write_copy_scratch(source, file, copy, true);
    sqlite3_close_v2(source);
    return with_context(std::move(written), "Could not write the copy of the database");
}

Result<void> check_database_file(const fs::path& file) {
    sqlite3* handle = VTL_TRY(open_own_connection(file, SQLITE_OPEN_READONLY));
    auto problem = quick_check_problem(handle);
    sqlite3_close_v2(handle);
    if (!problem) return fail(std::move(problem).error());
    if (*problem) return fail(damaged_error(file, **problem));
    return {};
}

Result<bool> fold_wal_in(Database& db) {
    // PASSIVE: a reader of another connection (the keeper's check or copy)
    // holds back only the frames it may still read; nobody waits for it.
    auto checkpoint = VTL_TRY(db.query("PRAGMA wal_checkpoint(PASSIVE)"));
    // One row: busy (another checkpoint ran), frames in the -wal, frames written back.
    const bool folded =
        !VTL_TRY(checkpoint.step()) || (checkpoint.int64(0) == 0 && checkpoint.int64(2) >= checkpoint.int64(1));
    checkpoint.reset();
    return folded;
}

Result<bool> fold_wal_in_apart(const fs::path& file) {
    if (file.empty() || file == ":memory:") return true;
    sqlite3* handle = VTL_TRY(open_own_connection(file, SQLITE_OPEN_READWRITE));
    // A connection learns that the file is in WAL mode on its first reading.
    (void)sqlite3_exec(handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    int frames = 0;
    int written_back = 0;
    const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &written_back);
    Result<bool> done = rc == SQLITE_OK     ? Result<bool>(written_back >= frames)
                        : rc == SQLITE_BUSY ? Result<bool>(false)
                                            : fail(sqlite_error(rc, sqlite3_errmsg(handle)));
    sqlite3_close_v2(handle);
    return done;
}

void note_change(CopyState& state, int64_t now) {
    if (!state.copy_behind()) state.first_unsaved = now;
    ++state.changes;
}

namespace {

enum class CopyWanted { WithinInterval, AtOnce };

Result<void> note_change_to_keep(Database& db, CopyWanted wanted) {
    const fs::path& file = db.path();
    if (file.empty() || file == ":memory:") return {};
    CopyState& state = copy_state(file);
    note_change(state, unix_now());
    if (wanted == CopyWanted::AtOnce) {
        // A cycle of work under way may apply more in a moment: the copy
        // waits for its end (CopyState::cycles_open).
        if (state.cycles_open > 0) {
            state.at_once_after_cycles = true;
        } else {
            state.wanted_at_once = state.changes;
            ring_keeper_bell();
        }
    }
    state.fold_behind = !VTL_TRY(fold_wal_in(db));
    if (state.fold_behind) written_here = {.file = file, .session_held = true};
    return {};
}

}  // namespace

Result<void> secure_store_soon(Database& db) {
    const bool first = !std::exchange(copy_state(db.path()).session_applied, true);
    return note_change_to_keep(db, first ? CopyWanted::AtOnce : CopyWanted::WithinInterval);
}

Result<void> secure_store_at_once(Database& db) { return note_change_to_keep(db, CopyWanted::AtOnce); }

KeeperBell& keeper_bell() {
    static KeeperBell bell;
    return bell;
}

void ring_keeper_bell() {
    KeeperBell& bell = keeper_bell();
    {
        std::lock_guard lock(bell.mutex);
        ++bell.rings;
    }
    bell.wake.notify_all();
}

ThreadFold fold_in_what_this_thread_wrote() {
    const WrittenHere written = std::exchange(written_here, WrittenHere{});
    if (!written.file) return {};
    ThreadFold outcome{.file = *written.file, .folded = false};
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + std::chrono::milliseconds(HELD_FOLD_WAIT_MS);
    while (true) {
        auto folded = fold_wal_in_apart(*written.file);
        if (!folded) {
            write_log("could not write the -wal back into the database: " + folded.error().full());
            return outcome;
        }
        if (*folded) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            if (written.session_held)
                write_log(fmt::format(
                    "an applied session a reader held in the -wal was written into the database after {} ms",
                    waited.count()));
            outcome.folded = true;
            return outcome;
        }
        // Only a session is worth the wait: anything else the keeper's next look writes back.
        if (!written.session_held) return outcome;
        if (std::chrono::steady_clock::now() >= deadline) {
            write_log("an applied session is still only in the database's -wal: a reader held it back");
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<int64_t> kept_change_count(Database& db) {
    auto row = VTL_TRY(db.query(KEPT_COUNT_QUERY));
    if (!VTL_TRY(row.step())) return fail("the database holds no count of kept changes");
    const int64_t count = row.int64(0);
    row.reset();
    return count;
}

std::optional<int64_t> copy_kept_count(const fs::path& copy) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    // Immutable: read as it is, without locks and without a -wal or -shm beside it.
    sqlite3* handle = nullptr;
    std::optional<int64_t> count;
    if (sqlite3_open_v2((file_uri(copy) + "?immutable=1").c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) == SQLITE_OK)
        count = read_kept_count(handle);
    sqlite3_close_v2(handle);
    return count;
}

Result<void> secure_store(Database& db) {
    const fs::path& file = db.path();
    if (file.empty() || file == ":memory:") return {};
    CopyState& state = copy_state(file);
    if (state.check == CopyState::Check::Pending) return secure_store_soon(db);
    if (state.check == CopyState::Check::Damaged)
        return fail(damaged_error(file, "its check failed").context("Could not write the copy of the database"));
    sqlite3* handle = db.m_impl->db.getHandle();
    // TRUNCATE: the -wal is emptied only once every frame is in the database
    // file, so losing it afterwards loses nothing. The program's one
    // connection lives behind the caller's lock, so no reader of its own
    // holds the checkpoint up; another connection's reader could, for at most
    // the busy timeout, and then the copy is still written.
    auto checkpoint = VTL_TRY(db.query("PRAGMA wal_checkpoint(TRUNCATE)"));
    const bool busy = VTL_TRY(checkpoint.step()) && checkpoint.int64(0) != 0;
    checkpoint.reset();
    const fs::path copy = database_copy_path(file);
    const CheckedCopy written = VTL_TRY(
        with_context(write_copy_scratch(handle, file, copy, false), "Could not write the copy of the database"));
    VTL_TRY(with_context(put_copy_in_place(written.scratch, copy), "Could not write the copy of the database"));
    ++state.copies_written;
    state.copied = state.changes;
    state.copy_holds = written.holds;
    state.fold_behind = busy;
    if (busy) written_here = {.file = file, .session_held = true};
    state.first_unsaved = 0;
    state.last_copy = unix_now();
    if (busy) return fail(sqlite_error(SQLITE_BUSY, "the checkpoint could not finish: the database is busy"));
    return {};
}

Result<void> check_database(Database& db) {
    auto rows = VTL_TRY(db.query("PRAGMA quick_check"));
    std::vector<std::string> problems;
    while (VTL_TRY(rows.step())) {
        std::string line = rows.text(0);
        if (line != "ok") problems.push_back(std::move(line));
    }
    if (problems.empty()) return {};
    Error e = Error::tagged(std::string(DATABASE_DAMAGED), "the database is damaged: " + problems.front());
    e.path = db.path().native();
    return fail(std::move(e));
}

Result<bool> holds_program_tables(const fs::path& file) {
    sqlite3* handle = nullptr;
    const auto close = [&] {
        if (handle != nullptr) sqlite3_close_v2(handle);
    };
    int rc = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        Error e = sqlite_error(rc, sqlite3_errstr(rc));
        close();
        return fail(std::move(e));
    }
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(handle,
                            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('settings', 'files')",
                            -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    Result<bool> answer = rc == SQLITE_ROW ? Result<bool>(sqlite3_column_int(statement, 0) == 2)
                                           : fail(sqlite_error(rc, sqlite3_errmsg(handle)));
    sqlite3_finalize(statement);
    close();
    return answer;
}

Result<void> create_private_folder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        fs::create_directories(folder.parent_path(), ec);
        if (ec) return fail(errno_error("create folder", folder.parent_path(), ec.value()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_error("mkdir", folder, errno));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return fail(errno_error("stat", folder, errno));
    if (!S_ISDIR(st.st_mode)) return fail(errno_error("mkdir", folder, ENOTDIR));
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(errno_error("chmod", folder, errno));
    return {};
}

}  // namespace vantoli
