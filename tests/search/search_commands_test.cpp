// The plain search: words in the index (all of them, else any), files that
// are gone left out, query syntax taken as words, and files found again by
// the names they had before a move.
#include "search/search_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class SearchFiles : public testing::StoreTest {
protected:
    // A files row and its index row; the file itself only when `on_disk`.
    void known(const std::string& rel, const std::string& text, int64_t modified, bool on_disk = true) {
        const fs::path path = home() / rel;
        if (on_disk) write_file(path, text);
        ASSERT_TRUE(
            db().execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                         "VALUES (?1, ?2, 'pdf', 'pdf', 'Invoice', 1, ?3, ?4, 1)",
                         path.native(), path.filename().native(), modified, text));
        ASSERT_TRUE(
            db().execute("INSERT INTO files_fts (rowid, name, category, vendor, project, text, path) "
                         "VALUES (?1, ?2, 'Invoice', '', '', ?3, ?4)",
                         db().last_insert_rowid(), path.filename().native(), text, path.native()));
    }
    void moved(const std::string& src, const std::string& dst, bool reverted = false) {
        ASSERT_TRUE(db().execute(
            "INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, "
            "reverted_at) VALUES ('s', 'move', ?1, ?2, 'Invoice', 1, '[]', 5, ?3)",
            (home() / src).native(), (home() / dst).native(), reverted ? std::optional<int64_t>(9) : std::nullopt));
    }
    std::vector<std::string> names(std::string_view query) {
        auto result = search_files(db(), query, home());
        EXPECT_TRUE(result) << result.error().full();
        std::vector<std::string> out;
        for (const SearchHit& hit : result.value_or(SearchResult{}).hits)
            out.push_back(hit.name + (hit.snippet ? " | " + *hit.snippet : ""));
        return out;
    }
};

TEST_F(SearchFiles, FindsByWordsNewestFirstAndLeavesOutWhatIsGone) {
    known("Documents/acme-invoice.pdf", "Invoice from Acme for hosting", 300);
    known("Documents/acme-quote.pdf", "Quote from Acme", 200);
    known("Documents/globex.pdf", "Globex statement hosting", 100);
    known("Documents/gone-acme.pdf", "Acme", 400, /*on_disk=*/false);
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"acme", {"acme-invoice.pdf | Invoice from Acme for hosting", "acme-quote.pdf | Quote from Acme"}},
        {"ACME hosting", {"acme-invoice.pdf | Invoice from Acme for hosting"}},
        // Nothing has both words: either one will do.
        {"quote globex", {"acme-quote.pdf | Quote from Acme", "globex.pdf | Globex statement hosting"}},
        {"hos", {"acme-invoice.pdf | Invoice from Acme for hosting", "globex.pdf | Globex statement hosting"}},
        // Query syntax is read as words, never as a query.
        {"\"acme", {"acme-invoice.pdf | Invoice from Acme for hosting", "acme-quote.pdf | Quote from Acme"}},
        {"NEAR(acme", {}},
        {"", {"acme-invoice.pdf", "acme-quote.pdf", "globex.pdf"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(c.query), c.names) << c.query;
}

TEST_F(SearchFiles, AFileMovedUnderANewNameIsFoundByItsOldName) {
    write_file(home() / "Documents/Invoices/2024-03 Hosting.pdf", "x");
    moved("Downloads/acme-invoice.pdf", "Documents/Invoices/2024-03 Hosting.pdf");
    moved("Downloads/acme-undone.pdf", "Documents/acme-undone.pdf", /*reverted=*/true);
    moved("acme/report.pdf", "Documents/report.pdf");  // only a folder says acme
    write_file(home() / "Documents/report.pdf", "x");
    EXPECT_EQ(names("acme"),
              std::vector<std::string>{"2024-03 Hosting.pdf | Moved here from ~/Downloads (was “acme-invoice.pdf”)"});
}

}  // namespace
}  // namespace vantoli
