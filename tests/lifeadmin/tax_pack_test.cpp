// The tax pack: the presets, the date reader, the collector over stored files
// (groups, dates, archive folder, duplicate contents), and the zip itself,
// opened with libzip and compared entry by entry with its index and the
// documents, checked by `unzip -t`, never replacing an earlier pack and
// leaving nothing behind when a document cannot be read mid-way.
#include "lifeadmin/tax_pack.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/store_fixture.h"
#include "lifeadmin/tax_years.h"
#include "search/zone_scope.h"

namespace vantoli {

void PrintTo(const TaxPreviewItem& i, std::ostream* out) {
    *out << "{" << i.group << " | " << i.name << " | " << i.date << " | " << i.vendor.value_or("-") << "}";
}

namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::write_file;

TEST(TaxYears, PresetsAreSentWithTheirDays) {
    OrderedJson json = tax_year_ranges(2026y / February / 10)[0];
    EXPECT_EQ(dump_json(json),
              R"x({"label":"FY 2025-26 (Apr 2025 – Mar 2026)","from":"2025-04-01","to":"2026-03-31"})x");
}

TEST(TaxYears, DatesAreReadStrictly) {
    const struct {
        const char* text;
        const char* error;  // null: reads as 2026-02-03
    } cases[] = {
        {"2026-02-03", nullptr},
        {"2026-2-3", nullptr},
        {"2026-13-01", "input is out of range"},
        {"2026-02-30", "input is out of range"},
        {"2026-02-00", "input is out of range"},
        {"+2026-02-03", nullptr},
        {"20260-02-03", "input contains invalid characters"},
        {"+", "premature end of input"},
        {"", "premature end of input"},
        {"2026-02", "premature end of input"},
        {"2026/02/03", "input contains invalid characters"},
        {"2026-02-03x", "trailing input"},
        {"2026-02-031", "trailing input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto day = parse_ymd_date(c.text);
        if (!c.error) {
            ASSERT_TRUE(day) << day.error().full();
            EXPECT_EQ(*day, 2026y / February / 3);
        } else {
            ASSERT_FALSE(day);
            EXPECT_EQ(day.error().full(), c.error);
        }
    }
}

TEST(TaxPack, EntryNamesStayInsideTheirFolderAndNeverRepeat) {
    std::set<std::string> used;
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"Invoices", "invoice.pdf"},
        {"Invoices", "invoice.pdf"},
        {"Invoices", "invoice.pdf"},
        {"Receipts", "scan"},
        {"Receipts", "scan"},
        {"Receipts", "invoice.pdf"},
        {"Receipts", "..\\..\\evil.pdf"},
        {"Receipts", "tab\there\x01.pdf"},
    };
    std::vector<std::string> entries;
    for (const auto& [group, name] : documents) entries.push_back(tax_entry_name(group, name, used));
    EXPECT_THAT(entries, ElementsAre("Invoices/invoice.pdf", "Invoices/invoice (2).pdf", "Invoices/invoice (3).pdf",
                                     "Receipts/scan", "Receipts/scan (2)", "Receipts/invoice.pdf",
                                     "Receipts/..-..-evil.pdf", "Receipts/tab-here-.pdf"));
    EXPECT_EQ(tax_pack_short_label("FY 2025-26 (Apr 2025 – Mar 2026)"), "FY 2025-26");
    EXPECT_EQ(tax_pack_short_label("Q1 review"), "Q1 review");
    EXPECT_EQ(tax_index_line({.path = "", .name = "", .group = "", .date = "2025-05-14", .vendor = "Ac\"me"},
                             "Invoices/invoice (2).pdf")
                  .substr(10),
              ",\"\",\"Ac\"\"me\",\"Invoices/invoice (2).pdf\"\n");
}

