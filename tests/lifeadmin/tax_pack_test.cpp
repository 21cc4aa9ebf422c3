// The tax pack: the presets, the date reader, the collector over stored files
// (groups, dates, archive folder, duplicate contents, documents a pack cannot
// take named with the pack's reasons), and the zip itself, opened with libzip
// and compared entry by entry with its index and the documents, checked by
// `unzip -t`, never replacing an earlier pack and leaving nothing behind when
// a document cannot be read mid-way or the pack is stopped.
#include "lifeadmin/tax_pack.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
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
    EXPECT_EQ(
        tax_index_line({.path = "", .name = "", .group = "", .date = "2025-05-14", .vendor = "Ac\"me", .left_out = {}},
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
    // A copy gone of a receipt that is still there: its content goes into the pack.
    stored("Documents/moved/receipt.pdf", "Payment receipt. Thank you for your payment. Total paid 20", MAY_2025,
           "hash-1", false);
    stored("Documents/holiday.jpg", "", MAY_2025);
    // 14 May of the year 67561: no calendar date, not 2025 wrapped round.
    stored("Documents/far-invoice.pdf", "Tax Invoice. Invoice number 4. Amount due 5", 2'069'863'545'600);
    // Stored paths written with the other separator around the archive's name.
    exec("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES ('" +
         (home() / "Documents").native() + "\\Vantoli Archive\\invoice.pdf', 'x', 'pdf', 'pdf', 'Invoice', 1, " +
         std::to_string(MAY_2025) + ", 'Tax Invoice', 1)");

    const auto items = collect(2025y / April / 1, 2026y / March / 31);
    std::vector<std::string> seen;
    for (const TaxPreviewItem& item : items)
        seen.push_back(item.group + " " + item.name + " " + item.date + " " + item.left_out.value_or("-"));
    EXPECT_THAT(seen,
                ElementsAre("Bank statements bank-statement.pdf 2025-05-14 -", "Invoices invoice-acme.pdf 2025-05-14 -",
                            "Invoices gone-invoice.pdf 2025-05-14 It was moved or deleted",
                            "Receipts receipt.pdf 2025-05-15 -", "Salary slips payslip-may.pdf 2025-05-14 -"));
    EXPECT_THAT(collect(2026y / April / 1, 2025y / March / 31), IsEmpty());
}

TEST_F(TaxDocuments, TheSenderIsTheKnownShopElseTheNameAtTheHead) {
    stored("Documents/scan0001.pdf",
           "Pixelhaus Electronics Tax invoice Invoice No: PH-2026-118 Invoice date: 03 Nov 2026 Amount due 1,299.00",
           MAY_2025);
    stored("Documents/amazon_invoice_3491.pdf",
           "Amazon IN Tax Invoice Invoice No: IN-3491 Invoice Date: 12 Sep 2026 Grand Total Rs 1,14,900.00", MAY_2025);
    // A shop among a statement's payments is not whom the statement is from.
    stored("Documents/statement-2026-10.pdf",
           "Lindqvist Bank Account statement 2026-10-31 Opening balance 1,200.00 15 Oct Dalmoro Telecom Ltd −39.90 "
           "21 Oct Card payment Amazon −12.00 Closing balance 1,148.10",
           MAY_2025);
    std::vector<std::string> seen;
    for (const TaxPreviewItem& item : collect(2026y / January / 1, 2026y / December / 31))
        seen.push_back(item.date + " " + item.vendor.value_or("-"));
    EXPECT_THAT(seen,
                ElementsAre("2026-10-31 Lindqvist Bank", "2026-09-12 Amazon", "2026-11-03 Pixelhaus Electronics"));
}

// Documents whose name or text holds a reference shaped like a date are dated
// by the date they give as their own, wherever its label stands; a bill
// known by its due date goes with the invoices.
TEST_F(TaxDocuments, EachDocumentIsDatedByItsLabelledDate) {
    stored("Documents/TW-2026-0311.pdf",
           "INVOICE TW-2026-0311 Hollin Works Ltd Invoice date 14 March 2026 Amount due £120.00", MAY_2025);
    stored("Documents/invoice.pdf",
           "Tax Invoice Hollin Works Ltd Invoice no. Date Due INV-20260311 15/03/2026 28/03/2026 Amount due £50.00",
           MAY_2025);
    stored("Documents/INV20260311.pdf",
           "Invoice Hollin Works Ltd Datum: 16.03.2026 Invoice no. INV20260311 Amount due £20.00", MAY_2025);
    stored("Documents/scan0001.pdf",
           "Skylark Fibre Your broadband bill Account number 88120 Bill date 3 March 2026 Total to pay £32.00 "
           "Payment due by 17 March 2026",
           MAY_2025);
    std::vector<std::string> seen;
    for (const TaxPreviewItem& item : collect(2026y / January / 1, 2026y / December / 31))
        seen.push_back(item.group + " " + item.name + " " + item.date);
    EXPECT_THAT(seen, ElementsAre("Invoices scan0001.pdf 2026-03-03", "Invoices TW-2026-0311.pdf 2026-03-14",
                                  "Invoices invoice.pdf 2026-03-15", "Invoices INV20260311.pdf 2026-03-16"));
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
                .vendor = std::move(vendor),
                .left_out = std::nullopt};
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
    auto pack = write_tax_zip(documents, folder, "Tax pack FY 2025-26");
    ASSERT_TRUE(pack) << pack.error().full();
    const fs::path* zip = &pack->path;
    EXPECT_EQ(*zip, folder / "Tax pack FY 2025-26.zip");
    EXPECT_EQ(pack->packed, documents.size());
    EXPECT_THAT(pack->skipped, IsEmpty());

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
    EXPECT_EQ(again->path, folder / "Tax pack FY 2025-26 (2).zip");
    EXPECT_THAT(folder_listing(folder), ElementsAre("Tax pack FY 2025-26 (2).zip", "Tax pack FY 2025-26.zip"));
}

