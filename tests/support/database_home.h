// A temporary home with the program's database file opened in it, for tests
// that arrange and check rows directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.h"
#include "support/temp_home.h"

namespace vantoli::testing {

// Opens the database `file`, making its folder (private) first when missing.
inline Result<Database> open_database_in_private_folder(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file.parent_path())) VTL_TRY(create_private_folder(file.parent_path()));
    return open_database(file);
}

// The first column of every row `query` gives, as text (integers in
// decimal), or why the statement failed.
inline Result<std::vector<std::string>> first_column_texts(Database& db, std::string_view query) {
    std::vector<std::string> values;
    auto rows = VTL_TRY(db.prepare(query));
    while (VTL_TRY(rows.step())) values.push_back(rows.text(0));
    return values;
}

// The same; a failing statement is reported and gives no rows.
inline std::vector<std::string> column_texts(Database& db, std::string_view query) {
    auto values = first_column_texts(db, query);
    EXPECT_TRUE(values) << values.error().full();
    return values ? std::move(*values) : std::vector<std::string>{};
}

// The first column of `query` over what the database `file` holds on its
// own, without its -wal (as after a kill that lost the -wal), read from a copy
// of the file at `scratch`. Empty when the copy can't be read, as while a
// checkpoint is writing the file: callers wait for what they expect.
inline std::vector<std::string> column_texts_in_file_alone(const std::filesystem::path& file,
                                                           const std::filesystem::path& scratch,
                                                           std::string_view query) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(scratch.native() + suffix);
    std::error_code ec;
    std::filesystem::copy_file(file, scratch, ec);
    if (ec) return {};
    auto db = open_database(scratch);
    if (!db) return {};
    auto values = first_column_texts(*db, query);
    return values ? std::move(*values) : std::vector<std::string>{};
}

class DatabaseHome : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        auto db = open_database_in_private_folder(database_file());
        ASSERT_TRUE(db) << db.error().full();
        m_db.emplace(std::move(*db));
    }
    void TearDown() override {
        m_db.reset();
        TempHome::TearDown();
    }

    // Where the database lives; its folder is made (private) when missing.
    virtual std::filesystem::path database_file() const { return home() / "vantoli.db"; }

    Database& db() { return *m_db; }
    // Hands the connection over (to an AppState, say); db() is not used after.
    Database take_db() {
        Database taken = std::move(*m_db);
        m_db.reset();
        return taken;
    }

private:
    std::optional<Database> m_db;
};

}  // namespace vantoli::testing
