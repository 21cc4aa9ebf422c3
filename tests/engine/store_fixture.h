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
#include "core/progress.h"
#include "core/proposal.h"
#include "engine/home_paths.h"
#include "engine/proposals.h"
#include "engine/stored_files.h"
#include "platform/user_dirs.h"
#include "support/database_home.h"
#include "understand/arrivals.h"
#include "understand/skip_reasons.h"

namespace vantoli::testing {

// Whether the stored row of the file at `path` still describes it, so that a
// pass reuses what was read of it instead of reading it again.
inline bool row_describes_file(Database& db, const std::filesystem::path& path) {
    auto row = db.query("SELECT size, dev, inode, mtime_ns, ctime_ns FROM files WHERE path = ?1", path);
    if (!row || !row->step().value_or(false)) return false;
    const auto stored = read_identity_columns(*row, 1, row->int64(0));
    const auto attributes = read_path_attributes(path);
    return stored && attributes && *stored == identity_of(*attributes);
}

// The progress a piece of work reported, step by step, as "task done/total".
struct ProgressLog {
    std::vector<std::string> steps;
    ProgressSink sink() {
        return [this](const ProgressStep& step) {
            steps.push_back(std::string(step.task) + " " + std::to_string(step.done) + "/" +
                            std::to_string(step.total));
        };
    }
    // The steps of one task.
    std::vector<std::string> of(std::string_view task) const {
        std::vector<std::string> found;
        for (const std::string& step : steps)
            if (step.starts_with(std::string(task) + " ")) found.push_back(step);
        return found;
    }
};

class StoreTest : public DatabaseHome {
protected:
    // Where the program keeps it.
    std::filesystem::path database_file() const override { return data_dir() / "vantoli.db"; }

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

    // One pending proposal of each kind of change, for four files written in
    // ~/Downloads (a.pdf indexed): a move, and a move under `new_name`, into
    // `invoices`; a folder move into ~/Documents/Projects; a cleanup into `archive`.
    struct EachKind {
        Proposal move, rename, folder, cleanup;
    };
    EachKind stored_each_kind(const std::filesystem::path& invoices, const std::filesystem::path& archive,
                              const std::string& new_name) {
        write_file(downloads() / "a.pdf", "aaaa");
        write_file(downloads() / "scan 12.pdf", "bbbb");
        write_file(downloads() / "Project X" / "plan.txt", "plan");
        write_file(downloads() / "old.log", "log!");
        index_file(downloads() / "a.pdf");
        EachKind each;
        each.move = stored_proposal(downloads() / "a.pdf", invoices);
        each.rename =
            stored_proposal(downloads() / "scan 12.pdf", invoices, [&](Proposal& p) { p.new_name = new_name; });
        each.folder = stored_proposal(downloads() / "Project X", documents() / "Projects", [](Proposal& p) {
            p.category = "Folder";
            p.file_kind = FileKind::Folder;
            p.pref_key = "folder";
        });
        each.cleanup = stored_proposal(downloads() / "old.log", archive, [](Proposal& p) {
            p.kind = ProposalKind::Cleanup;
            p.category = "Log";
            p.pref_key = "log";
        });
        return each;
    }

    Proposal loaded(const std::string& id) {
        auto found = load_proposal(db(), id);
        EXPECT_TRUE(found) << found.error().full();
        EXPECT_TRUE(found && *found) << "no proposal " << id;
        return found && *found ? **found : Proposal{};
    }

private:
    int m_next_id = 0;
};

}  // namespace vantoli::testing