// Runs the pack on a thread of its own and waits for it with a deadline far
// beyond any pack of a few small files: a pack stuck on a pipe is then
// reported, and released by opening the pipe's other end.
Result<TaxPack> pack_within_deadline(const std::vector<TaxPreviewItem>& documents, const fs::path& folder,
                                     const std::vector<fs::path>& pipes = {}) {
    std::packaged_task<Result<TaxPack>()> task([&] { return write_tax_zip(documents, folder, "Tax pack 2025"); });
    auto answer = task.get_future();
    std::thread runner(std::move(task));
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the pack never answered";
        for (const fs::path& pipe : pipes) ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    }
    runner.join();
    return answer.get();
}

std::vector<std::pair<std::string, std::string>> skipped_of(const TaxPack& pack) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const SkippedDocument& skipped : pack.skipped) out.emplace_back(skipped.name, skipped.reason);
    return out;
}

TEST_F(TaxZip, LinksPipesAndFoldersAreLeftOutAndNamed) {
    testing::TempDir elsewhere;
    const fs::path secret = elsewhere.path() / "id_ed25519";
    write_file(secret, "-----BEGIN OPENSSH PRIVATE KEY----- not for the accountant");
    const fs::path folder = home() / "Documents" / "Tax packs";
    write_file(folder / "earlier.txt", "kept");

    const TaxPreviewItem good = document("a/invoice.pdf", "Invoices", "first invoice");
    const TaxPreviewItem link = document("b/receipt.pdf", "Receipts", "receipt");
    fs::remove(link.path);
    fs::create_symlink(secret, link.path);
    const TaxPreviewItem pipe = document("c/statement.pdf", "Bank statements", "statement");
    fs::remove(pipe.path);
    ASSERT_EQ(::mkfifo(pipe.path.c_str(), 0600), 0);
    const TaxPreviewItem folder_doc = document("d/slip.pdf", "Salary slips", "x");
    fs::remove(folder_doc.path);
    fs::create_directory(folder_doc.path);
    const TaxPreviewItem gone = document("e/form.pdf", "Tax documents", "form");
    fs::remove(gone.path);

    auto pack = pack_within_deadline({link, good, pipe, folder_doc, gone}, folder, {pipe.path});
    ASSERT_TRUE(pack) << pack.error().full();
    EXPECT_EQ(pack->path, folder / "Tax pack 2025.zip");
    EXPECT_EQ(pack->packed, 1u);
    EXPECT_THAT(skipped_of(*pack), ElementsAre(std::pair{"receipt.pdf", "It is a link to another file"},
                                               std::pair{"statement.pdf", "It is not a regular file"},
                                               std::pair{"slip.pdf", "It is not a regular file"},
                                               std::pair{"form.pdf", "It was moved or deleted"}));
    EXPECT_EQ(pack->skipped[0].path, link.path);

    const auto inside = entries(pack->path);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0], (std::pair<std::string, std::string>{"Invoices/invoice.pdf", "first invoice"}));
    EXPECT_EQ(inside[1].second, "Date,Kind,From,File\n" + tax_index_line(good, "Invoices/invoice.pdf"));
    for (const auto& [name, bytes] : inside) EXPECT_THAT(bytes, ::testing::Not(::testing::HasSubstr("OPENSSH")));
    EXPECT_THAT(read_file(pack->path), ::testing::Not(::testing::HasSubstr("OPENSSH")));
    EXPECT_THAT(folder_listing(folder), ElementsAre("Tax pack 2025.zip", "earlier.txt"));
    EXPECT_TRUE(OrderedJson(*pack).dump().starts_with(R"({"path":)"));
}

