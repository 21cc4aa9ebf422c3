/*
 * Checks the database layer through its own interface: opening and migrating a file, then binding,
 * stepping and reading statements. Most tests take a connection from the fixture's open(), change
 * rows with exec or execute, and compare what column_texts or describe_table reads back. A single
 * table of expected column layouts serves new files and upgraded ones alike, so both paths must
 * end in the same schema. Tests of upgrades close the connection by leaving a block and open the
 * same path again, because migration runs on open. The rest cover refused files, file modes, value
 * conversion, statement reuse and error texts.
 */
#include "core/database.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/settings_rows.h"
#include "platform/user_dirs.h"
#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::column_texts;
using testing::TempDir;
using testing::TempHome;

// googletest builds a new fixture object for each test, while calls to open() inside one test
// reach the same path. That is what lets a test write rows, drop its connection and look at what
// the next open makes of them.
class DatabaseTest : public TempHome {
protected:
    fs::path db_path() const { return data_dir() / "vantoli.db"; }

    // Makes the folder first, since open_database does not create missing parents. A failed open
    // is recorded with its full error text before value() is called on the failed result, so the
    // cause shows up in the test output.
    Database open() {
        EXPECT_TRUE(create_private_folder(data_dir()));
        auto db = open_database(db_path());
        if (!db) ADD_FAILURE() << db.error().full();
        return std::move(db).value();
    }
};

// One line per column: "name TYPE[ NN][ =default][ PKn]".
std::string describe_table(Database& db, const std::string& table) {
    // A table that does not exist yields no rows and so an empty string, which then fails the
    // comparison with the expected layout.
    std::string out;
    auto rows =
        db.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid", table);
    EXPECT_TRUE(rows);
    while (*rows->step()) {
        if (!out.empty()) out += ", ";
        out += rows->text(0) + " " + rows->text(1);
        if (rows->int64(2)) out += " NN";
        // dflt_value is the SQL text of the default, not its value: a default of the empty string
        // prints as ='' and a default of zero as =0.
        if (!rows->is_null(3)) out += " =" + rows->text(3);
        // pk is 0 outside the primary key and otherwise the column's place in it, counted from 1.
        // A two-column key therefore prints PK1 and PK2, and a change in key order is seen.
        if (rows->int64(4)) out += fmt::format(" PK{}", rows->int64(4));
    }
    return out;
}