class TaxDocuments : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_zone.emplace("UTC");
    }
    void TearDown() override {
        m_zone.reset();
        StoreTest::TearDown();
    }

    // A stored file, on disk unless `on_disk` is false.
    fs::path stored(const std::string& rel, const std::string& text, std::int64_t modified,
                    std::optional<std::string> hash = std::nullopt, bool on_disk = true) {
        const fs::path path = home() / rel;
        if (on_disk) write_file(path, "bytes of " + rel);
        const auto result = db().execute(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, hash, text, seen_at) "
            "VALUES (?1, ?2, 'pdf', 'pdf', 'Invoice', 1, ?3, ?4, ?5, 1)",
            path.native(), path.filename().native(), modified, hash, text);
        EXPECT_TRUE(result) << result.error().full();
        return path;
    }

    std::vector<TaxPreviewItem> collect(year_month_day from, year_month_day to) {
        auto items = collect_tax_documents(db(), from, to);
        EXPECT_TRUE(items) << items.error().full();
        return items.value_or(std::vector<TaxPreviewItem>{});
    }

private:
    std::optional<testing::ZoneScope> m_zone;
};

constexpr std::int64_t MAY_2025 = 1747180800;  // 2025-05-14 00:00 UTC
constexpr std::int64_t MAY_2020 = 1589414400;  // 2020-05-14 00:00 UTC

TEST_F(TaxDocuments, TheCollectorPicksDatesAndGroupsTheYearsDocuments) {
    stored("Documents/Invoices/invoice-acme.pdf", "Tax Invoice from Acme. Invoice number 17. Amount due 100", MAY_2025);
    stored("Documents/Receipts/receipt.pdf", "Payment receipt. Thank you for your payment. Total paid 20",
           MAY_2025 + 86400, "hash-1");
    stored("Documents/copy/receipt.pdf", "Payment receipt. Thank you for your payment. Total paid 20", MAY_2025,
           "hash-1");
    stored("Documents/payslip-may.pdf", "Payslip. Gross pay. Net pay. Employee", MAY_2025);
    stored("Documents/bank-statement.pdf", "Bank statement. Opening balance. Closing balance", MAY_2025);
    stored("Documents/old-invoice.pdf", "Tax Invoice. Invoice number 1. Amount due 5", MAY_2020);
    stored("Vantoli Archive/invoice-archived.pdf", "Tax Invoice. Invoice number 2. Amount due 5", MAY_2025);
    stored("Documents/gone-invoice.pdf", "Tax Invoice. Invoice number 3", MAY_2025, std::nullopt, false);
    stored("Documents/holiday.jpg", "", MAY_2025);
    // 14 May of the year 67561: no calendar date, not 2025 wrapped round.
    stored("Documents/far-invoice.pdf", "Tax Invoice. Invoice number 4. Amount due 5", 2'069'863'545'600);
    // Stored paths written with the other separator around the archive's name.
    exec("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES ('" +
         (home() / "Documents").native() + "\\Vantoli Archive\\invoice.pdf', 'x', 'pdf', 'pdf', 'Invoice', 1, " +
         std::to_string(MAY_2025) + ", 'Tax Invoice', 1)");

    const auto items = collect(2025y / April / 1, 2026y / March / 31);
    std::vector<std::string> seen;
    for (const TaxPreviewItem& item : items) seen.push_back(item.group + " " + item.name + " " + item.date);
    EXPECT_THAT(seen,
                ElementsAre("Bank statements bank-statement.pdf 2025-05-14", "Invoices invoice-acme.pdf 2025-05-14",
                            "Receipts receipt.pdf 2025-05-15", "Salary slips payslip-may.pdf 2025-05-14"));
    EXPECT_THAT(collect(2026y / April / 1, 2025y / March / 31), IsEmpty());
}

