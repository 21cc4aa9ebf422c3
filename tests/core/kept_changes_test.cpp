// What the count of kept changes counts: every write that changes a row,
// but for the writes a pass makes to what it rebuilds from the disk. A table
// nobody named counts by default.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/database_copy.h"
#include "core/settings.h"
#include "core/settings_rows.h"
#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::column_texts;

// Keeps one store open per test and measures writes by the difference they make to the stored
// count. Tests that change the schema call reopen before they measure, because the counting is
// expected to be in place once the store has been opened.
class KeptChanges : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        reopen();
    }
    // The connection is closed before the base fixture tears down the home that holds its file.
    void TearDown() override {
        m_db.reset();
        TempHome::TearDown();
    }
    Database& db() { return *m_db; }
    // Closes the old connection before opening the same file again, so tables and rows made
    // earlier in a test are still there while anything tied to the old connection is gone.
    void reopen() {
        m_db.reset();
        auto db = testing::open_database_in_private_folder(home() / "data" / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        m_db.emplace(std::move(*db));
    }

    // A failed read is recorded as a test failure and gives -1, so the caller can go on without an
    // empty result being read.
    int64_t count() {
        auto counted = kept_change_count(db());
        EXPECT_TRUE(counted) << counted.error().full();
        return counted ? *counted : -1;
    }
    // How many changes `write` counted.
    int64_t counted_by(const std::function<Result<void>(Database&)>& write) {
        // Only the difference matters, so rows a test sets up beforehand do not disturb the
        // result. A write that fails is reported, and the count is still read afterwards.
        const int64_t before = count();
        const auto done = write(db());
        EXPECT_TRUE(done) << done.error().full();
        return count() - before;
    }
    int64_t counted_by(std::string_view sql) { return counted_by(statements(std::string(sql))); }
    // The returned function holds its own copy of the SQL, so it can be stored in a table of cases
    // and run long after the argument is gone.
    static std::function<Result<void>(Database&)> statements(std::string sql) {
        return [sql](Database& db) { return db.exec(sql); };
    }

private:
    std::optional<Database> m_db;
};

// Null means that no entry of the list has exactly this name, and the table is then expected to
// count its writes.
const RebuiltStore* rebuilt(std::string_view table) {
    for (const RebuiltStore& store : rebuilt_stores())
        if (store.table == table) return &store;
    return nullptr;
}

// One line per table of the store, whatever its kind, as the file lists them.
struct Table {
    std::string name, type;
};
std::vector<Table> tables_of(Database& db) {
    std::vector<Table> out;
    // SQLite's table list is used because it also tells the kind of each table, such as "shadow"
    // for the inner tables of a virtual one. SQLite's own tables and those of the temp schema are
    // left out.
    auto rows = db.query(
        "SELECT name, type FROM pragma_table_list WHERE schema = 'main' AND name NOT GLOB 'sqlite_*' ORDER BY name");
    EXPECT_TRUE(rows);
    while (*rows->step()) out.push_back({rows->text(0), rows->text(1)});
    return out;
}

