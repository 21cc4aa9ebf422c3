/*
 * Checks how a file's name, extension, text and content facts are turned into a category, vendor,
 * date, confidence and list of reasons. Small builders make the facts and texts, tables pair them
 * with the expected result, and a local wrapper passes them to classify_file with a Reads set to a
 * fixed moment, so results do not depend on the day the tests run. The tests about the turn of the
 * year build their own Reads, because they also inspect the record it leaves. The last test takes
 * real PDFs through text extraction first; the worker folder it needs is put in the environment
 * before the tests start, unless one is set already.
 */
#include "understand/classify.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "extract/extract.h"
#include "extract/worker.h"
#include "understand/reads.h"
#include "understand/real_type.h"

namespace vantoli {
namespace {

using namespace std::chrono;

// PDF text is read by the worker programs of the build tree.
[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

// Noon in the middle of the year keeps the year at 2026 in whatever time zone the tests run. The
// dates expected from this moment lie in 2022 to 2024, well inside the bound of the following
// year.
constexpr int64_t JUNE_2026 = 1'781'524'800;  // 2026-06-15 12:00 UTC

// Classified as on a day in June 2026.
Classification classify(std::string_view stem, std::string_view ext, std::optional<std::string_view> text,
                        const std::optional<ContentFacts>& facts) {
    // A new Reads for each call keeps one classification's record from mixing with another's. It
    // is dropped on return, so a test that needs the record has to call classify_file itself.
    Reads reads(JUNE_2026);
    return classify_file(stem, ext, text, facts, reads);
}

// `lead` followed by filler words up to `total` words; the filler names no
// category and no title.
std::string text_of_words(std::string_view lead, size_t total) {
    // The result starts with the lead unchanged, so a title in it stays at the very front of the
    // text. A lead that already has `total` words or more comes back as it is, never cut.
    std::string text(lead);
    size_t words = 0;
    bool in_word = false;
    for (char c : lead) {
        bool white = c == ' ';
        // A word is counted at its first letter, not at the space after it, so the last word
        // counts without a trailing space and double spaces add nothing. “Quarterly report on
        // sales” gives 4.
        if (!white && !in_word) ++words;
        in_word = !white;
    }
    // Filler makes up just the difference: 4 counted words and a total of 1500 add 1496 fillers.
    // With an empty lead the first filler goes in without a space, so the text does not begin with
    // one.
    for (; words < total; ++words) text += text.empty() ? "lorem" : " lorem";
    return text;
}

// General has no label of its own; the kind's label would hide a mix-up
// between a category and a kind of the same name ("Code", "Certificate").
std::string category_name(Category category) {
    // The label is asked for with FileKind::Other, so a label borrowed from the file's real kind
    // cannot slip into the comparison.
    return category == Category::General ? "General" : std::string(category_label(category, FileKind::Other));
}

// Sets the extension and the image facts and leaves the rest at their defaults, so a row built
// with it carries no secret marker and no type mismatch.
ContentFacts image(std::string ext, ImageFacts facts) {
    ContentFacts content;
    content.ext = std::move(ext);
    content.image = std::move(facts);
    return content;
}

// The camera's name is what makes these facts those of a photo. `taken` stays empty unless a row
// gives a day, which lets the date tests tell a camera with a date from one without.
ImageFacts camera(std::string name, std::optional<year_month_day> taken = std::nullopt) {
    ImageFacts facts;
    facts.camera = std::move(name);
    facts.width = 4032;
    facts.height = 3024;
    facts.taken = taken;
    return facts;
}

// No camera is set, so the size and the PNG flag are the evidence a row offers. Width comes first:
// 2880 by 1800 is landscape, and the portrait row swaps the two.
ImageFacts png_of(uint64_t width, uint64_t height) {
    ImageFacts facts;
    facts.width = width;
    facts.height = height;
    facts.png = true;
    return facts;
}

// The odd size of 1000 by 700 keeps the row about the tag: the expected reason names the mark
// inside the file, not the screen size.
ImageFacts screenshot_tagged() {
    ImageFacts facts = png_of(1000, 700);
    facts.screenshot_mark = true;
    return facts;
}

// Has the same size as the tagged image but the retina flag in place of the tag. The expected
// confidence of 82 is below the 85 of an exact screen size and the 97 of a tag.
ImageFacts retina_png() {
    ImageFacts facts = png_of(1000, 700);
    facts.retina = true;
    return facts;
}

// Hands over the marker directly, so these rows need no secret text. They test what the classifier
// does with a marker, not how one is found in a file.
ContentFacts marked(std::string ext, SecretMarker marker) {
    ContentFacts content;
    content.ext = std::move(ext);
    content.secret_mark = marker;
    return content;
}

// The mismatch flag is set here by hand, since nothing in this builder compares the two
// extensions. Use it only for types that differ; an empty `own_ext` stands for a file without an
// extension.
ContentFacts really(std::string own_ext, std::string real_ext) {
    ContentFacts content;
    content.ext = std::move(own_ext);
    content.real_ext = std::move(real_ext);
    content.mismatch = true;
    return content;
}

// Texts of the kinds of documents people keep.
const std::string GST_INVOICE =
    "Acme Traders Tax Invoice GSTIN 29ABCDE1234F1Z5 Invoice No 42 Grand Total ₹ 1,180.00 INR 1000 "
    "Thank you for your business";
// Holds four receipt fields but one amount. The expected reason says “1 amount in the document”,
// so neither the receipt number 77 nor the year 2024 may be counted as money.
const std::string RECEIPT_TEXT = "Payment Receipt Receipt No 77 Amount Paid ₹ 500.00 Paid via UPI on 3 March 2024";
// An invoice that also says where its receipt will be sent.
const std::string INVOICE_MENTIONING_RECEIPT =
    "Invoice Number 1042 Invoice Date 2024-03-01 Bill To Jane Doe Subtotal $ 90.00 Amount Due $ 99.00 "
    "A payment receipt will be e-mailed once paid";
// A payslip names the employee's bank account the salary went to.
const std::string PAYSLIP_WITH_BANK =
    "Salary Slip for March 2024 Employee ID E-204 Gross Earnings ₹ 56,000.00 Basic Salary ₹ 30,000.00 "
    "Total Deductions ₹ 4,000.00 Net Pay ₹ 52,000.00 Bank Account Number 001234 IFSC HDFC0000123";

// One file as the classifier gets it, followed by what it must answer. The rows are filled by
// position, so a field added or moved here shifts the meaning of the values in the whole table.
struct Row {
    const char* name;
    std::string stem;
    std::string ext;
    // No value means that no text is handed over at all, which leaves the name, the extension and
    // the facts to decide.
    std::optional<std::string> text;
    // Without a value there are no content facts, so the extension has to be taken at its word.
    std::optional<ContentFacts> facts;
    Category category;
    // An empty vendor is an expectation too: a row without one fails if a vendor is found. That is
    // how the row billed to Amazon shows that the buyer is not taken for the seller.
    std::optional<std::string> vendor;
    // Compared exactly, so a changed weight in the classifier shows up here even when the category
    // stays right.
    int confidence;
    // The full list in its expected order. An empty list means that the classifier must give no
    // reason at all.
    std::vector<std::string> reasons;
};

// The numbers show how signals combine. A name keyword alone gives 90, and text that confirms a
// money name raises it to 94. A long text that backs nothing lowers it to 62, and a long text
// whose title says something else takes the category over at 86. A photo of a document follows its
// text but stops at 88: the payslip text gives 92 as a PDF and 88 as a photo, while the receipt
// text gives 86 both ways.
TEST(Classify, ByStrongestSignal) {
    // Neighbouring rows often differ in one thing, so keep such pairs together. “Quarterly report
    // on sales” under the name “invoice” becomes a report at 1500 words but stays an invoice at
    // 300, which shows that length decides. “WhatsApp Image 2024” and its lower-case form likewise
    // differ in their capitals, and only the second is taken as a photo.
    const Row rows[] = {
        // Money documents
        {"invoice named and confirmed by its fields",
         "Invoice_2024-03-15",
         "pdf",
         GST_INVOICE,
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         94,
         {"Name mentions “invoice”", "Contents confirm it: tax invoice, invoice no, gstin"}},
        {"receipt decided by its text",
         "scan 3",
         "pdf",
         RECEIPT_TEXT,
         std::nullopt,
         Category::Receipt,
         std::nullopt,
         86,
         {"Receipt fields found: payment receipt, receipt no, amount paid, paid via", "1 amount in the document"}},
        {"payslip by name",
         "Payslip March 2024",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Payslip,
         std::nullopt,
         90,
         {"Name mentions “payslip”"}},
        {"statement by name",
         "HDFC_Statement_Jan",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Statement,
         std::nullopt,
         90,
         {"Name mentions “statement”"}},
        {"tax document by form number",
         "Form16_2024",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::TaxDocument,
         std::nullopt,
         90,
         {"Name mentions “form 16”"}},
        {"quotation by name",
         "Quotation for website",
         "docx",
         std::nullopt,
         std::nullopt,
         Category::Quotation,
         std::nullopt,
         90,
         {"Name mentions “quotation”"}},
        {"an abbreviation followed by a word",
         "INV-2024-007",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         90,
         {"Name mentions “inv”"}},
        {"inside a longer word",
         "myinvoice2024",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         86,
         {"Name contains “invoice”"}},
        {"vendor in the name after the category",
         "Amazon invoice",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Invoice,
         "Amazon",
         90,
         {"Name mentions “invoice”", "Vendor Amazon in name"}},
        {"vendor from the issuer's part of the text",
         "invoice 42",
         "pdf",
         "Tax Invoice Sold by Zomato Ltd Bill To Jane Doe Grand Total ₹ 500.00",
         std::nullopt,
         Category::Invoice,
         "Zomato",
         94,
         {"Name mentions “invoice”", "Contents confirm it: tax invoice, bill to, sold by",
          "Vendor Zomato found in contents"}},

        // Other documents
        {"contract by name",
         "NDA - Acme",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Contract,
         std::nullopt,
         90,
         {"Name mentions “nda”"}},
        {"a long-document word beats a money word",
         "Project Proposal - Invoice",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Proposal,
         std::nullopt,
         90,
         {"Name mentions “proposal”"}},
        {"resume by name",
         "John_CV",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Resume,
         std::nullopt,
         90,
         {"Name mentions “cv”"}},
        {"travel by name",
         "BoardingPass_BLR",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Travel,
         std::nullopt,
         90,
         {"Name mentions “boarding pass”"}},
        {"report by name",
         "Quarterly report",
         "docx",
         std::nullopt,
         std::nullopt,
         Category::Report,
         std::nullopt,
         90,
         {"Name mentions “report”"}},
        {"a trailing abbreviation does not count",
         "report inv",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Report,
         std::nullopt,
         90,
         {"Name mentions “report”"}},
        {"specification by its title",
         "notes",
         "docx",
         text_of_words("Functional Specification for the Billing Service", 300),
         std::nullopt,
         Category::Specification,
         std::nullopt,
         86,
         {"Title says it's a specification (“functional specification”)"}},
        {"manual by name",
         "User Guide v2",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Manual,
         std::nullopt,
         90,
         {"Name mentions “user guide”"}},
        {"education by name, first keyword of the set",
         "Semester 5 syllabus",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Education,
         std::nullopt,
         90,
         {"Name mentions “syllabus”"}},
        {"employment letter by name",
         "Offer Letter - Acme",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::EmploymentLetter,
         std::nullopt,
         90,
         {"Name mentions “offer letter”"}},
        {"ID document by name",
         "passport scan",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::IdDocument,
         std::nullopt,
         90,
         {"Name mentions “passport”"}},
        {"health record by name",
         "Blood test results",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::HealthRecord,
         std::nullopt,
         90,
         {"Name mentions “blood test”"}},

        // Screens and photos
        {"screenshot by name",
         "Screenshot 2024-03-01 at 10.15.22",
         "png",
         std::nullopt,
         std::nullopt,
         Category::Screenshot,
         std::nullopt,
         96,
         {"Named like a screenshot"}},
        {"screenshot tag confirms the name",
         "Screenshot 2024-03-01 at 10.15.22",
         "png",
         std::nullopt,
         image("png", screenshot_tagged()),
         Category::Screenshot,
         std::nullopt,
         97,
         {"Named like a screenshot", "Screenshot tag inside the file confirms it"}},
        {"screenshot tag alone",
         "picture",
         "png",
         std::nullopt,
         image("png", screenshot_tagged()),
         Category::Screenshot,
         std::nullopt,
         97,
         {"Marked as a screenshot inside the file"}},
        {"screen-sized PNG",
         "picture",
         "png",
         std::nullopt,
         image("png", png_of(2880, 1800)),
         Category::Screenshot,
         std::nullopt,
         85,
         {"Exactly screen-sized (2880×1800) with no camera data"}},
        {"portrait screen-sized PNG",
         "picture",
         "png",
         std::nullopt,
         image("png", png_of(1800, 2880)),
         Category::Screenshot,
         std::nullopt,
         85,
         {"Exactly screen-sized (1800×2880) with no camera data"}},
        {"retina PNG",
         "picture",
         "png",
         std::nullopt,
         image("png", retina_png()),
         Category::Screenshot,
         std::nullopt,
         82,
         {"Retina PNG with no camera data — typical of screen captures"}},
        {"screen-sized JPEG is no screenshot",
         "picture",
         "jpg",
         std::nullopt,
         image("jpg",
               [] {
                   // Starts from the same 2880 by 1800 image as the screen-sized PNG row, so the
                   // size cannot explain a different answer.
                   ImageFacts f = png_of(2880, 1800);
                   // Clearing the flag leaves the format as the difference. The expected result
                   // drops from Screenshot at 85 to General at 80, because size counts as evidence
                   // for a PNG and not for a JPEG.
                   f.png = false;
                   return f;
               }()),
         Category::General,
         std::nullopt,
         80,
         {"Image file (.jpg)"}},
        {"screen recording by name",
         "Screen Recording 2024-03-01",
         "mov",
         std::nullopt,
         std::nullopt,
         Category::ScreenRecording,
         std::nullopt,
         95,
         {"Named like a screen recording"}},
        {"a GNOME screencast by name",
         "Screencast from 2026-09-01 16-00-18",
         "webm",
         std::nullopt,
         std::nullopt,
         Category::ScreenRecording,
         std::nullopt,
         95,
         {"Named like a screen recording"}},
        {"photo by camera name and camera data",
         "IMG_1234",
         "jpg",
         std::nullopt,
         image("jpg", camera("Apple iPhone 12")),
         Category::Photo,
         std::nullopt,
         93,
         {"Camera-style photo name", "Taken with Apple iPhone 12"}},
        {"camera data overrides a screenshot name",
         "Screenshot_1",
         "jpg",
         std::nullopt,
         image("jpg", camera("Pixel 7")),
         Category::Photo,
         std::nullopt,
         93,
         {"Named like a screenshot", "Taken with Pixel 7"}},
        {"camera data overrides a name keyword",
         "passport",
         "jpg",
         std::nullopt,
         image("jpg", camera("Pixel 7")),
         Category::Photo,
         std::nullopt,
         93,
         {"Name mentions “passport”", "Taken with Pixel 7"}},
        {"HEIC is a photo",
         "beach",
         "heic",
         std::nullopt,
         std::nullopt,
         Category::Photo,
         std::nullopt,
         90,
         {"Camera-style photo name"}},
        {"phone messenger name in lower case",
         "whatsapp image 2024",
         "jpeg",
         std::nullopt,
         std::nullopt,
         Category::Photo,
         std::nullopt,
         90,
         {"Camera-style photo name"}},
        {"camel case splits the messenger name",
         "WhatsApp Image 2024",
         "jpeg",
         std::nullopt,
         std::nullopt,
         Category::General,
         std::nullopt,
         80,
         {"Image file (.jpeg)"}},
        {"camel case splits the capture tool's name",
         "CleanShot 2024",
         "png",
         std::nullopt,
         std::nullopt,
         Category::General,
         std::nullopt,
         80,
         {"Image file (.png)"}},
        {"capture tool's name in lower case",
         "cleanshot 2024",
         "png",
         std::nullopt,
         std::nullopt,
         Category::Screenshot,
         std::nullopt,
         96,
         {"Named like a screenshot"}},
        {"photographed receipt",
         "IMG_1234",
         "jpg",
         RECEIPT_TEXT,
         image("jpg", camera("Pixel 7")),
         Category::Receipt,
         std::nullopt,
         86,
         {"A photo of a document — its text reads like receipt",
          "Receipt fields found: payment receipt, receipt no, amount paid, paid via", "1 amount in the document"}},
        {"photographed payslip is capped at 88",
         "IMG_1234",
         "jpg",
         PAYSLIP_WITH_BANK,
         image("jpg", camera("Pixel 7")),
         Category::Payslip,
         std::nullopt,
         88,
         {"A photo of a document — its text reads like payslip",
          "Payslip fields found: salary slip, gross earnings, net pay, basic salary", "4 amounts in the document"}},

        // Secrets, developer files and design material
        {"a private key marker wins over the name",
         "Invoice 2024",
         "txt",
         std::nullopt,
         marked("txt", SecretMarker::PrivateKey),
         Category::SshKey,
         std::nullopt,
         97,
         {"Contains a private key"}},
        {"SSH key by name",
         "id_ed25519",
         "",
         std::nullopt,
         std::nullopt,
         Category::SshKey,
         std::nullopt,
         96,
         {"Named like an SSH key"}},
        {"environment file",
         "production",
         "env",
         std::nullopt,
         marked("env", SecretMarker::EnvironmentFile),
         Category::Secret,
         std::nullopt,
         96,
         {"Environment file with secrets"}},
        {"connection file",
         "office",
         "ovpn",
         std::nullopt,
         std::nullopt,
         Category::ConnectionFile,
         std::nullopt,
         92,
         {"Remote desktop / VPN connection file"}},
        {"certificate by its contents",
         "server",
         "pem",
         std::nullopt,
         marked("pem", SecretMarker::Certificate),
         Category::Certificate,
         std::nullopt,
         95,
         {"Certificate (by its contents)"}},
        {"API collection",
         "shop.postman_collection",
         "json",
         std::nullopt,
         std::nullopt,
         Category::ApiCollection,
         std::nullopt,
         94,
         {"Postman collection"}},
        {"API spec",
         "openapi",
         "yaml",
         std::nullopt,
         std::nullopt,
         Category::ApiSpec,
         std::nullopt,
         92,
         {"OpenAPI / Swagger spec"}},
        {"log", "server", "log", std::nullopt, std::nullopt, Category::Log, std::nullopt, 80, {"Log file"}},
        {"notebook",
         "train_model",
         "ipynb",
         std::nullopt,
         std::nullopt,
         Category::Notebook,
         std::nullopt,
         90,
         {"Jupyter notebook"}},
        {"app build",
         "app-release",
         "apk",
         std::nullopt,
         std::nullopt,
         Category::AppBuild,
         std::nullopt,
         88,
         {"App build"}},
        {"database dump",
         "backup",
         "sql",
         std::nullopt,
         std::nullopt,
         Category::DatabaseDump,
         std::nullopt,
         88,
         {"Database dump"}},
        {"config file",
         "settings",
         "toml",
         std::nullopt,
         std::nullopt,
         Category::ConfigFile,
         std::nullopt,
         80,
         {"Configuration file"}},
        {"code", "main", "py", std::nullopt, std::nullopt, Category::Code, std::nullopt, 80, {"Python code"}},
        {"design file",
         "poster",
         "psd",
         std::nullopt,
         std::nullopt,
         Category::DesignFile,
         std::nullopt,
         92,
         {"Photoshop design file"}},
        {"design export",
         "Frame 12",
         "png",
         std::nullopt,
         std::nullopt,
         Category::DesignExport,
         std::nullopt,
         88,
         {"Exported from a design tool (Figma-style layer name)"}},
        {"stock photo",
         "pexels-photo-12345",
         "jpg",
         std::nullopt,
         std::nullopt,
         Category::StockPhoto,
         std::nullopt,
         92,
         {"Stock image from Pexels"}},
        {"mockup", "app mockup", "png", std::nullopt, std::nullopt, Category::Mockup, std::nullopt, 88, {"Mockup"}},
        {"logo", "company logo", "png", std::nullopt, std::nullopt, Category::Logo, std::nullopt, 86, {"Logo"}},
        {"icon", "settings icon", "png", std::nullopt, std::nullopt, Category::Icon, std::nullopt, 84, {"Icon"}},

        // Nothing decides
        {"generic name with no text",
         "document",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::General,
         std::nullopt,
         77,
         {"PDF file (.pdf)"}},
        {"a word equal to a compact keyword is no match",
         "salaryslip",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::General,
         std::nullopt,
         77,
         {"PDF file (.pdf)"}},
        {"archives never take a name keyword",
         "invoice",
         "zip",
         std::nullopt,
         std::nullopt,
         Category::General,
         std::nullopt,
         76,
         {"Archive file (.zip)"}},
        {"spreadsheet",
         "holiday plan",
         "xlsx",
         std::nullopt,
         std::nullopt,
         Category::General,
         std::nullopt,
         80,
         {"Spreadsheet file (.xlsx)"}},
        {"kind other gives no reason",
         "Untitled",
         "xyz",
         std::nullopt,
         std::nullopt,
         Category::General,
         std::nullopt,
         20,
         {}},
        {"kind other keeps a vendor",
         "spotify",
         "xyz",
         std::nullopt,
         std::nullopt,
         Category::General,
         "Spotify",
         20,
         {"Vendor Spotify in name"}},
        {"text that decides nothing",
         "notes",
         "docx",
         "Shopping list: milk, eggs",
         std::nullopt,
         Category::General,
         std::nullopt,
         78,
         {"Document file (.docx)"}},

        // Misleading extensions
        {"a PDF named .txt",
         "notes",
         "txt",
         std::nullopt,
         really("txt", "pdf"),
         Category::General,
         std::nullopt,
         77,
         {"Contents are really a PDF (it is named .txt)", "PDF file (.pdf)"}},
        {"an image without an extension",
         "download",
         "",
         std::nullopt,
         really("", "png"),
         Category::General,
         std::nullopt,
         80,
         {"Contents are really an Image (it has no extension)", "Image file (.png)"}},
        {"the real type decides the name rules",
         "Screenshot 1",
         "pdf",
         std::nullopt,
         really("pdf", "png"),
         Category::Screenshot,
         std::nullopt,
         96,
         {"Contents are really an Image (it is named .pdf)", "Named like a screenshot"}},
        {"a matching type is no note",
         "invoice",
         "pdf",
         std::nullopt,
         [] {
             // Built by hand because the builder for misleading extensions would set the mismatch
             // flag, and this row needs facts without it.
             ContentFacts f;
             f.ext = "pdf";
             // The real type is known and equals the extension. The expected reasons hold just the
             // name keyword, so knowing the type must not by itself add a “Contents are really”
             // note.
             f.real_ext = "pdf";
             return f;
         }(),
         Category::Invoice,
         std::nullopt,
         90,
         {"Name mentions “invoice”"}},

        // Traps
        {"an invoice that mentions a receipt",
         "scan_0042",
         "pdf",
         INVOICE_MENTIONING_RECEIPT,
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         92,
         {"Invoice fields found: invoice number, invoice date, bill to, subtotal", "2 amounts in the document"}},
        {"an invoice named as such that mentions a receipt",
         "Invoice 1042",
         "pdf",
         INVOICE_MENTIONING_RECEIPT,
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         94,
         {"Name mentions “invoice”", "Contents confirm it: invoice number, invoice date, bill to"}},
        {"a name with both money words takes the first set",
         "Receipt for invoice 7",
         "pdf",
         std::nullopt,
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         90,
         {"Name mentions “invoice”"}},
        {"a payslip with bank words",
         "document",
         "pdf",
         PAYSLIP_WITH_BANK,
         std::nullopt,
         Category::Payslip,
         std::nullopt,
         92,
         {"Payslip fields found: salary slip, gross earnings, net pay, basic salary", "4 amounts in the document"}},
        {"a payslip named as such with bank words",
         "Payslip-2024-03",
         "pdf",
         PAYSLIP_WITH_BANK,
         std::nullopt,
         Category::Payslip,
         std::nullopt,
         94,
         {"Name mentions “payslip”", "Contents confirm it: salary slip, gross earnings, net pay"}},
        {"a long report named invoice",
         "invoice",
         "pdf",
         text_of_words("Quarterly report on sales", 1500),
         std::nullopt,
         Category::Report,
         std::nullopt,
         86,
         {"Title says it's a report (“report”)"}},
        {"a short report named invoice keeps its name",
         "invoice",
         "pdf",
         text_of_words("Quarterly report on sales", 300),
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         90,
         {"Name mentions “invoice”"}},
        {"a long text that backs nothing",
         "Tax summary",
         "pdf",
         text_of_words("Notes on sales", 1500),
         std::nullopt,
         Category::TaxDocument,
         std::nullopt,
         62,
         {"Name mentions “tax”", "…but the contents read like a long document, not a tax document"}},
        {"a long contract named quotation keeps its name",
         "Quotation",
         "pdf",
         text_of_words("This Agreement hereinafter witness whereof governing law effective date "
                       "terms and conditions",
                       1500),
         std::nullopt,
         Category::Quotation,
         std::nullopt,
         62,
         {"Name mentions “quotation”", "…but the contents read like a long document, not a quotation"}},
        {"a non-money name ignores the text",
         "NDA",
         "pdf",
         GST_INVOICE,
         std::nullopt,
         Category::Contract,
         std::nullopt,
         90,
         {"Name mentions “nda”"}},
        {"a vendor named after the bill-to label is the buyer",
         "invoice 42",
         "pdf",
         "Tax Invoice Sold by Acme Ltd Bill To Amazon India Grand Total ₹ 500.00",
         std::nullopt,
         Category::Invoice,
         std::nullopt,
         94,
         {"Name mentions “invoice”", "Contents confirm it: tax invoice, bill to, sold by"}},
    };
    for (const Row& row : rows) {
        // A failure in the loop would otherwise point to the same few lines for the whole table;
        // the trace adds the name of the row.
        SCOPED_TRACE(row.name);
        // The view points into the string held by the row, which outlives the call. A row without
        // text stays without a value and does not turn into an empty text.
        const std::optional<std::string_view> text =
            row.text ? std::optional<std::string_view>(*row.text) : std::nullopt;
        const Classification got = classify(row.stem, row.ext, text, row.facts);
        // Comparing names makes a failure readable, and the helper keeps General apart from the
        // labels of the file kinds.
        EXPECT_EQ(category_name(got.category), category_name(row.category));
        // Runs for rows without a vendor as well, so a vendor found where none is expected fails
        // here.
        EXPECT_EQ(got.vendor, row.vendor);
        EXPECT_EQ(got.confidence, row.confidence);
        // Wording, number and order must match. In “Amazon invoice” the keyword comes first and
        // the vendor second; swapping them fails although both are present.
        EXPECT_EQ(got.reasons, row.reasons);
    }
}

// Covers the fields that the table leaves out: kind, real extension, label, whether the text
// decided, and whether the name is generic.
TEST(Classify, OtherFieldsOfTheResult) {
    // Kind, real extension and label.
    const Classification pdf_in_txt = classify("notes", "txt", std::nullopt, really("txt", "pdf"));
    // The kind follows the contents: the file is named .txt, but its facts say PDF.
    EXPECT_EQ(pdf_in_txt.kind, FileKind::Pdf);
    EXPECT_EQ(pdf_in_txt.real_ext, "pdf");
    // A secret ends classification before the real type is noted.
    const Classification key = classify("key", "txt", std::nullopt, [] {
        // Combines a mismatch with a secret marker, so that both rules apply to one file and their
        // order shows in the result.
        ContentFacts f = really("txt", "pdf");
        f.secret_mark = SecretMarker::PrivateKey;
        return f;
    }());
    // The facts do carry “pdf” as the real type, yet the result leaves it out once the private key
    // has decided.
    EXPECT_EQ(key.real_ext, std::nullopt);
    // The kind is still Pdf, so the real type has to be used for the kind even when classification
    // ends early at the secret.
    EXPECT_EQ(key.kind, FileKind::Pdf);
    // The label is finer than the kind: the same .py file is labelled Python here and has the kind
    // Code below.
    EXPECT_EQ(classify("main", "py", std::nullopt, std::nullopt).label, "Python");
    EXPECT_EQ(classify("main", "py", std::nullopt, std::nullopt).kind, FileKind::Code);

    // Whether the text decided.
    EXPECT_TRUE(classify("scan 3", "pdf", RECEIPT_TEXT, std::nullopt).decided_by_text);
    // The invoice text agrees with the name and raises the confidence, but the name had already
    // chosen the category, so the text does not count as deciding.
    EXPECT_FALSE(classify("Invoice", "pdf", GST_INVOICE, std::nullopt).decided_by_text);
    // Here the long text overrules the name: its title makes the file a report although it is
    // called invoice, and that counts as a decision by the text.
    EXPECT_TRUE(classify("invoice", "pdf", text_of_words("Quarterly report", 1500), std::nullopt).decided_by_text);
    // The camera data alone would make this a photo. The receipt fields turn it into a receipt, so
    // the text decided.
    EXPECT_TRUE(classify("IMG_1234", "jpg", RECEIPT_TEXT, image("jpg", camera("Pixel 7"))).decided_by_text);

    // Generic names.
    EXPECT_TRUE(classify("  Scan 3 ", "pdf", std::nullopt, std::nullopt).generic_name);
    // A camera prefix with a counter says nothing about what the picture shows, so it counts as
    // generic just like a numbered scan.
    EXPECT_TRUE(classify("IMG_0042", "jpg", std::nullopt, std::nullopt).generic_name);
    // One telling word is enough: “passport” makes the name specific although it begins with
    // “scan”.
    EXPECT_FALSE(classify("scan of passport", "pdf", std::nullopt, std::nullopt).generic_name);
}

// The sources have an order. The camera's day comes first, then a plain date in the name, then a
// labelled date in the text. Digits that look like a reference number rank below a labelled date
// but above an unlabelled one: INV20240311 yields to “Date: 01/02/2024”, yet gives 11 March 2024
// when the text just says “Thank you 1 February 2024”.
TEST(Classify, Dates) {
    struct Case {
        const char* name;
        std::string stem;
        std::optional<std::string> text;
        std::optional<ContentFacts> facts;
        // No value means that the classifier must find no date, which differs from a row that
        // leaves the question open.
        std::optional<year_month_day> date;
    };
    // In the row about the first 4,000 characters, 3990 filler letters and a space come before the
    // label, so the limit falls after “Invoice D” and the date lies wholly outside it.
    // “01/02/2024” is expected as 1 February, the day read first when both orders are possible.
    const Case cases[] = {
        {"from the name", "Screenshot 2024-03-01 at 10.15.22", std::nullopt, std::nullopt, 2024y / March / 1},
        {"the name before the text", "Invoice 2024-03-15", "Invoice Date 1 February 2024", std::nullopt,
         2024y / March / 15},
        {"from the text", "Invoice", "Invoice Date 1 February 2024", std::nullopt, 2024y / February / 1},
        {"a reference in the name gives way to the labelled date", "INVOICE TW-2024-0311",
         "Invoice Date 1 February 2024", std::nullopt, 2024y / February / 1},
        {"so does one glued to letters", "INV20240311", "Date: 01/02/2024", std::nullopt, 2024y / February / 1},
        {"a reference in the name when the text has no label", "INV20240311", "Thank you 1 February 2024", std::nullopt,
         2024y / March / 11},
        {"a labelled date beats a reference in the text", "scan", "INVOICE TW-2024-0311 Invoice date 1 February 2024",
         std::nullopt, 2024y / February / 1},
        {"only the first 4,000 characters of the text", "Invoice",
         std::string(3990, 'x') + " Invoice Date 1 February 2024", std::nullopt, std::nullopt},
        {"the camera's day first", "IMG_20240315", "Dated 1 February 2024",
         image("jpg", camera("Pixel 7", 2023y / July / 4)), 2023y / July / 4},
        {"a camera without a day leaves the name's", "IMG_20240315", std::nullopt, image("jpg", camera("Pixel 7")),
         2024y / March / 15},
        {"digits of another script are no date", "रसीद २०२४-०३-१५", std::nullopt, std::nullopt, std::nullopt},
        {"a secret has no date", "key 2024-03-15", std::nullopt, marked("txt", SecretMarker::PrivateKey), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is borrowed from the case for the length of the call, and a missing text stays
        // missing.
        const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        // Facts with an image go in as a JPEG, other cases as a PDF. The check for facts comes
        // first because reading `image` from an empty optional is not allowed. The secret row has
        // facts but no image, so it is passed as a PDF.
        const std::string ext = c.facts && c.facts->image ? "jpg" : "pdf";
        // Looks at the date alone, so a change in category or confidence does not disturb this
        // table.
        EXPECT_EQ(classify(c.stem, ext, text, c.facts).date, c.date);
    }
}

// The year of the moment classified at bounds the dates accepted, up to the
// next year's; the classification says so in its record, which stands until
// the year turns. A photo dated by its camera asks no year.
TEST(Classify, TheYearOfItsMomentBoundsTheDatesItAcceptsUntilTheYearTurns) {
    // Describes one place where a date can stand, as functions of the year, so that the same place
    // can be tried with years on both sides of the bound.
    struct Placement {
        const char* name;
        std::function<std::string(int year)> stem;
        // Returns no value where the date is in the name, so no text can supply a date in its
        // place.
        std::function<std::optional<std::string>(int year)> text;
    };
    // The three places are a date in the name, one after a label and one in running text. Trying
    // them separately shows that the bound on the year holds in each, not just in the first one
    // the classifier looks at.
    const Placement placements[] = {
        {"in the name", [](int y) { return fmt::format("Account statement {}-03-15", y); },
         [](int) { return std::nullopt; }},
        {"labelled in the text", [](int) { return std::string("Invoice"); },
         [](int y) { return fmt::format("Kestrel Freight\nInvoice Date: 15 March {}\nAmount due 40.00", y); }},
        {"written in the text", [](int) { return std::string("payslip"); },
         [](int y) { return fmt::format("Pay period ending 15/03/{} net pay 2,100.00", y); }},
    };
    // Years before and after the fixed 2026 of the other tests show that the bound moves with the
    // moment handed in.
    for (const int year : {2025, 2027, 2030}) {
        const int64_t first = *parse_local_day(std::to_string(year) + "-01-01");
        // The first moment of the following year is used twice: one second before it is the latest
        // moment tried, and the moment itself is the expected end of the record.
        const int64_t next = *parse_local_day(std::to_string(year + 1) + "-01-01");
        // The first and the last second of the year are where a slip by one would show; both must
        // give the same answers.
        for (const int64_t now : {first, next - 1}) {
            for (const Placement& placement : placements) {
                // Three years within the bound and two beyond it. At 2025 the dates from 2024 to
                // 2026 must be accepted, and those of 2027 and 2028 refused.
                for (const int dated : {year - 1, year, year + 1, year + 2, year + 3}) {
                    SCOPED_TRACE(::testing::Message() << placement.name << ", dated " << dated << " at " << now);
                    // Kept in a variable because the classifier gets a view into it; a view of a
                    // temporary string would dangle by the time of the call.
                    const std::optional<std::string> text = placement.text(dated);
                    // Made anew for each combination, so the end date checked below comes from
                    // this one classification.
                    Reads reads(now);
                    const Classification got = classify_file(
                        placement.stem(dated), "pdf", text ? std::optional<std::string_view>(*text) : std::nullopt,
                        std::nullopt, reads);
                    // Next year's dates still count. Beyond that the result has no date at all,
                    // rather than one moved back into range.
                    if (dated <= year + 1)
                        EXPECT_EQ(got.date, std::chrono::year{dated} / March / 15);
                    else
                        EXPECT_EQ(got.date, std::nullopt);
                    // Checked for refused dates too, because a refusal also goes out of date: 15
                    // March 2027 is refused throughout 2025 but accepted once 2026 begins.
                    EXPECT_EQ(reads.record().stands_until, next);
                }
            }
        }
    }

    // Built here instead of in the wrapper because the record has to be read after the call.
    Reads reads(JUNE_2026);
    const Classification photo =
        classify_file("IMG_20240315", "jpg", std::nullopt, image("jpg", camera("Pixel 7", 2023y / July / 4)), reads);
    // The name offers 15 March 2024, but the camera's own day wins.
    EXPECT_EQ(photo.date, 2023y / July / 4);
    // The largest value means that the answer has no end. If the classifier asked for the year
    // before it looked at the camera's day, the record would end at the turn of the year and this
    // check would fail.
    EXPECT_EQ(reads.record().stands_until, INT64_MAX);
}

// Bytes that are not valid UTF-8 must neither stop the classifier nor cost it what comes after
// them, in names and in text alike.
TEST(Classify, NamesAndTextsThatAreNotUtf8) {
    // Linux file names are bytes; a stray Latin-1 byte must not hide the
    // rest of the name.
    const Classification latin1 = classify("Rechnung M\xFCller invoice 2024-03-15", "pdf", std::nullopt, std::nullopt);
    // Both the keyword and the date stand after the bad byte, so these two checks fail if reading
    // stops there.
    EXPECT_EQ(latin1.category, Category::Invoice);
    EXPECT_EQ(latin1.date, 2024y / March / 15);

    // The byte 0xFF cannot occur in valid UTF-8. It sits between two receipt fields, with the date
    // after the second. The space that follows ends the hex escape, which would otherwise take in
    // further hex digits.
    const Classification text =
        classify("scan", "pdf", "Payment Receipt \xFF Receipt No 7 Dated 1 February 2024", std::nullopt);
    EXPECT_EQ(text.category, Category::Receipt);
    // The date is the last thing in the text, so it is found only if reading goes on past the bad
    // byte to the end.
    EXPECT_EQ(text.date, 2024y / February / 1);
}

// Real invoices as a user would download them: their text comes from the
// document reader, exactly as in an organizing pass.
TEST(Classify, RealInvoices) {
    const std::filesystem::path folder =
        std::filesystem::path(VANTOLI_TESTDATA) / "documents" / "personal-documents-for-t";
    // Without the shared documents the test is reported as skipped, not failed. The skip also
    // returns from the test, so nothing below touches a missing folder.
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared test documents at " << folder;

    struct Case {
        const char* file;
        // The first reason in full. It names the fields found in that document, so it also shows
        // that extraction kept their wording.
        std::string_view headline;
        year_month_day date;
    };
    // In 03/20/2023 the 20 cannot be a month, so the date has to be read month first, unlike the
    // ambiguous 01/02/2024 of the date table.
    const Case cases[] = {
        // "Invoice Date: 03/20/2023", written month first; the due date after it is not the invoice's.
        {"AzureInterior.pdf", "Invoice fields found: invoice date, subtotal, due date, unit price", 2023y / March / 20},
        {"SammyMaystoneLinesTest.pdf", "Invoice fields found: invoice number, bill to, ship to, subtotal",
         2022y / January / 1},
    };
    // Declared outside the loop, so the two documents draw on one budget instead of each getting
    // its own.
    RecognitionBudget budget;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = folder / c.file;
        // The size is read from the disk; this form of file_size throws when a document is
        // missing, so the test fails instead of going on with a wrong size.
        const ExtractResult extracted = extract_text(path, "pdf", std::filesystem::file_size(path), budget);
        // Has to stop the test, because the text is dereferenced below and must exist by then. The
        // other document is then not checked either.
        ASSERT_TRUE(extracted.is_text());
        const std::string stem = path.stem().string();
        // Reads the facts from the file itself, unlike the tables, which build them by hand.
        const ContentFacts facts = read_content_facts(path, path.filename().string(), "pdf");

        // The view belongs to `extracted`, which therefore has to stay alive through this call and
        // the second one below.
        const Classification got = classify(stem, "pdf", extracted.text()->view(), facts);
        EXPECT_EQ(category_name(got.category), "Invoice");
        EXPECT_EQ(got.kind, FileKind::Pdf);
        // The text alone gives 92, as for the made-up invoice in the table; the file names hold no
        // invoice keyword that could raise it.
        EXPECT_EQ(got.confidence, 92);
        EXPECT_TRUE(got.decided_by_text);
        // Guards the next line: taking the front of an empty list is undefined, so the test has to
        // stop here.
        ASSERT_FALSE(got.reasons.empty());
        EXPECT_EQ(got.reasons.front(), c.headline);
        EXPECT_EQ(got.vendor, std::nullopt);
        // A real PDF named .pdf has no mismatch to report, so the field stays empty even though
        // the facts were read from the contents.
        EXPECT_EQ(got.real_ext, std::nullopt);
        EXPECT_EQ(got.date, c.date);

        // Named as what it is, the text confirms the name.
        const Classification named = classify("Invoice " + stem, "pdf", extracted.text()->view(), facts);
        // Just the name has changed from the call above. The category stays the same, but it now
        // comes from the keyword, and the confidence goes from 92 to 94.
        EXPECT_EQ(named.category, Category::Invoice);
        EXPECT_EQ(named.confidence, 94);
        // Two reasons are expected, the name and its confirmation. It stops the test on any other
        // count because the next line reads the second entry.
        ASSERT_EQ(named.reasons.size(), 2u);
        // The fields after the colon differ between the two documents, so the start of the
        // sentence is compared and the whole of it is printed on failure.
        EXPECT_TRUE(named.reasons[1].starts_with("Contents confirm it: ")) << named.reasons[1];
    }
}

}  // namespace
}  // namespace vantoli
