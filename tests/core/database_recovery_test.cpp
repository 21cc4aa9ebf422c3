// The database survives a lost -wal and a damaged file: secure_store folds the
// -wal in and keeps a copy, and opening at start puts the copy back in place
// of a file that is empty, not a database or damaged, keeping that file aside.
// (The copy's timing and the check after start: tests/engine/store_keeper_test.cpp.)
#include "core/database_recovery.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/database_copy.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The keys in the table "never", in order.
std::vector<std::string> kept_keys(Database& db) {
    std::vector<std::string> keys;
    auto rows = db.query("SELECT key FROM never ORDER BY key");
    EXPECT_TRUE(rows) << rows.error().full();
    while (rows && *rows->step()) keys.push_back(rows->text(0));
    return keys;
}

std::vector<std::string> keys_in(const fs::path& file) {
    auto db = open_database(file);
    if (!db) {
        ADD_FAILURE() << file << ": " << db.error().full();
        return {};
    }
    return kept_keys(*db);
}

void add_key(Database& db, const std::string& key) {
    ASSERT_TRUE(db.execute("INSERT INTO never (key, created_at) VALUES (?1, 1)", key));
}

// Names in the folder that start with `prefix`, sorted.
std::vector<std::string> names_starting(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(prefix)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SecureStore, FoldsTheWalInAndKeepsAnOwnerOnlyCopy) {
    TempDir dir;
    const fs::path file = dir.path() / "vantoli.db";
    const fs::path copy = dir.path() / "vantoli.db.backup";
    EXPECT_EQ(database_copy_path(file), copy);
    const fs::path lost_wal = dir.path() / "without-wal.db";

    auto db = open_database(file);
    ASSERT_TRUE(db) << db.error().full();
    add_key(*db, "first");
    ASSERT_TRUE(secure_store(*db));
    add_key(*db, "second");
    // The database file alone, as a kill followed by a lost -wal leaves it:
    // what was committed since the last secure_store lives only in the -wal.
    fs::copy_file(file, lost_wal);
    EXPECT_EQ(keys_in(lost_wal), std::vector<std::string>{"first"});
    EXPECT_EQ(keys_in(copy), std::vector<std::string>{"first"});

    const mode_t old_mask = ::umask(0);  // the copy's mode does not depend on the umask
    const auto secured = secure_store(*db);
    ::umask(old_mask);
    ASSERT_TRUE(secured) << secured.error().full();
    fs::remove(lost_wal);
    fs::copy_file(file, lost_wal);
    EXPECT_EQ(keys_in(lost_wal), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(keys_in(copy), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(fs::file_size(fs::path(file.native() + "-wal")), 0u);
    EXPECT_EQ(mode_of(copy), 0600u);
    // Only the database, its companions, the copy and what the test made.
    EXPECT_EQ(names_starting(dir.path(), "."), std::vector<std::string>{});
}

struct Damage {
    const char* name;
    std::function<void(const fs::path& file)> apply;
    std::string reason;  // how the restore names it; empty: SQLite's own words
};

void remove_companions(const fs::path& file) {
    fs::remove(file.native() + "-wal");
    fs::remove(file.native() + "-shm");
}

const Damage DAMAGES[] = {
    {"emptied, -wal removed",
     [](const fs::path& file) {
         fs::resize_file(file, 0);
         remove_companions(file);
     },
     "the file is empty"},
    {"garbage bytes", [](const fs::path& file) { write_file(file, std::string(8192, 'x')); }, ""},
    {"pages overwritten after the header",
     [](const fs::path& file) {
         std::string bytes = read_file(file);
         ASSERT_GT(bytes.size(), 8192u);
         std::fill(bytes.begin() + 4096, bytes.end(), '\x5a');
         write_file(file, bytes);
         remove_companions(file);
     },
     ""},
};

// A database that was in use: one row, secured, closed.
void make_used_database(const fs::path& file) {
    auto db = open_database(file);
    ASSERT_TRUE(db) << db.error().full();
    add_key(*db, "kept");
    ASSERT_TRUE(secure_store(*db));
}

TEST(DatabaseRecovery, ADamagedFileIsSetAsideAndTheCopyTakesItsPlace) {
    for (const auto& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        const fs::path file = dir.path() / "vantoli.db";
        make_used_database(file);
        damage.apply(file);
        const std::string damaged_bytes = read_file(file);

        auto opened = open_database_with_recovery(file);
        ASSERT_TRUE(opened) << opened.error().full();
        ASSERT_TRUE(opened->restored);
        EXPECT_EQ(kept_keys(opened->db), std::vector<std::string>{"kept"});
        if (!damage.reason.empty()) {
            EXPECT_EQ(opened->restored->reason, damage.reason);
        }
        EXPECT_FALSE(opened->restored->reason.empty());

        // The damaged file is kept, byte for byte, under a name that says so.
        const auto aside = names_starting(dir.path(), "vantoli.db.damaged-");
        ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(aside);
        EXPECT_EQ(opened->restored->set_aside, dir.path() / aside[0]);
        EXPECT_EQ(read_file(opened->restored->set_aside), damaged_bytes);
        const std::string text = restored_database_text(*opened->restored);
        EXPECT_NE(text.find(opened->restored->set_aside.native()), std::string::npos) << text;
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(names_starting(dir.path(), "."), std::vector<std::string>{});
    }
}

TEST(DatabaseRecovery, WithoutACopyADamagedFileStopsTheStartAndIsLeftAsItIs) {
    for (const auto& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        const fs::path file = dir.path() / "vantoli.db";
        make_used_database(file);
        fs::remove(database_copy_path(file));
        damage.apply(file);
        const std::string damaged_bytes = read_file(file);

        auto opened = open_database_with_recovery(file);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().has_tag(DATABASE_UNREADABLE)) << opened.error().full();
        EXPECT_EQ(opened.error().full(), "Vantoli's database at " + file.native() +
                                             " can't be read, and there is no copy to restore it from; move it "
                                             "aside to start afresh.");
        EXPECT_EQ(read_file(file), damaged_bytes);
        EXPECT_EQ(names_starting(dir.path(), "vantoli.db.damaged-"), std::vector<std::string>{});
    }
}

TEST(DatabaseRecovery, StartsWithWhatIsThere) {
    struct Case {
        const char* name;
        bool database, copy;
        std::vector<std::string> keys;
        bool restored;
    };
    const Case cases[] = {
        {"first start: no file, no copy", false, false, {}, false},
        {"usable file", true, true, {"kept"}, false},
        {"usable file of a version that kept no copy", true, false, {"kept"}, false},
        {"file gone, copy there", false, true, {"kept"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "vantoli.db";
        const fs::path copy = database_copy_path(file);
        make_used_database(file);
        if (!c.copy) fs::remove(copy);
        if (!c.database) {
            fs::remove(file);
            // A -wal left without its file would be laid over the copy.
            write_file(file.native() + "-wal", std::string(4096, 'w'));
        }
        // What a run killed while writing the copy or restoring it leaves.
        write_file(dir.path() / ".vantoli.db.backup.0a1b.partial", "half a copy");
        write_file(dir.path() / ".vantoli.db.backup.0a1b.partial-journal", "its journal");
        write_file(dir.path() / ".vantoli.db.2c3d.restoring", "half a restore");

        auto opened = open_database_with_recovery(file);
        ASSERT_TRUE(opened) << opened.error().full();
        EXPECT_EQ(kept_keys(opened->db), c.keys);
        EXPECT_EQ(opened->restored.has_value(), c.restored);
        if (opened->restored) {
            EXPECT_TRUE(opened->restored->set_aside.empty());
        }
        if (c.database) {
            // The pages are checked, and a missing copy written, beside the
            // running program (core/database_keeper.h), not before it starts.
            EXPECT_EQ(copy_state(file).check, CopyState::Check::Pending);
            EXPECT_EQ(copy_state(file).copy_behind(), !c.copy);
            EXPECT_EQ(fs::exists(copy), c.copy);
        } else {
            // A start that restored the copy or began afresh leaves a fresh one.
            EXPECT_EQ(keys_in(copy), c.keys);
            EXPECT_EQ(mode_of(copy), 0600u);
        }
        EXPECT_EQ(names_starting(dir.path(), "vantoli.db.damaged-").size(), c.restored ? 1u : 0u);
        EXPECT_EQ(names_starting(dir.path(), "."), std::vector<std::string>{});
    }
}

TEST(DatabaseRecovery, AFileThatCannotBeOpenedForOtherReasonsIsNotReplaced) {
    TempDir dir;
    const fs::path file = dir.path() / "vantoli.db";
    make_used_database(file);
    fs::remove(file);
    fs::create_directory(file);  // a folder where the database belongs

    auto opened = open_database_with_recovery(file);
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().has_tag(DATABASE_UNREADABLE)) << opened.error().full();
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(names_starting(dir.path(), "vantoli.db.damaged-"), std::vector<std::string>{});
}

TEST(DatabaseRecovery, ACopyThatIsDamagedTooChangesNothing) {
    TempDir dir;
    const fs::path file = dir.path() / "vantoli.db";
    make_used_database(file);
    write_file(file, std::string(8192, 'x'));
    write_file(database_copy_path(file), std::string(8192, 'y'));

    auto opened = open_database_with_recovery(file);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().has_tag(DATABASE_UNREADABLE)) << opened.error().full();
    EXPECT_EQ(read_file(file), std::string(8192, 'x'));
    EXPECT_EQ(read_file(database_copy_path(file)), std::string(8192, 'y'));
    EXPECT_EQ(names_starting(dir.path(), "vantoli.db.damaged-"), std::vector<std::string>{});
    EXPECT_EQ(names_starting(dir.path(), "."), std::vector<std::string>{});
}

// A copy that is empty, or a sound SQLite file without the program's tables,
// holds nothing to restore: restoring it would start afresh while saying the
// database was restored.
TEST(DatabaseRecovery, AnEmptyCopyOrOneWithoutTheTablesIsNoCopy) {
    const auto empty = [](const fs::path& file) { write_file(file, ""); };
    const auto without_tables = [](const fs::path& file) {
        fs::remove(file);
        SQLite::Database other(file.native(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('not ours')");
    };
    const auto emptied = [](const fs::path& file) {
        fs::resize_file(file, 0);
        remove_companions(file);
    };
    const auto garbage = [](const fs::path& file) { write_file(file, std::string(8192, 'x')); };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> database;  // what becomes of the database file
        std::function<void(const fs::path&)> copy;
    };
    const Case cases[] = {
        {"both empty", emptied, empty},
        {"a damaged file, an empty copy", garbage, empty},
        {"an empty file, a copy without the tables", emptied, without_tables},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "vantoli.db";
        const fs::path copy = database_copy_path(file);
        make_used_database(file);
        c.database(file);
        c.copy(copy);
        const std::string file_bytes = read_file(file);
        const std::string copy_bytes = read_file(copy);

        auto opened = open_database_with_recovery(file);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().has_tag(DATABASE_UNREADABLE)) << opened.error().full();
        EXPECT_EQ(opened.error().full(), unreadable_database_text(file));
        // Nothing is replaced, set aside or begun afresh.
        EXPECT_EQ(read_file(file), file_bytes);
        EXPECT_EQ(read_file(copy), copy_bytes);
        EXPECT_EQ(names_starting(dir.path(), "vantoli.db.damaged-"), std::vector<std::string>{});
        EXPECT_EQ(names_starting(dir.path(), "."), std::vector<std::string>{});
    }

    // Beside no file at all, such a copy is no copy either: a first start.
    const std::function<void(const fs::path&)> unusable_copies[] = {empty, without_tables};
    for (const auto& make_copy : unusable_copies) {
        TempDir dir;
        const fs::path file = dir.path() / "vantoli.db";
        make_copy(database_copy_path(file));
        auto opened = open_database_with_recovery(file);
        ASSERT_TRUE(opened) << opened.error().full();
        EXPECT_FALSE(opened->restored);
        EXPECT_EQ(kept_keys(opened->db), std::vector<std::string>{});
        EXPECT_EQ(keys_in(database_copy_path(file)), std::vector<std::string>{}) << "a fresh copy";
    }
}

}  // namespace
}  // namespace vantoli