TEST_F(TaxZip, ADocumentGoneOrSwappedWhileThePackIsWrittenIsLeftOutAndNamed) {
    testing::TempDir elsewhere;
    const fs::path secret = elsewhere.path() / "secret.txt";
    write_file(secret, "PRIVATE bytes");
    const fs::path folder = home() / "Documents" / "Tax packs";
    const TaxPreviewItem first = document("a/invoice.pdf", "Invoices", "first invoice");
    const TaxPreviewItem deleted = document("b/invoice.pdf", "Invoices", "second invoice");
    const TaxPreviewItem swapped = document("c/receipt.pdf", "Receipts", "receipt");
    const TaxPreviewItem last = document("d/slip.pdf", "Salary slips", "slip");
    // As the first document is read, the second is deleted and the third
    // swapped for a link to a file outside the home folder.
    set_before_tax_document_read([&](const std::string& path) {
        if (path != first.path || !fs::exists(deleted.path)) return;
        fs::remove(deleted.path);
        fs::remove(swapped.path);
        fs::create_symlink(secret, swapped.path);
    });
    auto pack = pack_within_deadline({first, deleted, swapped, last}, folder);
    set_before_tax_document_read(nullptr);
    ASSERT_TRUE(pack) << pack.error().full();
    EXPECT_EQ(pack->packed, 2u);
    EXPECT_THAT(skipped_of(*pack), ElementsAre(std::pair{"invoice.pdf", "It was moved or deleted"},
                                               std::pair{"receipt.pdf", "It is a link to another file"}));
    EXPECT_EQ(pack->skipped[0].path, deleted.path);
    const auto inside = entries(pack->path);
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0], (std::pair<std::string, std::string>{"Invoices/invoice.pdf", "first invoice"}));
    EXPECT_EQ(inside[1], (std::pair<std::string, std::string>{"Salary slips/slip.pdf", "slip"}));
    EXPECT_EQ(inside[2].second, "Date,Kind,From,File\n" + tax_index_line(first, "Invoices/invoice.pdf") +
                                    tax_index_line(last, "Salary slips/slip.pdf"));
    // Nothing of the pack's working folders stays.
    EXPECT_THAT(folder_listing(folder), ElementsAre("Tax pack 2025.zip"));
}