class TaxZip : public TaxDocuments {
protected:
    TaxPreviewItem document(const std::string& rel, const std::string& group, const std::string& bytes,
                            std::optional<std::string> vendor = std::nullopt) {
        const fs::path path = home() / rel;
        write_file(path, bytes);
        return {.path = path.native(),
                .name = path.filename().native(),
                .group = group,
                .date = "2025-05-14",
                .vendor = std::move(vendor)};
    }
    // Every entry's name and bytes, in the zip's order.
    std::vector<std::pair<std::string, std::string>> entries(const fs::path& zip_path) {
        std::vector<std::pair<std::string, std::string>> out;
        int code = 0;
        zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        EXPECT_NE(archive, nullptr) << "libzip error " << code;
        if (!archive) return out;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(archive, i, 0, &st);
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
            std::string bytes(st.size, '\0');
            zip_file_t* file = zip_fopen_index(archive, i, 0);
            EXPECT_EQ(zip_fread(file, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
            zip_fclose(file);
            out.emplace_back(st.name, bytes);
        }
        zip_close(archive);
        return out;
    }
    std::vector<std::string> folder_listing(const fs::path& folder) {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TaxZip, ThePackHoldsEachDocumentAndAnIndexThatMatchesIt) {
    const std::string big(3 << 20, 'z');  // larger than one read block
    const std::vector<TaxPreviewItem> documents = {
        document("a/invoice.pdf", "Invoices", "first invoice", "Acme"),
        document("b/invoice.pdf", "Invoices", "second invoice", "Say \"hi\" Ltd"),
        document("c/invoice.pdf", "Invoices", big),
        document("d/scan", "Receipts", "receipt one"),
        document("e/scan", "Receipts", "receipt two"),
        document("f/odd\\name.pdf", "Tax documents", "tax form"),
    };
    const fs::path folder = home() / "Documents" / "Tax packs";
    auto zip = write_tax_zip(documents, folder, "Tax pack FY 2025-26");
    ASSERT_TRUE(zip) << zip.error().full();
    EXPECT_EQ(*zip, folder / "Tax pack FY 2025-26.zip");

    const auto inside = entries(*zip);
    ASSERT_EQ(inside.size(), documents.size() + 1);
    const std::vector<std::string> names = {"Invoices/invoice.pdf",     "Invoices/invoice (2).pdf",
                                            "Invoices/invoice (3).pdf", "Receipts/scan",
                                            "Receipts/scan (2)",        "Tax documents/odd-name.pdf"};
    std::string index = "Date,Kind,From,File\n";
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(inside[i].first, names[i]);
        EXPECT_EQ(inside[i].second, read_file(documents[i].path));
        index += tax_index_line(documents[i], names[i]);
    }
    EXPECT_EQ(inside.back().first, "Index.csv");
    EXPECT_EQ(inside.back().second, index);
    EXPECT_THAT(index,
                ::testing::HasSubstr("2025-05-14,\"Invoices\",\"Say \"\"hi\"\" Ltd\",\"Invoices/invoice (2).pdf\"\n"));
    EXPECT_THAT(index, ::testing::HasSubstr("2025-05-14,\"Receipts\",\"\",\"Receipts/scan\"\n"));

    const std::string check = fmt::format("unzip -tqq '{}' >/dev/null 2>&1", zip->native());
    EXPECT_EQ(std::system(check.c_str()), 0) << "unzip -t finds a fault";

    // A second pack of the same year is written beside the first.
    auto again = write_tax_zip(documents, folder, "Tax pack FY 2025-26");
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(*again, folder / "Tax pack FY 2025-26 (2).zip");
    EXPECT_THAT(folder_listing(folder), ElementsAre("Tax pack FY 2025-26 (2).zip", "Tax pack FY 2025-26.zip"));
}

TEST_F(TaxZip, ADocumentThatCannotBeReadLeavesNothingBehind) {
    const fs::path folder = home() / "Documents" / "Tax packs";
    write_file(folder / "earlier.txt", "kept");
    const TaxPreviewItem good = document("a/invoice.pdf", "Invoices", "first invoice");
    TaxPreviewItem gone = document("b/receipt.pdf", "Receipts", "receipt");
    fs::remove(gone.path);
    TaxPreviewItem folder_doc = document("c/statement.pdf", "Bank statements", "x");
    fs::remove(folder_doc.path);
    fs::create_directory(folder_doc.path);
    const struct {
        const char* name;
        std::vector<TaxPreviewItem> documents;
    } cases[] = {
        {"deleted after it was collected", {good, gone, good}},
        {"a folder where the document was", {good, good, folder_doc}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto zip = write_tax_zip(c.documents, folder, "Tax pack 2025");
        EXPECT_FALSE(zip);
        EXPECT_THAT(folder_listing(folder), ElementsAre("earlier.txt"));
    }
}

}  // namespace
}  // namespace vantoli
