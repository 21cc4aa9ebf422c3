// A temporary home with the program's real database file in it, plus small
// readers for checking what the engine wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/proposal.h"
#include "engine/home_paths.h"
#include "engine/proposals.h"
#include "platform/user_dirs.h"
#include "support/temp_home.h"

namespace vantoli::testing {

class StoreTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        ASSERT_TRUE(create_private_folder(data_dir()));
        auto db = open_database(data_dir() / "vantoli.db");
        ASSERT_TRUE(db) << db.error().full();
        m_db.emplace(std::move(*db));
    }
    void TearDown() override {
        m_db.reset();
        TempHome::TearDown();
    }

    Database& db() { return *m_db; }
    // A stored file row (and its full-text row) for `path`.
    void index_file(const std::filesystem::path& path) {
        ASSERT_TRUE(
            db().execute("INSERT INTO files (path, name, ext, kind, category, size, modified, seen_at) "
                         "VALUES (?1, ?2, 'pdf', 'pdf', 'Invoice', 4, 1, 1)",
                         path, path.filename().native()));
        ASSERT_TRUE(refresh_fts_row(db(), db().last_insert_rowid()));
    }

    void exec(const std::string& sql) {
        auto done = db().exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().full();
    }

    // The first column of every row, NULL as "NULL".
    template <class... Args>
    std::vector<std::string> column(const std::string& sql, const Args&... args) {
        std::vector<std::string> out;
        auto rows = db().query(sql, args...);
        EXPECT_TRUE(rows) << sql << ": " << rows.error().full();
        if (!rows) return out;
        while (true) {
            auto more = rows->step();
            EXPECT_TRUE(more) << more.error().full();
            if (!more || !*more) break;
            out.push_back(rows->is_null(0) ? "NULL" : rows->text(0));
        }
        return out;
    }

    template <class... Args>
    int64_t count(const std::string& sql, const Args&... args) {
        const auto values = column(sql, args...);
        return values.empty() ? -1 : std::stoll(values.front());
    }

    // A pending organize proposal for `src` into `dest`, stored.
    Proposal stored_proposal(const std::filesystem::path& src, const std::filesystem::path& dest,
                             const std::function<void(Proposal&)>& adjust = {}) {
        Proposal p;
        p.id = "p-" + std::to_string(++m_next_id);
        p.src = src.native();
        p.name = src.filename().native();
        p.dest_dir = dest.native();
        p.category = "Invoice";
        p.file_kind = FileKind::Pdf;
        p.reasons = {"Looks like an invoice"};
        p.confidence = 80;
        p.size = 4;
        p.created_at = 1'700'000'000;
        p.pref_key = "invoice";
        if (adjust) adjust(p);
        auto inserted = insert_proposal(db(), p);
        EXPECT_TRUE(inserted) << inserted.error().full();
        return p;
    }

    Proposal loaded(const std::string& id) {
        auto found = load_proposal(db(), id);
        EXPECT_TRUE(found) << found.error().full();
        EXPECT_TRUE(found && *found) << "no proposal " << id;
        return found && *found ? **found : Proposal{};
    }

private:
    std::optional<Database> m_db;
    int m_next_id = 0;
};

}  // namespace vantoli::testing
