/*
 * Checks how stored company rows and work folders become one sorted list of Company values, and
 * how a single Company is built from a name and a path. The database tests insert rows with plain
 * SQL and read them back through load_companies, list_company_rows or load_company_aliases. The
 * later tests call make_company and alias_keys directly, without a database. The folded key ties
 * these together: it decides which work folders are dropped, how the list is sorted and which
 * aliases count.
 */
#include "entities/companies.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

class CompaniesTest : public testing::DatabaseHome {
protected:
    // Leaving out the aliases passes an empty optional, which is not the same input as the empty
    // string that the Aliases test stores for Zen.
    void add_row(const std::string& name, const std::string& path, std::optional<std::string> aliases = std::nullopt) {
        auto done = db().execute("INSERT INTO companies (name, path, created_at, aliases) VALUES (?1, ?2, 0, ?3)", name,
                                 path, aliases);
        ASSERT_TRUE(done) << done.error().full();
    }

    // Reports a load error as a test failure and then goes on with an empty list, so callers can
    // use the result without checking it.
    std::vector<Company> load(const std::vector<WorkFolder>& work_folders = {}) {
        auto companies = load_companies(db(), work_folders);
        EXPECT_TRUE(companies) << companies.error().full();
        return companies.value_or(std::vector<Company>{});
    }
};

WorkFolder work_folder(std::string name, fs::path path) { return WorkFolder{name, "", std::move(path)}; }

std::vector<std::string> names_of(const std::vector<Company>& companies) {
    std::vector<std::string> names;
    for (const Company& company : companies) names.push_back(company.name);
    return names;
}

TEST_F(CompaniesTest, NothingStored) {
    EXPECT_TRUE(load().empty());
    EXPECT_TRUE(load_company_aliases(db()).value().empty());
}

TEST_F(CompaniesTest, RowsAndWorkFolders) {
    add_row("ACME", "/h/Work/ACME");
    const std::vector<Company> one = load({work_folder("Acme", "/h/Clients/Acme")});
    ASSERT_EQ(one.size(), 1u);
    // The work folder has the same key, acme, so it is dropped and the row keeps its own spelling
    // and path. The first flag is true for a stored row and false for a company known just from a
    // work folder.
    EXPECT_EQ(one[0], (Company{"ACME", "acme", "/h/Work/ACME", {}, true, false}));

    // Among work folders with one key, the first in inventory order stays.
    const std::vector<Company> folders =
        load({work_folder("Acme Corp", "/h/Clients/Acme Corp"), work_folder("acme-corp", "/h/Projects/acme-corp")});
    // The key acmecorp has 8 letters and acme has 4, so the work folder comes ahead of the stored
    // row.
    EXPECT_EQ(names_of(folders), (std::vector<std::string>{"Acme Corp", "ACME"}));
    EXPECT_EQ(folders[0], (Company{"Acme Corp", "acmecorp", "/h/Clients/Acme Corp", {}, false, false}));
}

TEST_F(CompaniesTest, RowsAreNeverMerged) {
    add_row("Acme", "/h/Clients/Acme");
    add_row("acme", "/h/Clients/acme");
    const std::vector<Company> companies = load();
    ASSERT_EQ(companies.size(), 2u);
    // The two names are equal without case, so either may come first.
    EXPECT_NE(companies[0].name, companies[1].name);
    EXPECT_EQ(companies[0].key, "acme");
    EXPECT_EQ(companies[1].key, "acme");
}

TEST_F(CompaniesTest, LongerKeysFirst) {
    add_row("Acme", "/h/Clients/Acme");
    add_row("Acme Labs", "/h/Clients/Acme Labs");
    add_row("日本", "/h/Clients/日本");
    // The keys are acmelabs with 8 letters, acme and beta with 4 each, and an empty one for the
    // name in Japanese characters.
    const std::vector<Company> companies = load({work_folder("Beta", "/h/Projects/Beta")});
    // Rows come by name regardless of case, then work folders; the sort keeps
    // that order among equal key lengths, and an empty key sorts last.
    EXPECT_EQ(names_of(companies), (std::vector<std::string>{"Acme Labs", "Acme", "Beta", "日本"}));
    EXPECT_EQ(companies.back().key, "");
}

TEST_F(CompaniesTest, RowsByNameWithoutCase) {
    add_row("beta", "/b");
    add_row("Acme", "/a");
    add_row("acme2", "/a2");
    // The rows went in as beta, Acme, acme2, so the order seen below can't be the order of
    // insertion.
    const auto rows = list_company_rows(db());
    ASSERT_TRUE(rows) << rows.error().full();
    EXPECT_EQ(*rows,
              (std::vector<std::pair<std::string, std::string>>{{"Acme", "/a"}, {"acme2", "/a2"}, {"beta", "/b"}}));
}

