// Company file candidates over a small home: files the program placed or that
// lie directly in a watched folder, mentioning the company by name or text,
// and never what already sits in the company's folder.
#include "search/company_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/store_fixture.h"
#include "entities/companies.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class CompanyFiles : public testing::StoreTest {
protected:
    // A files row with stored text; the file itself is written too.
    void indexed(const fs::path& path, const std::string& text, bool on_disk = true,
                 const std::string& category = "Invoice") {
        if (on_disk) write_file(path, text);
        ASSERT_TRUE(
            db().execute("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                         "VALUES (?1, ?2, 'pdf', 'pdf', ?4, 1, 1, ?3, 1)",
                         path.native(), path.filename().native(), text, category));
    }
    void moved_to(const fs::path& dst, bool undone = false, std::string_view kind = "move") {
        ASSERT_TRUE(
            db().execute("INSERT INTO actions (session_id, kind, src, dst, category, size, created_dirs, at, "
                         "reverted_at) VALUES ('s', ?1, '/old', ?2, 'Invoice', 1, '[]', 5, ?3)",
                         std::string(kind), dst.native(), undone ? std::optional<int64_t>(9) : std::nullopt));
    }
    std::vector<std::string> candidates(const std::vector<fs::path>& watched, const Company& company) {
        auto found = company_file_candidates(db(), watched, company);
        EXPECT_TRUE(found) << found.error().full();
        std::vector<std::string> out;
        for (const fs::path& path : found.value_or(std::vector<fs::path>{}))
            out.push_back(path.lexically_relative(home()).native());
        return out;
    }
};

TEST_F(CompanyFiles, PlacedOrWatchedFilesMentioningTheCompanyOutsideItsFolder) {
    const fs::path downloads = home() / "Downloads";
    const Company acme = make_company("Acme", home() / "Clients" / "Acme", true);

    indexed(home() / "Documents/Invoices/inv-001.pdf", "Invoice from Acme Ltd");  // moved there: placed
    moved_to(home() / "Documents/Invoices/inv-001.pdf");
    indexed(home() / "Documents/Invoices/inv-002.pdf", "Invoice from Acme Ltd");  // its move was undone
    moved_to(home() / "Documents/Invoices/inv-002.pdf", /*undone=*/true);
    indexed(home() / "Documents/Invoices/inv-003.pdf", "Invoice from Acme Ltd");  // trashed, not placed
    moved_to(home() / "Documents/Invoices/inv-003.pdf", false, "trash");
    indexed(downloads / "Old/old.pdf", "Acme statement");  // subfolder of a watched one
    indexed(home() / "Clients/Acme/inside.pdf", "Acme");   // already in its folder
    moved_to(home() / "Clients/Acme/inside.pdf");
    indexed(downloads / "scan.pdf", "Scanned: ACME LTD remittance");  // by text, watched parent
    indexed(downloads / "acme-quote.pdf", "quote");                   // by name: both steps
    indexed(downloads / "gone-acme.pdf", "Acme", /*on_disk=*/false);  // vanished
    indexed(downloads / "globex.pdf", "Globex invoice");              // another company
    write_file(downloads / "acme-invoice-march.pdf", "not indexed yet");
    write_file(downloads / "notes.txt", "Acme but never indexed");
    fs::create_directories(downloads / "acme-folder");
    fs::create_symlink(downloads / "acme-quote.pdf", downloads / "acme-link.pdf");

    const std::vector<std::string> found = candidates({downloads}, acme);
    EXPECT_EQ(found, (std::vector<std::string>{"Documents/Invoices/inv-001.pdf", "Downloads/scan.pdf",
                                               "Downloads/acme-quote.pdf", "Downloads/acme-invoice-march.pdf"}));
    // A watched folder written with a trailing separator is the same folder.
    EXPECT_EQ(candidates({fs::path(downloads.native() + "/")}, acme), found);
}

// A statement or payslip that lists a payment to the company is not one of
// its files; one the company heads is.
TEST_F(CompanyFiles, AStatementOrPayslipIsTheCompanysOnlyWhenItHeadsIt) {
    const fs::path downloads = home() / "Downloads";
    const Company dalmoro = make_company("Dalmoro", home() / "Documents" / "Dalmoro", true);
    const std::string lines = " Opening balance 10.00 15 Oct Dalmoro Telecom Ltd −39.90";
    indexed(downloads / "bank.pdf", "Lindqvist Bank Account statement" + lines, true, "Statement");
    indexed(downloads / "pay.pdf", "Korvant Payslip Basic pay 3,100.00 Dalmoro Telecom Ltd 25.00", true, "Payslip");
    indexed(downloads / "phone.pdf", "Dalmoro Telecom Ltd Account statement" + lines, true, "Statement");
    indexed(downloads / "bill.pdf", "Brightwell Energy invoice Total 54.10 Dalmoro Telecom Ltd 39.90");
    EXPECT_EQ(candidates({downloads}, dalmoro),
              (std::vector<std::string>{"Downloads/phone.pdf", "Downloads/bill.pdf"}));
}