TEST_F(TaxZip, APackOfNothingReadableIsNoPack) {
    const fs::path folder = home() / "Documents" / "Tax packs";
    write_file(folder / "earlier.txt", "kept");
    TaxPreviewItem gone = document("a/invoice.pdf", "Invoices", "invoice");
    fs::remove(gone.path);
    // Gone at the first look, and gone between the first look and the reading.
    const TaxPreviewItem later = document("b/receipt.pdf", "Receipts", "receipt");
    set_before_tax_document_read([&](const std::string& path) { fs::remove(path); });
    auto pack = pack_within_deadline({gone, later}, folder);
    set_before_tax_document_read(nullptr);
    ASSERT_FALSE(pack);
    EXPECT_EQ(pack.error().full(),
              std::string(TAX_PACK_NOTHING_READ) +
                  ": invoice.pdf (it was moved or deleted), receipt.pdf (it was moved or deleted).");
    EXPECT_THAT(folder_listing(folder), ElementsAre("earlier.txt"));
}

// The preview and the pack over the same six documents, four of which
// cannot go in as they stand: both name each of those with the same reason.
TEST_F(TaxZip, ThePreviewAndThePackNameEveryDocumentLeftOutAlike) {
    testing::TempDir elsewhere;
    write_file(elsewhere.path() / "id_ed25519", "PRIVATE KEY");
    std::vector<fs::path> paths;
    for (int n = 1; n <= 6; ++n)
        paths.push_back(stored(fmt::format("Documents/invoice-{}.pdf", n),
                               fmt::format("Tax Invoice. Invoice number {}. Amount due 5", n), MAY_2025));
    fs::remove(paths[1]);
    fs::remove(paths[2]);
    ASSERT_EQ(::mkfifo(paths[2].c_str(), 0600), 0);
    fs::remove(paths[3]);
    fs::create_directory(paths[3]);
    fs::remove(paths[4]);
    fs::create_symlink(elsewhere.path() / "id_ed25519", paths[4]);

    const auto items = collect(2025y / January / 1, 2025y / December / 31);
    std::vector<std::pair<std::string, std::string>> previewed;
    for (const TaxPreviewItem& item : items) previewed.emplace_back(item.name, item.left_out.value_or("-"));
    EXPECT_THAT(
        previewed,
        ElementsAre(std::pair{"invoice-1.pdf", "-"}, std::pair{"invoice-2.pdf", "It was moved or deleted"},
                    std::pair{"invoice-3.pdf", "It is not a regular file"},
                    std::pair{"invoice-4.pdf", "It is not a regular file"},
                    std::pair{"invoice-5.pdf", "It is a link to another file"}, std::pair{"invoice-6.pdf", "-"}));
    EXPECT_EQ(dump_json(OrderedJson(items[1])), OrderedJson({{"path", paths[1].native()},
                                                             {"name", "invoice-2.pdf"},
                                                             {"group", "Invoices"},
                                                             {"date", "2025-05-14"},
                                                             {"vendor", nullptr},
                                                             {"reason", "It was moved or deleted"}})
                                                    .dump());
    EXPECT_FALSE(OrderedJson(items[0]).contains("reason"));

    auto pack = pack_within_deadline(items, home() / "Documents" / "Tax packs", {paths[2]});
    ASSERT_TRUE(pack) << pack.error().full();
    EXPECT_EQ(pack->packed, 2u);
    std::vector<std::pair<std::string, std::string>> left_out;
    for (const TaxPreviewItem& item : items)
        if (item.left_out) left_out.emplace_back(item.name, *item.left_out);
    EXPECT_EQ(skipped_of(*pack), left_out);
    const auto inside = entries(pack->path);
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0].first, "Invoices/invoice-1.pdf");
    EXPECT_EQ(inside[1].first, "Invoices/invoice-6.pdf");
}