TEST_F(CompaniesTest, Aliases) {
    add_row("Acme", "/h/Clients/Acme", "  Acme Inc \r\n\nAI\nACME\n--\nX\nacme inc");
    add_row("ACME", "/h/Clients/ACME2");
    add_row("Zen", "/h/Clients/Zen", "");

    const auto lines = load_company_aliases(db());
    ASSERT_TRUE(lines) << lines.error().full();
    // These are still lines of text, not keys: spaces and the carriage return are trimmed and the
    // blank line is gone, but "--" and "X" remain. Companies without a line, here ACME and Zen,
    // have no entry in the map.
    EXPECT_EQ(
        *lines,
        (std::map<std::string, std::vector<std::string>>{{"Acme", {"Acme Inc", "AI", "ACME", "--", "X", "acme inc"}}}));

    // Matched by exact name: only "Acme" has aliases. Its own key, a key of
    // one letter and an empty key are dropped; repeats stay.
    std::map<std::string, std::vector<std::string>> aliases;
    for (const Company& company : load()) aliases[company.name] = company.aliases;
    EXPECT_EQ(aliases, (std::map<std::string, std::vector<std::string>>{
                           {"Acme", {"acmeinc", "ai", "acmeinc"}}, {"ACME", {}}, {"Zen", {}}}));
}

TEST_F(CompaniesTest, PathBytesNeedNotBeUtf8) {
    // A lone \xe9 byte is not valid UTF-8, so any conversion on the way into or out of the
    // database would change it or fail.
    const std::string path = "/h/Clients/Caf\xe9";  // Latin-1 folder name
    add_row("Cafe", path);
    const std::vector<Company> companies = load();
    ASSERT_EQ(companies.size(), 1u);
    EXPECT_EQ(companies[0].path.native(), path);
}

TEST_F(CompaniesTest, UnreadableRowsFailTheList) {
    struct Case {
        const char* name;
        const char* insert;
    };
    // An X'..' literal is a blob in SQLite, and a text column stores it as a blob, so each insert
    // succeeds and the trouble shows on reading.
    const Case cases[] = {
        {"a folder that is not text", "INSERT INTO companies (name, path, created_at) VALUES ('Bad', X'2F68', 0)"},
        {"a name that is not text", "INSERT INTO companies (name, path, created_at) VALUES (X'41', '/h', 0)"},
        {"aliases that are not text",
         "INSERT INTO companies (name, path, created_at, aliases) VALUES ('Bad', '/h', 0, X'41')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().exec("DELETE FROM companies"));
        // A readable row stands beside the bad one, so the load must fail as a whole and not
        // return just the good company.
        add_row("Good", "/h/Clients/Good");
        ASSERT_TRUE(db().exec(c.insert));
        EXPECT_FALSE(load_companies(db(), {}));
    }
}

TEST(MakeCompany, FolderAndPersonFlag) {
    struct Case {
        const char* name;
        fs::path path;
        fs::path normal;
        bool person;
    };
    // The person flag depends on the name of the direct parent folder. For /h/People/Jane the
    // parent is People, so it is true; for /h/People/Jane/Taxes the parent is Jane, so it is
    // false.
    const Case cases[] = {
        {"trailing separator", "/h/People/Jane Roe/", "/h/People/Jane Roe", true},
        {"repeated separators and dots", "/h//people/./Jane", "/h/people/Jane", true},
        {"any ASCII case", "/h/PEOPLE/Jane", "/h/PEOPLE/Jane", true},
        {"a longer name", "/h/Peoples/Jane", "/h/Peoples/Jane", false},
        {"a name that starts with people", "/h/People Archive/Jane", "/h/People Archive/Jane", false},
        {"a folder inside a person's folder", "/h/People/Jane/Taxes", "/h/People/Jane/Taxes", false},
        {"the parent is the root", "/people", "/people", false},
        {"no parent", "Jane", "Jane", false},
        {"relative", "people/Jane", "people/Jane", true},
        {"leading dot kept", "./a/./b/.", "./a/b", false},
        {"dot-dot kept", "/h/../People/Jane", "/h/../People/Jane", true},
        {"backslash is part of a name here", "/h/Clients\\People/Jane", "/h/Clients\\People/Jane", false},
        {"the root alone", "/", "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Company company = make_company("Jane", c.path, true);
        // Compares the native strings because path equality works element by element and would
        // treat /h//people and /h/people as equal.
        EXPECT_EQ(company.path.native(), c.normal.native());
        EXPECT_EQ(company.person, c.person);
    }

    // Trimming takes the tab, the space and the no-break space off the name but leaves its final
    // dot, which is missing from the key alone.
    const Company acme = make_company(" \tAcme Corp.\u00A0", "/h/Clients/Acme", false);
    EXPECT_EQ(acme, (Company{"Acme Corp.", "acmecorp", "/h/Clients/Acme", {}, false, false}));
}

TEST(MakeCompany, AliasKeys) {
    const std::vector<std::string> lines{"Acme Inc", "A", "ACME", "!!", "AI", "Acme Inc"};
    // "ACME" folds to the company's own key, "A" to a single letter and "!!" to nothing, so three
    // of the six lines are dropped. The repeated "Acme Inc" gives its key twice.
    EXPECT_EQ(alias_keys(lines, "acme"), (std::vector<std::string>{"acmeinc", "ai", "acmeinc"}));
}

}  // namespace
}  // namespace vantoli