TEST_F(CompanyFiles, AWatchedFolderInsideTheCompanyFolderStillGivesItsNamedFiles) {
    const fs::path folder = home() / "Clients" / "Acme";
    write_file(folder / "acme-invoice.pdf", "x");
    write_file(folder / "letter.pdf", "x");
    indexed(folder / "letter.pdf", "Dear Acme");
    EXPECT_EQ(candidates({folder}, make_company("Acme", folder, true)),
              (std::vector<std::string>{"Clients/Acme/acme-invoice.pdf"}));
}

// Companies gathered one after another read the stored files once: with an
// index of all of them, each finds what it finds alone, also after rows were
// added, renamed or deleted since the index was made.
TEST_F(CompanyFiles, AnIndexOfSeveralCompaniesFindsWhatEachFindsAlone) {
    const fs::path downloads = home() / "Downloads";
    const std::vector<std::string> names = {"Harbour Plumbing", "Meadow Dental", "Kestrel Telecom Services",
                                            "Orrin Lake Surveys", "Plumbing Depot"};
    std::vector<Company> companies;
    for (const std::string& name : names) companies.push_back(make_company(name, home() / "Clients" / name, true));
    companies[3].aliases = {"orrin"};
    for (size_t i = 0; i < 40; ++i) {
        const std::string name = names[i % names.size()];
        std::string dashed = name;
        std::replace(dashed.begin(), dashed.end(), ' ', '-');
        std::string joined = name;
        std::erase(joined, ' ');
        const std::string n = std::to_string(i);
        switch (i % 6) {
            case 0:  // at the top of the text
                indexed(downloads / ("doc-" + n + ".pdf"), "Invoice from " + name + " Ltd");
                break;
            case 1:  // in the name only
                indexed(downloads / (dashed + "-" + n + ".pdf"), "quote");
                break;
            case 2:  // a payee of a statement: not the company's
                indexed(downloads / ("stmt-" + n + ".pdf"), "Lindqvist Bank statement Opening balance 10.00 " + name,
                        true, "Statement");
                break;
            case 3:  // placed by the program, named twice past the top
                indexed(home() / "Documents" / ("placed-" + n + ".pdf"),
                        std::string(450, '.') + " " + joined + " and " + name + " again");
                moved_to(home() / "Documents" / ("placed-" + n + ".pdf"));
                break;
            case 4:  // its letters run into another word: no mention
                indexed(downloads / ("near-" + n + ".pdf"), "Ref " + joined + "x and " + dashed + "s");
                break;
            default:  // the alias alone
                indexed(downloads / ("orrin-" + n + ".pdf"), "Orrin site visit");
                break;
        }
    }
    const auto each_alone = [&] {
        std::vector<std::vector<std::string>> found;
        for (const Company& company : companies) found.push_back(candidates({downloads}, company));
        return found;
    };
    const std::vector<std::vector<std::string>> alone = each_alone();
    ASSERT_TRUE(index_company_files(db(), companies));
    EXPECT_EQ(each_alone(), alone);

    // Written since the index: a new row, a row renamed to name another
    // company, a row gone.
    indexed(downloads / "late.pdf", "Meadow Dental reminder");
    write_file(downloads / "kestrel-telecom-services-renamed.pdf", "quote");
    ASSERT_TRUE(db().execute("UPDATE files SET path = ?1, name = ?2 WHERE path = ?3",
                             (downloads / "kestrel-telecom-services-renamed.pdf").native(),
                             "kestrel-telecom-services-renamed.pdf", (downloads / "doc-12.pdf").native()));
    ASSERT_TRUE(db().execute("DELETE FROM files WHERE path = ?1", (downloads / "doc-0.pdf").native()));
    fs::remove(downloads / "doc-0.pdf");
    const std::vector<std::vector<std::string>> indexed_since = each_alone();
    ASSERT_TRUE(index_company_files(db(), {}));  // none held: every row read
    EXPECT_EQ(indexed_since, each_alone());
    EXPECT_NE(indexed_since, alone);
}

TEST_F(CompanyFiles, MovedDestinationsLeaveOutUndoneAndTrashedActions) {
    moved_to("/h/a.pdf");
    moved_to("/h/b.pdf", /*undone=*/true);
    moved_to("/h/c.pdf", false, "trash");
    const auto moved = load_moved_destinations(db());
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(*moved, (std::unordered_set<std::string>{"/h/a.pdf"}));
}

}  // namespace
}  // namespace vantoli