// Every row of every table, so that two snapshots show any change.
std::string snapshot(Database& db) {
    // The full-text tables are left out of the row dump, but their CREATE statements still appear
    // in the schema part at the end.
    std::string out;
    for (const auto& table :
         column_texts(db,
                      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'files_fts%' "
                      "ORDER BY name")) {
        out += "## " + table + "\n";
        // A table name cannot be a bound parameter, so it goes into the text in double quotes. The
        // ORDER BY is needed because SQLite promises no row order without one, and two snapshots
        // of equal data could then differ.
        auto rows = db.query("SELECT * FROM \"" + table + "\" ORDER BY 1");
        EXPECT_TRUE(rows);
        while (*rows->step()) {
            // NULL gets its own word so that a change from NULL to an empty text, or back, alters
            // the snapshot. An empty text leaves nothing before its bar.
            for (int i = 0; i < rows->column_count(); ++i) out += (rows->is_null(i) ? "NULL" : rows->text(i)) + "|";
            out += "\n";
        }
    }
    for (const auto& sql : column_texts(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"))
        out += sql + "\n";
    return out;
}

// Layouts in the notation of describe_table. A new column belongs at the end of its string: ALTER
// TABLE ADD COLUMN appends to the table, and the upgrade test compares old files against these
// same strings. Putting it in the middle would suit a new file but not an upgraded one. A key
// column without NN is one that SQLite does not report as NOT NULL; being in the primary key does
// not by itself set that flag.
const std::map<std::string, std::string> EXPECTED_TABLES = {
    {"settings", "key TEXT PK1, value TEXT NN"},
    {"files",
     "id INTEGER PK1, path TEXT NN, name TEXT NN, ext TEXT NN, kind TEXT NN, category TEXT NN, vendor TEXT, "
     "project TEXT, size INTEGER NN, modified INTEGER NN, hash TEXT, text TEXT, seen_at INTEGER NN, dev INTEGER, "
     "inode INTEGER, mtime_ns INTEGER, ctime_ns INTEGER, read_tries INTEGER, read_retry_at INTEGER"},
    {"proposals",
     "id TEXT PK1, kind TEXT NN, src TEXT NN, name TEXT NN, dest_dir TEXT NN, new_name TEXT, category TEXT NN, "
     "file_kind TEXT NN, reasons TEXT NN, confidence INTEGER NN, status TEXT NN, size INTEGER NN, "
     "created_at INTEGER NN, pref_key TEXT NN, duplicate_of TEXT, error TEXT, qualifier TEXT"},
    {"proposal_edits",
     "src TEXT PK1, dest_dir TEXT, name_chosen INTEGER NN, new_name TEXT, size INTEGER NN, modified INTEGER NN, "
     "dev INTEGER, inode INTEGER, mtime_ns INTEGER, ctime_ns INTEGER"},
    {"sessions", "id TEXT PK1, kind TEXT NN, label TEXT NN, started_at INTEGER NN"},
    {"actions",
     "id INTEGER PK1, session_id TEXT NN, proposal_id TEXT, kind TEXT NN, src TEXT NN, dst TEXT NN, "
     "category TEXT NN, size INTEGER NN, created_dirs TEXT NN, at INTEGER NN, reverted_at INTEGER, note TEXT, "
     "back_dev INTEGER, back_inode INTEGER, back_size INTEGER, back_mtime_ns INTEGER, placed_dev INTEGER, "
     "placed_inode INTEGER, placed_size INTEGER, placed_mtime_ns INTEGER"},
    {"preferences", "id INTEGER PK1, key TEXT NN, dest TEXT NN, hits INTEGER NN, updated_at INTEGER NN"},
    {"feedback", "id INTEGER PK1, proposal_id TEXT, kind TEXT NN, key TEXT NN, dest TEXT NN, at INTEGER NN"},
    {"folder_choices", "path TEXT PK1, choice TEXT NN, created_at INTEGER NN"},
    {"companies", "name TEXT PK1, path TEXT NN, created_at INTEGER NN, auto TEXT, kind TEXT, aliases TEXT"},
    {"company_dismissed", "key TEXT PK1"},
    {"never", "key TEXT PK1, created_at INTEGER NN"},
    {"habits", "key TEXT PK1, created_at INTEGER NN"},
    {"ai_hints", "path TEXT PK1, modified INTEGER NN, folder TEXT NN, what TEXT NN, high INTEGER NN, at INTEGER NN"},
    {"businesses", "key TEXT PK1, own INTEGER NN, created_at INTEGER NN"},
    {"pattern_dismissed", "key TEXT NN PK1, dest TEXT NN PK2"},
    {"rules", "id INTEGER PK1, text TEXT NN, keyword TEXT NN, dest TEXT NN, created_at INTEGER NN"},
    {"confirmed_destinations", "key TEXT PK1, dest TEXT NN"},
    {"learning_checkpoints", "key TEXT PK1, dest TEXT PK2, feedback_id INTEGER NN"},
    {"learning_examples", "key TEXT NN PK1, dest TEXT NN, src TEXT NN PK2, name TEXT NN"},
    {"context_events", "id TEXT PK1, title TEXT NN, starts INTEGER NN"},
    {"deadlines",
     "id INTEGER PK1, path TEXT NN, kind TEXT NN, date TEXT NN, what TEXT NN, dismissed INTEGER NN =0, "
     "reminded TEXT NN ='', created INTEGER NN, fingerprint TEXT, size INTEGER, missing_since INTEGER, "
     "looked_at INTEGER, amount TEXT, party TEXT, reference TEXT, details TEXT, file_name TEXT, paid_by TEXT, "
     "paid_at INTEGER, dev INTEGER, inode INTEGER, file_size INTEGER, mtime_ns INTEGER"},
    {"dated_docs", "path TEXT PK1, size INTEGER NN, modified INTEGER NN, read_tries INTEGER, read_retry_at INTEGER"},
    {"actions_in_flight", "action_id INTEGER PK1"},
    {"undo_in_flight", "action_id INTEGER PK1, restore_to TEXT NN"},
    {"waiting",
     "path TEXT PK1, name TEXT NN, kind TEXT NN, reason TEXT NN, other TEXT, until INTEGER, since INTEGER NN"},
    {"arrivals", "path TEXT PK1, size INTEGER NN, first_seen INTEGER NN"},
    {"copy_promises",
     "device INTEGER NN PK1, inode INTEGER NN PK2, size INTEGER NN, modified_ns INTEGER NN, until INTEGER NN"},
    {"kept_changes", "id INTEGER PK1, count INTEGER NN"},
    {"files_changes", "id INTEGER PK1, seq INTEGER NN"},
    {"files_changes_floor", "id INTEGER PK1, seq INTEGER NN"},
    {"files_behind_index", "id INTEGER PK1"},
    {"written_files",
     "path TEXT NN, dev INTEGER NN, inode INTEGER NN, size INTEGER NN, mtime_ns INTEGER NN, written_at INTEGER NN, "
     "ctime_ns INTEGER"},
};

TEST_F(DatabaseTest, NewFileGetsEveryTableIndexAndMarker) {
    Database db = open();

    // Two names are added by hand: files_fts, whose untyped columns are checked separately below,
    // and sqlite_sequence, which SQLite makes itself once a table uses AUTOINCREMENT.
    std::set<std::string> expected_names{"files_fts", "sqlite_sequence"};
    for (const auto& [name, _] : EXPECTED_TABLES) expected_names.insert(name);
    // The underscore in LIKE stands for exactly one character, so the pattern needs at least one
    // character after files_fts. It drops shadow tables such as files_fts_data and keeps files_fts
    // itself.
    auto names =
        column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'files_fts_%'");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_names);
    // A map silently ignores a second entry with the same key, so a copied line with an unchanged
    // name would vanish. The fixed count catches that, and it must be raised along with each new
    // table.
    ASSERT_EQ(EXPECTED_TABLES.size(), 33u);

    for (const auto& [name, columns] : EXPECTED_TABLES) {
        SCOPED_TRACE(name);
        EXPECT_EQ(describe_table(db, name), columns);
    }
    EXPECT_EQ(describe_table(db, "files_fts"),
              "name , category , vendor , project , text , path ");  // FTS5 columns carry no type
    // These are the tables FTS5 makes for itself. An external-content index would have no
    // files_fts_content, so this list also pins down that the index does not read its columns from
    // another table.
    auto shadows = column_texts(db, "SELECT name FROM sqlite_master WHERE name LIKE 'files_fts_%' ORDER BY name");
    EXPECT_EQ(shadows, (std::vector<std::string>{"files_fts_config", "files_fts_content", "files_fts_data",
                                                 "files_fts_docsize", "files_fts_idx"}));

    // Indexes that SQLite creates for UNIQUE and PRIMARY KEY constraints have no SQL text, so the
    // filter leaves just those made by CREATE INDEX. The order is by index name, not by table:
    // files_changes_seq comes before files_inode.
    auto indexes = column_texts(db,
                                "SELECT tbl_name || '.' || name FROM sqlite_master WHERE type = 'index' AND sql IS "
                                "NOT NULL ORDER BY name");
    EXPECT_EQ(indexes,
              (std::vector<std::string>{
                  "actions.actions_dst", "actions.actions_session", "actions.actions_src", "deadlines.deadlines_inode",
                  "feedback.feedback_key_dest", "feedback.feedback_proposal", "files_changes.files_changes_seq",
                  "files.files_inode", "files.files_invoice_text", "files.files_modified", "files.files_size",
                  "proposals.proposals_pending", "proposals.proposals_src", "proposals.proposals_status"}));
    // Unique constraints, by the columns of their automatic indexes.
    auto unique =
        column_texts(db,
                     "SELECT m.name || '(' || (SELECT group_concat(name, ',') FROM pragma_index_info(l.name)) "
                     "|| ')' FROM sqlite_master m, pragma_index_list(m.name) l WHERE m.type = 'table' AND "
                     "l.origin = 'u' ORDER BY 1");
    EXPECT_EQ(unique, (std::vector<std::string>{"deadlines(path,kind,date)", "files(path)", "preferences(key,dest)"}));

    // A new file starts with both markers at their final value, so the one-time resets they guard
    // are not run on it at a later open.
    EXPECT_EQ(get_setting(db, "amounts").value(), "2");
    EXPECT_EQ(get_setting(db, "reader").value(), "2");
    // WAL mode is stored in the database file, whereas mmap_size belongs to the connection and has
    // to be set at each open. Its value is in bytes: 33554432 is 32 * 1024 * 1024.
    EXPECT_EQ(column_texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(column_texts(db, "PRAGMA mmap_size"), std::vector<std::string>{"33554432"});
}

// One search term sits in the name column and the other in the text column, so the match also
// shows that AND works across columns. Both terms are typed without accents and in lower case,
// while the stored words have accents and capitals.
TEST_F(DatabaseTest, FullTextIndexFoldsDiacritics) {
    Database db = open();
    ASSERT_TRUE(
        db.execute("INSERT INTO files_fts(rowid, name, category, vendor, project, text, path) "
                   "VALUES (7, 'Café crème.pdf', 'Receipt', NULL, NULL, 'Reçu', '/h/a.pdf')"));
    EXPECT_EQ(column_texts(db, "SELECT rowid FROM files_fts WHERE files_fts MATCH 'cafe AND recu'"),
              std::vector<std::string>{"7"});
}

TEST_F(DatabaseTest, ReopeningChangesNothingAndSeedsOnlyMissingExamples) {
    {
        Database db = open();
        // Three kinds of feedback on two proposals: p1 is approved for one folder and later
        // corrected to another, p2 is rejected. The first open found no feedback, so no example
        // can exist yet when this block closes the connection.
        ASSERT_TRUE(db.exec(R"sql(
            INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status,
                                   size, created_at, pref_key)
              VALUES ('p1', 'organize', '/h/Downloads/a.pdf', 'a.pdf', '/h/Docs', 'Invoice', 'document', '[]', 80,
                      'applied', 10, 1, 'invoice'),
                     ('p2', 'organize', '/h/Downloads/b.pdf', 'b.pdf', '/h/Docs', 'Invoice', 'document', '[]', 80,
                      'applied', 10, 1, 'invoice');
            INSERT INTO feedback (id, proposal_id, kind, key, dest, at) VALUES
              (1, 'p1', 'approve', 'invoice', '/h/Old', 1),
              (2, 'p1', 'correct', 'invoice', '/h/New', 2),
              (3, 'p2', 'reject', 'invoice', '/h/Nope', 3);
            INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at)
              VALUES ('/h/a.pdf', 'a.pdf', 'pdf', 'document', 'Invoice', 1, 1, '', 1);
        )sql"));
    }
    {
        Database db = open();  // seeds the examples; "reader" is already done
        // The later feedback decides: number 2 (/h/New) beats number 1 (/h/Old) for the same key
        // and source. The rejected p2 gives no example at all, so a single row remains.
        EXPECT_EQ(column_texts(db, "SELECT key || ' ' || src || ' -> ' || dest FROM learning_examples"),
                  std::vector<std::string>{"invoice /h/Downloads/a.pdf -> /h/New"});
        // The empty text survives because the reader marker already stands at 2. In the upgrade
        // test below, where that marker is absent, the same value turns into NULL.
        EXPECT_EQ(column_texts(db, "SELECT quote(text) FROM files"), std::vector<std::string>{"''"});
        // An example that exists stays as it is, even against newer feedback.
        ASSERT_TRUE(
            db.execute("INSERT INTO feedback (id, proposal_id, kind, key, dest, at) "
                       "VALUES (4, 'p1', 'approve', 'invoice', '/h/Newest', 4)"));
    }
    std::string before;
    {
        Database db = open();
        before = snapshot(db);
        EXPECT_NE(before.find("/h/New|"), std::string::npos);
        // In learning_examples the dest column is followed directly by src, while in feedback it
        // is followed by a time. The search string therefore fits a replaced example but not the
        // new feedback row, which reads /h/Newest|4|.
        EXPECT_EQ(before.find("/h/Newest|/h/Downloads"), std::string::npos);
    }
    Database db = open();
    // The snapshot includes the schema text as well as the rows, so a reopening that adds a row
    // twice or rewrites a table definition fails here too.
    EXPECT_EQ(snapshot(db), before);
}

TEST_F(DatabaseTest, OlderFileIsUpgradedKeepingItsRows) {
    ASSERT_TRUE(create_private_folder(data_dir()));
    {
        // The old layout is written through SQLiteCpp directly, since open_database would migrate
        // the file at once. The block must end before open() so that this connection is closed.
        SQLite::Database old(db_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // What the old file lacks decides what the upgrade does. The amounts marker is 1, which
        // triggers the amount reset, and there is no reader marker, which triggers the clearing of
        // empty texts. Several tables miss their newest columns, among them qualifier in proposals
        // and aliases in companies, and others, such as actions, are missing entirely.
        old.exec(R"sql(
            CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
            INSERT INTO settings VALUES ('amounts', '1'), ('settings', '{"paused":true}');
            CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
                ext TEXT NOT NULL, kind TEXT NOT NULL, category TEXT NOT NULL, vendor TEXT, project TEXT,
                size INTEGER NOT NULL, modified INTEGER NOT NULL, hash TEXT, text TEXT, seen_at INTEGER NOT NULL);
            INSERT INTO files (id, path, name, ext, kind, category, size, modified, text, seen_at) VALUES
                (1, '/h/empty.pdf', 'empty.pdf', 'pdf', 'document', 'Other', 1, 1, '', 1),
                (2, '/h/read.pdf', 'read.pdf', 'pdf', 'document', 'Other', 1, 1, 'words', 1);
            CREATE TABLE proposals (id TEXT PRIMARY KEY, kind TEXT NOT NULL, src TEXT NOT NULL, name TEXT NOT NULL,
                dest_dir TEXT NOT NULL, new_name TEXT, category TEXT NOT NULL, file_kind TEXT NOT NULL,
                reasons TEXT NOT NULL, confidence INTEGER NOT NULL, status TEXT NOT NULL, size INTEGER NOT NULL,
                created_at INTEGER NOT NULL, pref_key TEXT NOT NULL, duplicate_of TEXT, error TEXT);
            INSERT INTO proposals VALUES ('p1', 'organize', '/h/a', 'a', '/h/D', NULL, 'Other', 'document', '[]', 50,
                'pending', 1, 1, 'other', NULL, NULL);
            CREATE TABLE companies (name TEXT PRIMARY KEY, path TEXT NOT NULL, created_at INTEGER NOT NULL,
                auto TEXT, kind TEXT);
            INSERT INTO companies VALUES ('Acme', '/h/Work/Acme', 5, '1', 'client');
            CREATE TABLE deadlines (id INTEGER PRIMARY KEY, path TEXT NOT NULL, kind TEXT NOT NULL,
                date TEXT NOT NULL, what TEXT NOT NULL, dismissed INTEGER NOT NULL DEFAULT 0,
                reminded TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL, fingerprint TEXT, size INTEGER,
                missing_since INTEGER, looked_at INTEGER, amount TEXT, party TEXT, reference TEXT, details TEXT,
                file_name TEXT, paid_by TEXT, UNIQUE(path, kind, date));
            INSERT INTO deadlines (id, path, kind, date, what, created, amount, party) VALUES
                (1, '/h/bill.pdf', 'due', '2025-01-31', 'Bill', 1, '12.50', 'Power Co'),
                (2, '/h/passport.pdf', 'expiry', '2030-05-01', 'Passport', 1, '99', NULL);
            CREATE TABLE dated_docs (path TEXT PRIMARY KEY, size INTEGER NOT NULL, modified INTEGER NOT NULL);
            INSERT INTO dated_docs VALUES ('/h/Documents/x.pdf', 1, 1);
            CREATE TABLE proposal_edits (src TEXT PRIMARY KEY, dest_dir TEXT, name_chosen INTEGER NOT NULL,
                new_name TEXT, size INTEGER NOT NULL, modified INTEGER NOT NULL, dev INTEGER, inode INTEGER,
                mtime_ns INTEGER);
            INSERT INTO proposal_edits VALUES ('/h/a', '/h/Chosen', 0, NULL, 1, 1, 5, 6, 7);
            CREATE TABLE written_files (path TEXT NOT NULL, dev INTEGER NOT NULL, inode INTEGER NOT NULL,
                size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, written_at INTEGER NOT NULL);
            INSERT INTO written_files VALUES ('/h/report.txt', 5, 8, 10, 7, 1);
        )sql");
    }
    Database db = open();

    // Covers both ways to the current layout: actions is created from nothing, the other six gain
    // columns at their end.
    for (const char* table :
         {"files", "proposals", "companies", "deadlines", "actions", "proposal_edits", "written_files"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(describe_table(db, table), EXPECTED_TABLES.at(table));
    }
    // Joining anything with NULL by || makes the whole result NULL, so columns that may be NULL go
    // through quote(), which turns NULL into the word NULL and puts text in quotes.
    EXPECT_EQ(column_texts(db, "SELECT name || ' ' || path || ' ' || quote(aliases) FROM companies"),
              std::vector<std::string>{"Acme /h/Work/Acme NULL"});
    EXPECT_EQ(column_texts(db, "SELECT id || ' ' || quote(qualifier) FROM proposals"),
              std::vector<std::string>{"p1 NULL"});
    // What the user typed and the files written for them keep their rows,
    // with no status change known.
    EXPECT_EQ(column_texts(db, "SELECT src || ' ' || dest_dir || ' ' || quote(ctime_ns) FROM proposal_edits"),
              std::vector<std::string>{"/h/a /h/Chosen NULL"});
    EXPECT_EQ(column_texts(db, "SELECT path || ' ' || mtime_ns || ' ' || quote(ctime_ns) FROM written_files"),
              std::vector<std::string>{"/h/report.txt 7 NULL"});
    // The reset clears the amount of each deadline whatever its kind, here both 12.50 and 99, but
    // leaves the other details: Power Co is still there.
    EXPECT_EQ(column_texts(db, "SELECT what || ' ' || quote(amount) || ' ' || quote(party) FROM deadlines ORDER BY id"),
              (std::vector<std::string>{"Bill NULL 'Power Co'", "Passport NULL NULL"}));
    // The same reset empties dated_docs, which held one row before the upgrade.
    EXPECT_EQ(column_texts(db, "SELECT count(*) FROM dated_docs"), std::vector<std::string>{"0"});
    // Clearing concerns texts that are exactly empty: row 1 becomes NULL, row 2 keeps its words.
    EXPECT_EQ(column_texts(db, "SELECT quote(text) FROM files ORDER BY id"),
              (std::vector<std::string>{"NULL", "'words'"}));
    // The old files table had no index beyond the automatic one for its unique path, so these four
    // were added by the upgrade.
    EXPECT_EQ(column_texts(db,
                           "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'files' AND "
                           "sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"files_inode", "files_invoice_text", "files_modified", "files_size"}));
    EXPECT_EQ(get_setting(db, "amounts").value(), "2");
    EXPECT_EQ(get_setting(db, "reader").value(), "2");
    EXPECT_EQ(get_setting(db, "settings").value(), R"({"paused":true})");

    // Once done, a reset never runs again.
    ASSERT_TRUE(db.exec(
        "UPDATE deadlines SET amount = '5'; INSERT INTO dated_docs (path, size, modified) VALUES ('/h/y.pdf', 1, 1);"));
    // Runs the migration on the connection already open. With amounts at 2 the reset must be
    // skipped, so the one dated_docs row and both amounts of 5 survive, which gives '1 2'.
    ASSERT_TRUE(migrate_database(db));
    EXPECT_EQ(column_texts(db,
                           "SELECT (SELECT count(*) FROM dated_docs) || ' ' || "
                           "(SELECT count(*) FROM deadlines WHERE amount = '5')"),
              std::vector<std::string>{"1 2"});
}

// Earlier versions created these three tables when they were first needed,
// with these statements; a file may hold them or not.
TEST_F(DatabaseTest, TablesOnceCreatedOnFirstUseAreAddedOrKeptWithTheirRows) {
    struct Case {
        const char* name;
        const char* earlier;  // what the earlier version left besides the other tables
        // Holds one string with three row counts, in the order actions_in_flight, waiting,
        // arrivals.
        std::vector<std::string> rows_after;
    };
    const Case cases[] = {
        {"never needed: added", "", {"0 0 0"}},
        {"created by their first user: kept",
         "CREATE TABLE IF NOT EXISTS actions_in_flight (action_id INTEGER PRIMARY KEY);\n"
         "CREATE TABLE IF NOT EXISTS waiting (\n"
         "            path TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, reason TEXT NOT NULL,\n"
         "            other TEXT, until INTEGER, since INTEGER NOT NULL\n"
         "        );\n"
         "CREATE TABLE IF NOT EXISTS arrivals (path TEXT PRIMARY KEY, size INTEGER NOT NULL, first_seen INTEGER NOT "
         "NULL);\n"
         "INSERT INTO actions_in_flight VALUES (7);\n"
         "INSERT INTO waiting VALUES ('/h/a.pdf', 'a.pdf', 'unsure', 'Because', NULL, NULL, 5);\n"
         "INSERT INTO arrivals VALUES ('/h/a.pdf', 12, 5);",
         {"1 1 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Both cases use the same file. Dropping the three tables from a current database
            // gives each case the same start, and the inner block closes this connection before
            // the file is opened again.
            Database earlier = open();
            ASSERT_TRUE(earlier.exec("DROP TABLE actions_in_flight; DROP TABLE waiting; DROP TABLE arrivals;"));
            if (*c.earlier != '\0') {
                ASSERT_TRUE(earlier.exec(c.earlier));
            }
        }
        Database db = open();
        for (const char* table : {"actions_in_flight", "waiting", "arrivals"}) {
            SCOPED_TRACE(table);
            // Compares columns instead of the stored CREATE text, so the different line breaks of
            // the earlier statements do not matter.
            EXPECT_EQ(describe_table(db, table), EXPECTED_TABLES.at(table));
        }
        const std::string counts =
            "SELECT (SELECT count(*) FROM actions_in_flight) || ' ' || (SELECT count(*) FROM waiting) || ' ' || "
            "(SELECT count(*) FROM arrivals)";
        EXPECT_EQ(column_texts(db, counts), c.rows_after);
        // Each is written and read as the engine does.
        ASSERT_TRUE(db.execute("INSERT INTO actions_in_flight (action_id) VALUES (?1)", int64_t{8}));
        ASSERT_TRUE(
            db.execute("INSERT OR REPLACE INTO waiting (path, name, kind, reason, other, until, since) "
                       "VALUES (?1, 'b.pdf', 'duplicate', 'Copy', '/h/c.pdf', 9, 6)",
                       std::string_view("/h/b.pdf")));
        ASSERT_TRUE(db.execute("INSERT OR REPLACE INTO arrivals (path, size, first_seen) VALUES (?1, 3, 6)",
                               std::string_view("/h/b.pdf")));
        EXPECT_EQ(column_texts(db, "SELECT kind || ' ' || until FROM waiting WHERE path = '/h/b.pdf'"),
                  std::vector<std::string>{"duplicate 9"});
        ASSERT_TRUE(db.exec("DELETE FROM actions_in_flight; DELETE FROM waiting; DELETE FROM arrivals;"));
    }
}

TEST_F(DatabaseTest, AnyAmountsMarkerOtherThanTwoRunsTheReset) {
    // The marker is compared as exact text. Read as numbers, '02' and '2 ' would both equal 2 and
    // the reset would wrongly be skipped.
    for (const char* marker : {"1", "", "02", "2 "}) {
        SCOPED_TRACE(fmt::format("marker '{}'", marker));
        Database db = open();
        // This row is the probe: it is gone afterwards if the reset ran. It has to be written
        // after open(), which does its own migration first.
        ASSERT_TRUE(db.exec("INSERT OR REPLACE INTO dated_docs (path, size, modified) VALUES ('/h/x.pdf', 1, 1)"));
        ASSERT_TRUE(set_setting_value(db, "amounts", marker));
        ASSERT_TRUE(migrate_database(db));
        EXPECT_EQ(column_texts(db, "SELECT count(*) FROM dated_docs"), std::vector<std::string>{"0"});
        EXPECT_EQ(get_setting(db, "amounts").value(), "2");
    }
}

TEST_F(DatabaseTest, FilesThatAreNotUsableDatabasesAreRefused) {
    TempDir dir;
    {
        SCOPED_TRACE("not a database");
        const fs::path junk = dir.path() / "junk.db";
        // SQLite does not look at the file's header until the first access, so the refusal has to
        // come from work that open_database does after the plain open.
        testing::write_file(junk, std::string(4096, 'x'));
        auto db = open_database(junk);
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().full(), "file is not a database");
    }
    {
        SCOPED_TRACE("path that is not UTF-8");
        // The byte E9 starts a three-byte sequence in UTF-8, but a dot follows it, so the name is
        // invalid. The check below that no such file exists means the path is refused before
        // SQLite can create it.
        auto db = open_database(dir.path() / "caf\xe9.db");
        ASSERT_FALSE(db);
        EXPECT_FALSE(fs::exists(dir.path() / "caf\xe9.db"));
    }
    {
        SCOPED_TRACE("missing folder");
        // Parent folders are not made by open_database; that is the job of create_private_folder,
        // which callers run first.
        auto db = open_database(dir.path() / "nowhere" / "v.db");
        ASSERT_FALSE(db);
    }
    if (geteuid() != 0) {  // root may write any file
        SCOPED_TRACE("write-protected database");
        const fs::path file = dir.path() / "ro.db";
        // The temporary connection is closed at the end of this statement, leaving a complete
        // database on disk before its mode changes.
        ASSERT_TRUE(open_database(file));
        fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
        auto db = open_database(file);
        ASSERT_FALSE(db);
        // SQLite falls back to reading when it may not write a file, so the open itself can
        // succeed. The message is the one for a refused write, which means that open_database
        // tries to write before it hands out a connection.
        EXPECT_EQ(db.error().full(), "attempt to write a readonly database");
    }
}

// Returns just the permission bits, with the file type masked off. The struct starts zeroed, so a
// failed stat gives mode 0, which matches none of the expected values.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(DatabaseTest, OnlyTheOwnerCanReadTheDataFolderAndTheDatabase) {
    // Folder and file get wide modes set explicitly, so the starting point does not depend on the
    // umask. The database file is empty, which SQLite accepts as a new database.
    fs::create_directories(data_dir());
    fs::permissions(data_dir(), fs::perms(0755), fs::perm_options::replace);
    testing::write_file(db_path(), "");  // left by an older version with the usual mode
    fs::permissions(db_path(), fs::perms(0644), fs::perm_options::replace);

    Database db = open();
    // The write makes sure that the -wal and -shm files exist. The connection has to stay open
    // during the loop, since SQLite normally removes both when the last connection closes. It
    // creates them with the mode of the main file.
    ASSERT_TRUE(db.execute("INSERT INTO never (key, created_at) VALUES ('x', 1)"));
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        fs::path file = db_path();
        file += suffix;
        EXPECT_EQ(mode_of(file), 0600u);
    }

    TempDir dir;
    // Neither a nor b exists yet, so missing parents have to be created as well.
    const fs::path fresh = dir.path() / "a" / "b";
    ASSERT_TRUE(create_private_folder(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);
    testing::write_file(dir.path() / "file", "x");
    // Something already at the path is accepted only if it is a folder; a regular file must give
    // an error.
    EXPECT_FALSE(create_private_folder(dir.path() / "file"));
}

TEST_F(DatabaseTest, StatementsBindAndReadEveryKindOfValue) {
    Database db = open();
    // Columns without a declared type leave values as they were bound, so the reads below show
    // which kind each C++ type became.
    ASSERT_TRUE(db.exec("CREATE TABLE t (a, b, c, d, e, f)"));
    const std::optional<std::string> none;
    const std::optional<int64_t> seven = 7;
    // 2 to the power of 40 does not fit in 32 bits; a binding that cut it down would store 0.
    const uint64_t big = 1ull << 40;
    auto changed =
        db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", fs::path("/h/ä b"), none, seven, true, big, 2.5);
    ASSERT_TRUE(changed) << changed.error().full();
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(db.last_insert_rowid(), 1);

    auto row = db.query("SELECT a, b, c, d, e, f FROM t");
    ASSERT_TRUE(row);
    // A step has two layers: the result says whether it worked, the bool inside whether a row is
    // there. After the single row, the second step below succeeds with false.
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->column_count(), 6);
    EXPECT_EQ(row->text(0), "/h/ä b");
    EXPECT_EQ(row->column_type(1), ColumnType::Null);
    EXPECT_EQ(row->optional_text(1), std::nullopt);
    EXPECT_EQ(row->optional_int64(2), 7);
    EXPECT_EQ(row->int64(3), 1);
    EXPECT_EQ(row->int64(4), int64_t(1) << 40);
    EXPECT_EQ(row->real(5), 2.5);
    EXPECT_FALSE(row->step().value());

    // Parameters count from 1 and columns from 0. SQLite refuses to bind to a statement that has
    // been stepped and not reset, so reset() must come before the next round's bind.
    auto reused = db.prepare("SELECT ?1 + 1");
    ASSERT_TRUE(reused);
    for (int n : {1, 41}) {
        reused->bind(1, n);
        ASSERT_TRUE(reused->step().value());
        EXPECT_EQ(reused->int64(0), n + 1);
        reused->reset();
    }
}

TEST_F(DatabaseTest, CheckedTextRefusesEverythingButUtf8Text) {
    Database db = open();
    struct Case {
        const char* name;
        const char* expr;
        bool ok;
    };
    // CAST from a blob to TEXT takes over the bytes unchecked, which is how invalid UTF-8 gets
    // into a text value here. ED A0 80 would stand for U+D800, half of a surrogate pair, which
    // UTF-8 does not allow.
    const Case cases[] = {
        {"text", "'héllo'", true},
        {"empty text", "''", true},
        {"null", "NULL", false},
        {"integer", "5", false},
        {"blob", "X'7B7D'", false},
        {"invalid UTF-8", "CAST(X'FF7B7D' AS TEXT)", false},
        {"lone surrogate", "CAST(X'EDA080' AS TEXT)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = db.query(fmt::format("SELECT {} AS value", c.expr));
        ASSERT_TRUE(row);
        ASSERT_TRUE(row->step().value());
        auto text = row->checked_text(0);
        EXPECT_EQ(text.has_value(), c.ok) << (text ? *text : text.error().full());
    }
    auto null_row = db.query("SELECT NULL AS value");
    ASSERT_TRUE(null_row->step().value());
    // The error names the type found, the index and the column name, which is why the queries here
    // give the column an alias.
    EXPECT_EQ(null_row->checked_text(0).error().full(), "Invalid column type Null at index: 0, name: value");
}

// The view must not turn a number into text: a caller that gets nothing
// reports the column's real type.
TEST_F(DatabaseTest, TextViewGivesStoredTextOnly) {
    Database db = open();
    auto row = db.query("SELECT 'a b', '', NULL, 5, X'7B7D', CAST(X'FF' AS TEXT)");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->text_view(0), std::string_view("a b"));
    // A stored empty text gives a view that is present but empty, unlike NULL, which gives no view
    // at all.
    EXPECT_EQ(row->text_view(1), std::string_view());
    EXPECT_EQ(row->text_view(2), std::nullopt);
    EXPECT_EQ(row->text_view(3), std::nullopt);
    // Asked after text_view on purpose: had the view made SQLite convert the number to text, the
    // reported type could no longer be relied on.
    EXPECT_EQ(row->column_type(3), ColumnType::Integer);
    EXPECT_EQ(row->text_view(4), std::nullopt);
    // Unlike checked_text, the view does not test for UTF-8 and hands over the byte as stored.
    EXPECT_EQ(row->text_view(5), std::string_view("\xFF"));
}

// Statements are kept prepared between uses: a reused one must start without
// the last user's bindings or position, two users of one text must not share
// a statement, and a statement dropped half-way must not keep reading.
TEST_F(DatabaseTest, ReusedStatementsStartClean) {
    Database db = open();
    ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
    const std::string_view sql = "SELECT n, ?1 FROM t ORDER BY n";
    {
        auto first = db.query(sql, "bound");
        ASSERT_TRUE(first->step().value());
        // The first statement is still on its first row when the same text is queried again. With
        // a shared statement this call would restart it, and the next step of first would not
        // arrive at 2 with its binding intact.
        auto second = db.query(sql);
        ASSERT_TRUE(second->step().value());
        ASSERT_TRUE(first->step().value());
        EXPECT_EQ(first->int64(0), 2);
        EXPECT_EQ(second->int64(0), 1);
        EXPECT_EQ(first->text(1), "bound");
    }
    // By now both earlier statements are released and may be reused. An unbound parameter reads as
    // NULL, so seeing 'bound' in the second column would mean that an old binding was left behind.
    auto again = db.query(sql);
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->int64(0), 1);
    EXPECT_TRUE(again->is_null(1));

    // Both statements above were dropped in the middle of their rows; a
    // table that something still reads could not be dropped.
    again = db.query("SELECT 1");
    EXPECT_TRUE(db.exec("DROP TABLE t")) << "a dropped statement still reads the table";
    // A kept statement meets the change of schema when it runs.
    auto gone = db.query(sql);
    // Either step may report the missing table: getting the statement, or running it, when SQLite
    // prepares it again after the schema change. The step result is tested for success here, not
    // for a row.
    EXPECT_FALSE(gone && gone->step());
}

TEST_F(DatabaseTest, FailuresBecomeErrors) {
    Database db = open();
    auto bad_sql = db.prepare("SELEC 1");
    ASSERT_FALSE(bad_sql);
    EXPECT_NE(bad_sql.error().full().find("syntax error"), std::string::npos);

    // Two values for one parameter do not fail at once. The query call succeeds and the error
    // comes out at the first step, so callers have to check that result too.
    auto out_of_range = db.query("SELECT ?1", 1, 2);  // no ?2
    ASSERT_TRUE(out_of_range);
    EXPECT_FALSE(out_of_range->step());

    ASSERT_TRUE(db.execute("INSERT INTO never (key, created_at) VALUES ('k', 1)"));
    auto duplicate = db.execute("INSERT INTO never (key, created_at) VALUES ('k', 2)");
    ASSERT_FALSE(duplicate);
    // The tag lets a caller recognise a broken constraint without searching the message text.
    EXPECT_TRUE(duplicate.error().has_tag("database_constraint"));
    EXPECT_EQ(duplicate.error().full(), "UNIQUE constraint failed: never.key");

    // The statements run one after another with no transaction around them. The second fails, yet
    // the row 'a' from the first stays, so a caller that needs all or nothing has to open a
    // transaction itself.
    EXPECT_FALSE(db.exec("INSERT INTO never (key, created_at) VALUES ('a', 1); SELECT * FROM nowhere;"));
    EXPECT_EQ(column_texts(db, "SELECT key FROM never ORDER BY key"), (std::vector<std::string>{"a", "k"}));
}

TEST_F(DatabaseTest, ClearEmptyTextsTouchesOnlyEmptyTexts) {
    Database db = open();
    // Three neighbouring cases: an empty text, a single blank and NULL. The blank counts as text
    // and must stay.
    ASSERT_TRUE(db.exec(R"sql(
        INSERT INTO files (id, path, name, ext, kind, category, size, modified, text, seen_at) VALUES
            (1, '/a', 'a', '', 'document', 'Other', 1, 1, '', 1),
            (2, '/b', 'b', '', 'document', 'Other', 1, 1, ' ', 1),
            (3, '/c', 'c', '', 'document', 'Other', 1, 1, NULL, 1);
    )sql"));
    // Called directly, since the reader marker is already set after open() and a migration would
    // not clear these rows.
    ASSERT_TRUE(clear_empty_texts(db));
    EXPECT_EQ(column_texts(db, "SELECT quote(text) FROM files ORDER BY id"),
              (std::vector<std::string>{"NULL", "' '", "NULL"}));
}

}  // namespace
}  // namespace vantoli
