// What a connection keeps of table files between passes (the context's lists
// of stored files and their counts by folder, the invoice texts and the
// own-business detection over them) answers after any write as a reading
// from nothing does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/app_state.h"
#include "core/files_log.h"
#include "engine/pass_context.h"
#include "entities/companies.h"
#include "entities/own_businesses.h"
#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::StoreTest;

// A context's readings of table files, as text.
struct Readings {
    std::map<std::string, std::vector<std::string>> lists;  // "c/<category>" or "v/<category>/<vendor>"
    std::map<std::string, size_t> counts;                   // "<category> in <folder>", for each folder of its files
    std::vector<std::string> invoices;                      // path and text
    OwnBusinesses own;
    // Compares every member, and the lists element by element, so a different order counts as a
    // difference too.
    bool operator==(const Readings&) const = default;
};
// GoogleTest calls this when a comparison fails. Folder counts and invoice texts are compared but
// not printed, so two readings that differ only there print the same.
void PrintTo(const Readings& readings, std::ostream* out) {
    for (const auto& [key, paths] : readings.lists) {
        *out << "\n  " << key << ":";
        for (const std::string& path : paths) *out << " " << path;
    }
    *out << "\n  " << readings.invoices.size() << " invoices, own:";
    for (const std::string& key : readings.own.keys) *out << " " << key;
}

class KeptReadingsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (const auto& [name, folder] : {std::pair{"Brightline Studio", "Work/Brightline Studio"},
                                           std::pair{"Northwind Traders", "Work/Clients/Northwind Traders"}})
            ASSERT_TRUE(upsert_company(db(), name, (home() / folder).native()));
        // Each round adds an invoice, a letter and a photo, so the 18 rows have known ids: 1, 2, 3
        // for the first round, 4, 5, 6 for the second, and so on. The cases below name rows by
        // these ids, so the order here must stay.
        for (int i = 0; i < 6; ++i) {
            // Even rounds have Brightline Studio bill Northwind Traders and odd rounds the
            // reverse, so each name is three times the issuer and three times the buyer.
            invoice(i % 2 ? "Northwind Traders" : "Brightline Studio",
                    i % 2 ? "Brightline Studio" : "Northwind Traders");
            row(fmt::format("Documents/Letters/letter-{}.txt", i), "Letter", std::nullopt, "Dear neighbour");
            row(fmt::format("Pictures/2024/IMG_{}.jpg", i), "Photo", std::nullopt, std::nullopt);
        }
    }

    // An invoice issued by `issuer` to `buyer`, on disk and stored.
    int64_t invoice(std::string_view issuer, std::string_view buyer, Database* on = nullptr) {
        // Counts on through the whole test, so no two invoices share a number or a file.
        const int n = m_invoices++;
        const std::string text =
            fmt::format("{}\nInvoice INV-{}\nBill to:\n{}\nTotal due: EUR 85.00\n", issuer, n, buyer);
        const fs::path file = home() / "Work" / fmt::format("invoice-{}.txt", n);
        testing::write_file(file, text);
        return row(file.lexically_relative(home()).native(), "Invoice", std::string(issuer), text, on);
    }

    // Stores a row only and writes no file. Without `on` it uses the test's own connection; a
    // missing vendor or text becomes NULL.
    int64_t row(const std::string& relative, std::string_view category, const std::optional<std::string>& vendor,
                const std::optional<std::string>& text, Database* on = nullptr) {
        Database& where = on ? *on : db();
        auto done = where.execute(
            "INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, text, seen_at) "
            "VALUES (?1, 'n', 'txt', 'document', ?2, ?3, 1, 1, ?4, 1)",
            (home() / relative).native(), category, vendor, text);
        EXPECT_TRUE(done) << done.error().full();
        // The last row id belongs to a connection, so it has to be asked of the one that made the
        // insert.
        return where.last_insert_rowid();
    }

    // Kept and fresh readings go through this same code and differ only in the connection and
    // folder cache passed in, so any difference comes from what those two hold.
    static Readings readings_of(Database& db, FolderCache& folders, const Settings& settings, const fs::path& home) {
        auto context = build_pass_context(db, folders, settings, home, FolderCounting::Eager);
        EXPECT_TRUE(context) << context.error().full();
        Readings out;
        if (!context) return out;
        for (const auto& [key, list] : context->files_by_category) {
            const auto counts = context->folder_counts_by_category.find(key);
            EXPECT_NE(counts, context->folder_counts_by_category.end()) << key;
            for (const std::string_view path : context->stored_paths.of(list)) {
                // The paths are views into the context, which ends with this function, so they are
                // copied into strings.
                out.lists["c/" + key].emplace_back(path);
                // Walks up from the file's folder and stops before the root. For
                // Documents/Letters/letter-1.txt it asks for the count inside Letters, Documents,
                // the home folder and each folder above it, so counts that add up over sub-folders
                // are compared too.
                if (counts != context->folder_counts_by_category.end())
                    for (fs::path folder = fs::path(path).parent_path(); folder != folder.root_path();
                         folder = folder.parent_path())
                        out.counts[key + " in " + folder.native()] = counts->second->inside(folder);
            }
        }
        for (const auto& [key, list] : context->files_by_category_vendor)
            for (const std::string_view path : context->stored_paths.of(list))
                out.lists["v/" + key.first + "/" + key.second].emplace_back(path);
        auto invoices = load_invoice_texts(db);
        EXPECT_TRUE(invoices);
        if (invoices)
            for (const InvoiceText& invoice : *invoices) out.invoices.push_back(invoice.path + "\n" + invoice.text);
        out.own = *context->own_businesses;
        return out;
    }

    // What this test's connection answers, having kept what it read before.
    Readings kept() { return readings_of(db(), m_folders, default_settings(), home()); }
    // What a connection of its own answers, reading everything now.
    Readings fresh() {
        // A new connection and an empty folder cache for each call, so nothing read earlier can
        // enter the answer.
        auto other = open_database(database_file());
        EXPECT_TRUE(other) << other.error().full();
        FolderCache folders;
        return readings_of(*other, folders, default_settings(), home());
    }

    // Lives as long as the test, so kept() reuses the cache along with the connection.
    FolderCache m_folders;
    int m_invoices = 0;
};