// Every table of a new store (and one a later version adds) is either named
// as a store a pass rebuilds, or counts each insert, update and delete that
// changes a row, and nothing for an update that changes none.
TEST_F(KeptChanges, EveryTableCountsItsWritesButWhatAPassRebuilds) {
    // A table a newer version adds, as the user's own: counted without anyone
    // naming it.
    ASSERT_TRUE(db().exec("CREATE TABLE later_choices (id INTEGER PRIMARY KEY, what TEXT NOT NULL, at INTEGER)"));
    // The table was made on a connection already open. Opening the store again lets the opening
    // code find it, and the loop below then expects its writes to count like those of the other
    // tables.
    reopen();

    // This checks the list in the other direction: a rebuilt store whose table was renamed or
    // removed would otherwise stay in the list unnoticed.
    std::set<std::string> names;
    for (const Table& table : tables_of(db())) names.insert(table.name);
    for (const RebuiltStore& store : rebuilt_stores())
        EXPECT_TRUE(names.contains(std::string(store.table))) << store.table << " is named but is no table";

    int counted_tables = 0;
    for (const Table& table : tables_of(db())) {
        SCOPED_TRACE(table.name);
        if (table.name == "kept_changes") continue;  // the count itself
        if (rebuilt(table.name)) continue;
        // The search index's own tables belong to it.
        if (table.type == "shadow") {
            // SQLite names a shadow table after its virtual table, an underscore and a suffix, so
            // the prefix leads to the owner. Without an owner in the list, nobody has decided
            // whether its writes count.
            const auto owner = std::ranges::find_if(rebuilt_stores(), [&](const RebuiltStore& s) {
                return table.name.starts_with(std::string(s.table) + "_");
            });
            EXPECT_NE(owner, rebuilt_stores().end()) << "a shadow table of a store nobody named";
            continue;
        }
        // A view, or a virtual table that is not in the list, stops the test here, as the plain
        // inserts below are meant for ordinary tables.
        ASSERT_EQ(table.type, "table") << "neither counted nor named as rebuilt";

        struct Column {
            std::string name;
            bool number;
        };
        std::vector<Column> columns;
        auto info = db().query(fmt::format("SELECT name, upper(type) FROM pragma_table_info('{}')", table.name));
        // A declared type containing INT, such as INTEGER or BIGINT, marks a number column; the
        // others are filled with text.
        ASSERT_TRUE(info);
        while (*info->step()) columns.push_back({info->text(0), info->text(1).find("INT") != std::string::npos});
        std::string names_list, values;
        // For later_choices this builds the names "id", "what", "at" and the values 7, 'x', 7.
        // Naming every column also satisfies those that are NOT NULL without a default.
        for (const Column& c : columns) {
            names_list += (names_list.empty() ? "" : ", ") + fmt::format("\"{}\"", c.name);
            values += (values.empty() ? "" : ", ") + std::string(c.number ? "7" : "'x'");
        }
        // The second column is preferred because the first is often the key. A table with a single
        // column has no other choice.
        const Column& changed = columns.size() > 1 ? columns[1] : columns[0];
        EXPECT_EQ(counted_by(fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", table.name, names_list, values)), 1);
        // The update matches the inserted row but leaves its value as it was, so a count of
        // matched rows would wrongly give 1 here.
        EXPECT_EQ(counted_by(fmt::format("UPDATE \"{0}\" SET \"{1}\" = \"{1}\"", table.name, changed.name)), 0)
            << "an update that changes nothing";
        // The new value must differ from the inserted one: 8 replaces 7, or 'y' replaces 'x'.
        EXPECT_EQ(counted_by(fmt::format("UPDATE \"{}\" SET \"{}\" = {}", table.name, changed.name,
                                         changed.number ? "8" : "'y'")),
                  1);
        // The delete has no condition, so the expected 1 relies on the table holding nothing but
        // the row inserted above.
        EXPECT_EQ(counted_by(fmt::format("DELETE FROM \"{}\"", table.name)), 1);
        ++counted_tables;
    }
    // A lower bound keeps the test from passing because the loop skipped nearly everything, for
    // instance after too many tables were named as rebuilt.
    EXPECT_GE(counted_tables, 15) << "the history and the user's choices";
}

// In the stores a pass rebuilds in part, what the user decided still counts.
TEST_F(KeptChanges, TheStoresAPassRebuildsCountOnlyWhatTheUserDecided) {
    // The settings row has to exist before the cases run, so that they measure a change to it and
    // not its first insert.
    ASSERT_TRUE(save_settings_row(db(), default_settings()));
    ASSERT_TRUE(db().exec(
        "INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status, size, "
        "created_at, pref_key) VALUES ('p1', 'organize', '/h/Downloads/a.pdf', 'a.pdf', '/h/Documents', 'Invoice', "
        "'pdf', '[]', 90, 'pending', 1, 1, 'invoice'), ('p2', 'organize', '/h/Downloads/b.pdf', 'b.pdf', "
        "'/h/Documents', 'Invoice', 'pdf', '[]', 90, 'ignored', 1, 1, 'invoice');"
        "INSERT INTO deadlines (id, path, kind, date, what, created) VALUES (1, '/h/a.pdf', 'due', '2030-01-01', "
        "'Pay', 1);"));
    // Loads the settings, edits them and saves the whole row. The same row is written whichever
    // field changed, so the count has to depend on the field: last_scan gives 0, notify_moves
    // gives 1.
    const auto settings_with = [](const std::function<void(Settings&)>& edit) {
        return [edit](Database& db) -> Result<void> {
            Settings settings = VTL_TRY(load_settings(db));
            edit(settings);
            return save_settings_row(db, settings);
        };
    };
    const auto sql = statements;
    // Here counted is a yes or no, 0 or 1, and not the exact number of changes.
    struct Case {
        std::string name;
        std::function<Result<void>(Database&)> write;
        int64_t counted;
    };
    // The cases share one database and run in this order. Plan p3 is made, scored, failed and
    // dropped by successive cases, and the calendar can only be cleared of the event imported just
    // before. Moving or removing a case can leave a later one with no row to change.
    const Case cases[] = {
        // The pass's own writes.
        {"a file recorded",
         sql("INSERT INTO files (path, name, ext, kind, category, size, modified, seen_at) VALUES ('/h/c.pdf', "
             "'c.pdf', "
             "'pdf', 'pdf', 'Invoice', 1, 1, 1)"),
         0},
        {"a plan made",
         sql("INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status, "
             "size, created_at, pref_key) VALUES ('p3', 'organize', '/h/c.pdf', 'c.pdf', '/h/Docs', 'Invoice', 'pdf', "
             "'[]', 50, 'pending', 1, 1, 'invoice')"),
         0},
        {"a plan scored again", sql("UPDATE proposals SET reasons = '[\"r\"]', confidence = 60 WHERE id = 'p3'"), 0},
        {"a plan that failed", sql("UPDATE proposals SET status = 'failed', error = 'busy' WHERE id = 'p3'"), 0},
        {"a plan dropped", sql("DELETE FROM proposals WHERE id = 'p3'"), 0},
        {"a document looked for", sql("UPDATE deadlines SET looked_at = 5, missing_since = 5 WHERE id = 1"), 0},
        {"the time of the last scan", settings_with([](Settings& s) { s.last_scan = 123456; }), 0},
        {"a pass's marker", sql("INSERT INTO settings (key, value) VALUES ('own_businesses', 'acme')"), 0},
        {"a pass's marker changed", sql("UPDATE settings SET value = 'acme,bolt' WHERE key = 'own_businesses'"), 0},
        {"a notice's time", sql("INSERT INTO settings (key, value) VALUES ('last_weekly', '5'), ('nudge_review', '5')"),
         0},
        {"a cached answer", sql("INSERT INTO ai_hints VALUES ('/h/a.pdf', 1, '/h/Docs', 'x', 1, 1)"), 0},
        // What the user decided.
        {"a name typed in review", sql("UPDATE proposals SET new_name = 'Typed.pdf' WHERE id = 'p1'"), 1},
        {"a folder typed in review", sql("UPDATE proposals SET dest_dir = '/h/Elsewhere' WHERE id = 'p1'"), 1},
        {"a plan ignored", sql("UPDATE proposals SET status = 'ignored' WHERE id = 'p1'"), 1},
        {"the ignored ones forgotten", sql("UPDATE proposals SET status = 'released' WHERE status = 'ignored'"), 1},
        {"a date dismissed", sql("UPDATE deadlines SET dismissed = 1 WHERE id = 1"), 1},
        {"a preference", settings_with([](Settings& s) { s.notify_moves = !s.notify_moves; }), 1},
        {"another marker", sql("INSERT INTO settings (key, value) VALUES ('login_item_default', '1')"), 1},
        {"an imported calendar", sql("INSERT INTO context_events VALUES ('e1', 'Trip', 1)"), 1},
        {"the calendar cleared", sql("DELETE FROM context_events"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some writes touch several rows, so any positive count is folded to 1. By the time the
        // ignored plans are released, p1 has been ignored as well as p2, and that single statement
        // changes two rows.
        EXPECT_EQ(counted_by(c.write) > 0 ? 1 : 0, c.counted);
    }
}

// A file an earlier version wrote kept its counting triggers, for a list of
// tables: they go, so that no write counts twice and the list decides nothing.
TEST_F(KeptChanges, TheTriggersAnEarlierVersionStoredGo) {
    // These stand in for what an older file holds: one trigger counts every new rule, the other
    // only the settings row with the key 'settings'.
    ASSERT_TRUE(db().exec(
        "CREATE TRIGGER kept_rules_insert AFTER INSERT ON rules BEGIN UPDATE kept_changes SET count = count + 1; END;"
        "CREATE TRIGGER kept_settings_insert AFTER INSERT ON settings WHEN NEW.key = 'settings' "
        "BEGIN UPDATE kept_changes SET count = count + 1; END;"));
    reopen();
    // The query reads the schema stored in the file itself. Triggers a connection keeps in its
    // temp schema would not be listed there.
    EXPECT_EQ(column_texts(db(), "SELECT name FROM main.sqlite_master WHERE type = 'trigger' AND name GLOB 'kept_*'"),
              std::vector<std::string>{});
    // With the old trigger still present beside the current counting, this insert would give 2.
    // The next one goes to a table the old triggers did not cover, and it must count all the same.
    EXPECT_EQ(counted_by("INSERT INTO rules (text, keyword, dest, created_at) VALUES ('x', 'x', '/x', 1)"), 1);
    EXPECT_EQ(counted_by("INSERT INTO context_events VALUES ('e1', 'Trip', 1)"), 1);
}

}  // namespace
}  // namespace vantoli
