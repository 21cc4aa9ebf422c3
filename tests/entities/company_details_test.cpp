/*
 * Checks what entity_details answers for one stored company: its folder's counts, newest files,
 * dated documents and aliases. Two tests put rows in the database, send the command by name and
 * read its reply; the last calls the folder walk directly on a temporary directory. A row and its
 * files must use the same path, since the folder is found through the stored one.
 */
#include "entity_commands/company_details.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/command_fixture.h"
#include "entity_commands/company_add.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::write_file;

class EntityDetailsTest : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_company_details_commands(table); }

    fs::path acme() const { return home() / "Documents" / "Clients" / "Acme"; }

    // A dated document `days` from today (negative: past).
    void dated(const fs::path& path, const std::string& kind, int days, const std::string& what) {
        // days is widened before the multiplication, so the product is formed in 64 bits. The
        // moment then becomes a local calendar day, which is what the date column holds.
        const int64_t when = unix_now() + int64_t{days} * 86'400;
        ASSERT_TRUE(db().execute("INSERT INTO deadlines (path, kind, date, what, created) VALUES (?1, ?2, ?3, ?4, 1)",
                                 path, kind, format_day(local_date(when)), what));
    }
};

TEST_F(EntityDetailsTest, CountsTheFolderBySubfolderAndListsOnlyItsOwnDatedDocuments) {
    // The aliases column holds one alias per line; the \n is a real line break by the time SQLite
    // sees it.
    exec("INSERT INTO companies (name, path, created_at, aliases) VALUES ('Acme', '" + acme().string() +
         "', 1, 'Acme Corp\nACM')");
    // Sizes of 5, 3 and 1 bytes add up to the 9 expected below. Ages of 1, 3 and 2 hours put a.pdf
    // first, then c.pdf, then b.pdf, which lies a level deeper but still counts under Invoices.
    testing::write_settled_file(acme() / "a.pdf", "12345", std::chrono::hours(1));
    testing::write_settled_file(acme() / "Invoices" / "2024" / "b.pdf", "123", std::chrono::hours(3));
    testing::write_settled_file(acme() / "Invoices" / "c.pdf", "1", std::chrono::hours(2));
    write_file(acme() / ".git" / "config", "hidden");
    write_file(acme() / ".hidden.pdf", "hidden");
    // A sibling whose name merely starts with the company's.
    const fs::path sibling = home() / "Documents" / "Clients" / "Acme Group" / "e.pdf";
    write_file(sibling, "theirs");

    dated(acme() / "Invoices" / "c.pdf", "due", 10, "Acme invoice");
    // The sibling's path begins with the text of Acme's path, so a plain prefix match would take
    // this row in.
    dated(sibling, "due", 5, "Acme Group invoice");
    // Seven days overdue is still listed and eight is not, while the renewal stays even after 60
    // days. No b.pdf exists at that path, so dated documents come from the rows and not from the
    // walk.
    dated(acme() / "a.pdf", "due", -7, "a week overdue");
    dated(acme() / "a.pdf", "due", -8, "eight days overdue");
    dated(acme() / "b.pdf", "renewal", -60, "renewed two months ago");

    const OrderedJson details = answer("entity_details", R"({"name": "acme"})");
    ASSERT_TRUE(details.is_object());
    EXPECT_EQ(details["name"], "Acme");
    EXPECT_EQ(details["path"], acme().string());
    EXPECT_EQ(details["exists"], true);
    EXPECT_EQ(details["person"], false);
    EXPECT_EQ(details["total"], 3);
    EXPECT_EQ(details["totalBytes"], 9);
    EXPECT_EQ(details["groups"].dump(), R"([["Invoices",2],["Other files",1]])");
    std::vector<std::string> recent;
    for (const auto& file : details["recent"])
        recent.push_back(file["name"].get<std::string>() + " " + file["group"].get<std::string>());
    EXPECT_THAT(recent, ElementsAre("a.pdf Other files", "c.pdf Invoices", "b.pdf Invoices"));
    std::vector<std::string> dates;
    for (const auto& date : details["dates"]) dates.push_back(date["what"].get<std::string>());
    // The order is by date, earliest first: 60 days back, 7 back, then 10 ahead.
    EXPECT_THAT(dates, ElementsAre("renewed two months ago", "a week overdue", "Acme invoice"));
    EXPECT_EQ(details["aliases"].dump(), R"(["Acme Corp","ACM"])");
    std::vector<std::string> keys;
    // The JSON type keeps keys in the order they were added, so the order of the fields is checked
    // too.
    for (const auto& [key, value] : details.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("name", "path", "person", "exists", "total", "totalBytes", "groups", "recent",
                                  "dates", "aliases"));
}

TEST_F(EntityDetailsTest, AMissingFolderIsEmptyAndAnUnknownNameIsRefused) {
    exec("INSERT INTO companies (name, path, created_at) VALUES ('Jane Roe', '" +
         (home() / "Documents" / "People" / "Jane Roe").string() + "', 1)");
    const OrderedJson details = answer("entity_details", R"({"name": "JANE ROE"})");
    EXPECT_EQ(details["exists"], false);
    EXPECT_EQ(details["person"], true);
    EXPECT_EQ(details["total"], 0);
    EXPECT_THAT(details["groups"], IsEmpty());
    EXPECT_THAT(details["aliases"], IsEmpty());
    EXPECT_EQ(run("entity_details", R"({"name": "Nobody"})"), "error " + std::string(UNKNOWN_COMPANY_NAME));
    // A name without a letter or digit gets the same refusal as one that isn't stored.
    EXPECT_EQ(run("entity_details", R"({"name": "!!"})"), "error " + std::string(UNKNOWN_COMPANY_NAME));
}

TEST(CompanyFolderWalk, GroupsTieByNameAndOnlyTheNewestThirtyAreListed) {
    const testing::TempDir dir;
    for (int i = 0; i < 40; ++i) write_file(dir.path() / "Contracts" / fmt::format("c{:02}.pdf", i), "x");
    for (int i = 0; i < 5; ++i) write_file(dir.path() / "Invoices" / fmt::format("i{}.pdf", i), "x");
    for (int i = 0; i < 5; ++i) write_file(dir.path() / "Bills" / fmt::format("b{}.pdf", i), "x");
    // If the link were followed, the five bills would be counted twice. It counts as one entry
    // under Other files instead: 40 + 5 + 5 + 1 = 51.
    fs::create_directory_symlink(dir.path() / "Bills", dir.path() / "Bills link");
    const FolderContents contents = walk_company_folder(dir.path());
    EXPECT_EQ(contents.total, 51u);
    EXPECT_EQ(contents.recent.size(), DETAILS_RECENT_FILES);
    // Bills and Invoices tie at 5 and go by name, though the invoices were written first.
    EXPECT_EQ(contents.groups, (std::vector<std::pair<std::string, uint64_t>>{
                                   {"Contracts", 40}, {"Bills", 5}, {"Invoices", 5}, {"Other files", 1}}));
}

}  // namespace
}  // namespace vantoli