TEST_F(KeptReadingsTest, EveryWriteToTheStoredFilesIsSeenAsAFreshReadingSeesIt) {
    // If no own business were found, the comparisons of that part would hold between two empty
    // results and show nothing.
    ASSERT_FALSE(kept().own.keys.empty()) << "the detection finds the own business to begin with";
    const auto path_of = [&](std::string_view relative) { return (home() / relative).native(); };
    Database other = *open_database(database_file());

    struct Case {
        const char* name;
        std::function<void()> write;
    };
    // The cases run in order on one store, each on what the earlier ones left. "A vendor changed"
    // gives row 2 a vendor that no other row has, so "a list emptied" later deletes the only
    // member of that list.
    const Case cases[] = {
        {"a new invoice", [&] { invoice("Brightline Studio", "Northwind Traders"); }},
        {"a path changed",
         [&] {
             exec("UPDATE files SET path = '" + path_of("Documents/Letters/moved.txt") + "' WHERE path = '" +
                  path_of("Documents/Letters/letter-1.txt") + "'");
         }},
        {"a category changed", [&] { exec("UPDATE files SET category = 'Receipt' WHERE name = 'n' AND id = 3"); }},
        {"an invoice no longer one", [&] { exec("UPDATE files SET category = 'Letter' WHERE id = 1"); }},
        {"a vendor set", [&] { exec("UPDATE files SET vendor = 'Post' WHERE category = 'Letter'"); }},
        {"a vendor changed", [&] { exec("UPDATE files SET vendor = 'Royal Post' WHERE id = 2"); }},
        {"a text changed", [&] { exec("UPDATE files SET text = 'Northwind Traders\nBill to:\nNobody' WHERE id = 4"); }},
        {"a row deleted", [&] { exec("DELETE FROM files WHERE id = 7"); }},
        {"a list emptied", [&] { exec("DELETE FROM files WHERE vendor = 'Royal Post'"); }},
        {"written by another connection", [&] { invoice("Northwind Traders", "Brightline Studio", &other); }},
        {"a row replaced on its path",
         [&] {
             // The old row goes and a new one with another id takes its path. SQLite runs delete
             // triggers for a row removed by REPLACE only when recursive triggers are on, so such
             // a loss is easily missed by anything that follows changes through triggers.
             exec("INSERT OR REPLACE INTO files (path, name, ext, kind, category, size, modified, seen_at) VALUES ('" +
                  path_of("Pictures/2024/IMG_2.jpg") + "', 'n', 'jpg', 'image', 'Screenshot', 1, 1, 1)");
         }},
        {"a row renamed onto another's path",
         [&] {
             // Here the row of IMG_4 keeps its id and takes the path of IMG_3, whose own row
             // disappears without a DELETE statement.
             exec("UPDATE OR REPLACE files SET path = '" + path_of("Pictures/2024/IMG_3.jpg") + "' WHERE path = '" +
                  path_of("Pictures/2024/IMG_4.jpg") + "'");
         }},
        {"an invoice's file gone from the disk", [&] { fs::remove(home() / "Work/invoice-3.txt"); }},
        {"the user's answer",
         [&] { exec("INSERT INTO businesses (key, own, created_at) VALUES ('brightlinestudio', 0, 1)"); }},
        {"most rows at once", [&] { exec("UPDATE files SET category = upper(category)"); }},
        {"a write rolled back after a reading inside it",
         [&] {
             // The reading inside the transaction makes the connection keep a row that the
             // rollback then removes. The kept lists must let go of it, even though another row is
             // written before the next reading.
             const size_t before = kept().invoices.size();
             exec("BEGIN");
             invoice("Brightline Studio", "Northwind Traders");
             EXPECT_EQ(kept().invoices.size(), before + 1) << "it sees its own write";
             exec("ROLLBACK");
             // The count goes back and moves on with another write.
             row("Documents/Letters/after.txt", "Letter", std::nullopt, "Dear neighbour");
         }},
        {"the log cut short past a write it did not note",
         [&] {
             // Without the trigger the change to row 5 leaves no entry in the log. The floor is
             // then raised to the newest entry, past the point the kept reading had reached, so
             // the log can no longer tell all that changed, and only reading everything again
             // finds the category "Unnoted".
             ASSERT_TRUE(other.exec("DROP TRIGGER files_logged_update"));
             ASSERT_TRUE(other.execute("UPDATE files SET category = 'Unnoted' WHERE id = 5"));
             ASSERT_TRUE(other.execute("DELETE FROM files WHERE id = 6"));
             // As an open of the store does once many rows were deleted.
             ASSERT_TRUE(other.exec("UPDATE files_changes_floor SET seq = (SELECT MAX(seq) FROM files_changes)"));
             ASSERT_TRUE(open_database(database_file()));  // puts the trigger back
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)kept();  // what the connection keeps before the write
        c.write();
        // The kept answer has to match without any call that tells the connection about the write;
        // it must notice by itself.
        const Readings after = kept();
        const Readings now = fresh();
        EXPECT_EQ(after, now);
        // The second reading shows that catching up also left the kept lists right, not just the
        // answer given on the way.
        EXPECT_EQ(kept(), now) << "and again, with nothing written since";
    }
}

}  // namespace
}  // namespace vantoli