// A stop asked for at each stage of a pack, counted by the times the pack
// asks: before it starts, during the first look, halfway through reading a
// large document, and once the zip is complete but not yet in place. Each
// leaves no pack and no working file behind.
TEST_F(TaxZip, APackStoppedAtAnyStageLeavesNothingBehind) {
    const std::vector<TaxPreviewItem> documents = {
        document("a/invoice.pdf", "Invoices", "first invoice"),
        document("b/statement.pdf", "Bank statements", std::string(3 << 20, 's')),
        document("c/slip.pdf", "Salary slips", "slip"),
    };
    const fs::path folder = home() / "Documents" / "Tax packs";
    write_file(folder / "earlier.txt", "kept");
    std::vector<std::string> opened;
    set_before_tax_document_read([&](const std::string& path) { opened.push_back(fs::path(path).filename()); });

    // How often a whole pack asks; it is written only when no answer said stop.
    int asked = 0;
    auto whole = write_tax_zip(documents, home() / "whole", "Tax pack 2025", [&] { return ++asked < 0; });
    ASSERT_TRUE(whole) << whole.error().full();
    ASSERT_GT(asked, 20);

    const struct {
        const char* stage;
        int answered_before_stop;
        std::vector<std::string> opened;
    } stages[] = {
        {"before anything", 0, {}},
        {"during the first look", 2, {}},
        {"reading the large document", 20, {"invoice.pdf", "statement.pdf"}},
        {"the zip complete", asked - 1, {"invoice.pdf", "statement.pdf", "slip.pdf"}},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.stage);
        opened.clear();
        int answers = 0;
        auto pack =
            write_tax_zip(documents, folder, "Tax pack 2025", [&] { return answers++ >= stage.answered_before_stop; });
        ASSERT_FALSE(pack);
        EXPECT_EQ(pack.error().full(), TAX_PACK_STOPPED);
        // Not asked again once it said stop.
        EXPECT_EQ(answers, stage.answered_before_stop + 1);
        EXPECT_EQ(opened, stage.opened);
        EXPECT_THAT(folder_listing(folder), ElementsAre("earlier.txt"));
    }
    set_before_tax_document_read(nullptr);
}

TEST_F(TaxZip, LeftoversOfAPackCutShortAreRemovedAndNothingElse) {
    const fs::path folder = home() / "Documents" / "Tax packs";
    const std::string id = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string work = ".vantoli-pack-" + id + ".partial";
    write_file(folder / work / "pack.zip", "half a pack");
    write_file(folder / work / "pack.zip.Ab12Cd", "half a pack");
    write_file(folder / (work + ".Xy34Zq"), "half a pack");
    write_file(folder / ".vantoli-pack-1f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b.partial", "half a pack");
    // The user's files, some named much like a leftover, and a link named
    // exactly like one that leads to a folder of the user's.
    testing::TempDir elsewhere;
    write_file(elsewhere.path() / "keep.pdf", "the user's");
    const std::vector<std::string> kept = {
        "Tax pack 2025.zip",
        "vantoli-pack-" + id + ".partial",
        ".vantoli-pack-" + id + ".partial.zip.bak",
        ".vantoli-pack-" + id + ".partial-copy",
        ".vantoli-pack-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B.partial",
        ".vantoli-pack-notes.partial",
        ".vantoli-pack-" + id + ".txt",
    };
    for (const std::string& name : kept) write_file(folder / name, "the user's");
    const std::string linked = ".vantoli-pack-2f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b.partial";
    fs::create_directory_symlink(elsewhere.path(), folder / linked);

    // Not when the folder itself is a link: it is not the program's folder.
    const fs::path link_to_folder = home() / "Documents" / "Linked packs";
    fs::create_directory_symlink(folder, link_to_folder);
    EXPECT_EQ(remove_tax_pack_leftovers(link_to_folder), 0u);
    EXPECT_TRUE(fs::exists(folder / work));

    EXPECT_EQ(remove_tax_pack_leftovers(folder), 3u);
    std::vector<std::string> expected = kept;
    expected.push_back(linked);
    std::ranges::sort(expected);
    EXPECT_EQ(folder_listing(folder), expected);
    EXPECT_EQ(read_file(elsewhere.path() / "keep.pdf"), "the user's");
    EXPECT_EQ(remove_tax_pack_leftovers(home() / "no such folder"), 0u);
}

}  // namespace
}  // namespace vantoli
