/*
 * Asks plan_file about files in a temporary home and checks the Plan or the leave reason that
 * comes back. Each case gets a fresh Scene, whose context has default settings and a fixed moment,
 * noon on 10 June 2024; the case then adds rules, habits, learned folders, companies or files
 * before the plan is made. The large table and the project test hand over ready-made
 * classifications, while the later tests run classify_file on document text first. Contexts are
 * fresh per case, but files written by one case of a test stay on disk for the next.
 */
#include "understand/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "core/settings.h"
#include "extract/zip_writer.h"
#include "support/temp_home.h"
#include "understand/classify.h"
#include "understand/leave_code_oracle.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::write_file;
using testing::write_zip;

// This is the whole reason when nothing pointed anywhere. The refusal cases append their cause to
// it after a dash, so rewording it changes their expected texts as well.
constexpr std::string_view NOT_ENOUGH = "Not enough signals to decide where it belongs";

// Everything one case needs besides its file: the pass context to adjust and
// the home folder to put files in.
struct Scene {
    // scene() sets this and context.home to the same directory. A setup function that changed one
    // would have to change the other, as `at` and folder_in_inventory build paths from this one.
    fs::path home;
    PassContext context;

    // Adds the folder to the inventory and creates it on disk, so the two agree. The text must be
    // relative, since a leading slash would replace the home folder in the joined path.
    void folder_in_inventory(std::string_view below_home) {
        fs::path relative(below_home);
        uint32_t depth = 0;
        for (const auto& part : relative) {
            (void)part;
            // Each component adds one, so Documents/Reports has depth 2 and Documents/Work/Reports
            // has depth 3.
            ++depth;
        }
        context.inventory.folders.push_back(
            FolderEntry{home / relative, to_lower(relative.filename().string()), depth, false});
        fs::create_directories(home / relative);
    }
    // Gives the full path as text, as rules, learned folders and hints store it. The join does not
    // tidy the path: `at("Clients/../../x")` keeps its "..", which the case about a climbing rule
    // needs.
    std::string at(std::string_view below_home) const { return (home / below_home).string(); }
    // The disk and the clock for one plan, at the context's moment.
    Reads& reads() {
        // Built anew from context.now on each call, so a setup may still change the moment. A
        // second call replaces the object an earlier reference points to: the tests that classify
        // and then plan give each step a fresh Reads.
        plan_reads = Reads(context.now);
        return plan_reads;
    }
    // Holds moment 0 until reads() replaces it, so take it through reads() and not directly.
    Reads plan_reads{0};
};

// With `leave` set, only the reason is compared. Otherwise new_name, confidence, kind and the
// three flags are compared even when a case does not mention them, so leaving one out means "must
// be absent, zero or false". By contrast qualifier, also_reason and key are checked only when
// given, and leaving them out says nothing about the plan.
struct Expected {
    std::optional<std::string> leave{};  // the leave reason, or else a plan:
    std::string dest{};                  // below the home folder
    std::optional<std::string> new_name{};
    // The default of 0 is compared like any other value, so a case that expects a plan has to
    // state its confidence.
    int confidence = 0;
    std::string headline{};
    ProposalKind kind = ProposalKind::Organize;
    bool always = false;
    bool sensitive = false;
    bool in_use = false;
    std::optional<std::string> qualifier{};
    std::optional<std::string> also_reason{};  // somewhere among the reasons
    std::optional<std::string> key{};          // the preference key
};

// The cases use designated initialisers, which must follow the order of these members; a member
// moved or inserted between others has to keep that order valid for the rows.
struct Case {
    std::string name{};
    std::string file{};  // below the home folder
    Classification classification{};
    // Nine days before the scene's moment, so a file without other times is long past the hour an
    // installer is left in Downloads.
    std::string modified_day = "2024-06-01";
    std::optional<int64_t> arrived_ago{};  // seconds before the pass; else arrived when modified
    std::optional<std::string> text{};
    // Runs before the case's file is written, so a setup can put its own file, such as a real zip,
    // at that path.
    std::function<void(Scene&)> setup{};
    Expected expected{};
};

// The remaining fields keep their defaults, which is harmless because the loop stops looking after
// the reason.
Expected leaving(std::string text) { return Expected{.leave = std::move(text)}; }

class PlannerTest : public testing::TempHome {
protected:
    // Noon is far from either end of the day, so the month or year taken from a time does not slip
    // to its neighbour. The day must parse, as the result is dereferenced unchecked.
    static int64_t local_noon(const std::string& day) { return *parse_local_day(day) + 12 * 3600; }

    // A PDF written to Downloads, as the pass sees it.
    FileFacts downloaded_pdf(const std::string& stem) const {
        FileFacts facts;
        facts.path = home() / "Downloads" / (stem + ".pdf");
        // The bytes are not a real PDF. The tests pass the document's text to plan_file as a
        // separate argument, and the file is there so that the path exists.
        write_file(facts.path, "contents");
        facts.name = stem + ".pdf";
        facts.stem = stem;
        facts.ext = "pdf";
        // Both times are 1 June 2024, nine days before the scene's moment.
        facts.modified = facts.arrived = local_noon("2024-06-01");
        return facts;
    }

    Scene scene() const {
        Scene scene{home(), PassContext{}};
        scene.context.settings = default_settings();
        // The tilde stands for the home folder: the cleanup cases expect Documents/Vantoli
        // Archive/2024-06 below it.
        scene.context.settings.archive_dir = "~/Documents/Vantoli Archive";
        scene.context.home = home();
        scene.context.now = local_noon("2024-06-10");
        return scene;
    }
};

// The headline becomes the classification's first reason. It returns as the plan's first reason
// when nothing stronger takes its place, or after the dash in a low-confidence answer such as "Low
// confidence (40%) — PDF document".
Classification classified(Category category, FileKind kind, uint8_t confidence, std::string headline,
                          std::optional<year_month_day> date = std::nullopt) {
    Classification c;
    c.reasons = {std::move(headline)};
    c.date = date;
    c.kind = kind;
    c.category = category;
    c.confidence = confidence;
    return c;
}

// Takes and returns the classification by value, so calls can be nested:
// generic(with_vendor(classified(...), "Amazon")). The vendor shows up in the new name, in the
// qualifier and, in lower case, in the key invoice|amazon.
Classification with_vendor(Classification c, std::string vendor) {
    c.vendor = std::move(vendor);
    return c;
}

Classification generic(Classification c) {
    c.generic_name = true;
    return c;
}

// The rows run in order in one home folder. Rows that depend on what lies beside their file
// therefore use subfolders of their own, such as Downloads/unpacked and Downloads/climb, and each
// row about the SSH config writes .ssh/config itself instead of relying on the one before.
TEST_F(PlannerTest, PlansEachKindOfFile) {
    // The date gives the year folder 2024, the prefix 2024-03-05 in the new name and the 2024-03
    // in the qualifier "Amazon - 2024-03".
    const auto amazon_invoice = generic(with_vendor(
        classified(Category::Invoice, FileKind::Pdf, 86, "Invoice words in the text", year{2024} / 3 / 5), "Amazon"));
    // At 40 with kind Other this yields no plan by itself, so in the hint cases any plan comes
    // from the hint, and in the refusal cases the reason is left to say why.
    const auto unsure_file = classified(Category::General, FileKind::Other, 40, "Unknown file type (.xyz)");
    const auto report = classified(Category::Report, FileKind::Pdf, 80, "Name contains “report”");
    const auto archive = classified(Category::General, FileKind::Archive, 76, "Archive file (.zip)");

    // The expected confidence is often not the one handed in: a photo at 100 is capped to 99, a
    // WhatsApp image rises from 70 to 88, and an installer at 90 is planned with 85. A change to a
    // planner bonus or cap shows up here as a changed number.
    const std::vector<Case> cases = {
        {.name = "invoice from a known vendor with a generated name",
         .file = "Downloads/scan0001.pdf",
         .classification = amazon_invoice,
         .expected = {.dest = "Documents/Finance/Invoices/2024",
                      .new_name = "2024-03-05_Amazon_Invoice.pdf",
                      .confidence = 86,
                      .headline = "Invoice words in the text",
                      .qualifier = "Amazon - 2024-03",
                      .also_reason = "Name looks auto-generated — suggesting a descriptive one",
                      .key = "invoice|amazon"}},
        {.name = "a second invoice of the vendor gets a vendor folder",
         .file = "Downloads/scan0002.pdf",
         .classification = amazon_invoice,
         .setup =
             [](Scene& s) {
                 // One stored Amazon invoice is enough: with the new file there are two, and the
                 // plan gains an Amazon folder above the year. The list holds the number returned
                 // by stored_paths.add, not the path, and the key has the vendor in lower case.
                 s.context.files_by_category_vendor[{"invoice", "amazon"}] = {
                     s.context.stored_paths.add(s.at("Documents/old-amazon.pdf"))};
             },
         .expected = {.dest = "Documents/Finance/Invoices/Amazon/2024",
                      .new_name = "2024-03-05_Amazon_Invoice.pdf",
                      .confidence = 86,
                      .headline = "Invoice words in the text"}},
        {.name = "a vendor with a non-ASCII capital is found among the stored invoices too",
         .file = "Downloads/scan0003.pdf",
         .classification = generic(with_vendor(
             classified(Category::Invoice, FileKind::Pdf, 86, "Invoice words in the text", year{2024} / 3 / 5), "ÖBB")),
         .setup =
             [](Scene& s) {
                 // The key is made with stored_key instead of being typed in lower case, because Ö
                 // is not ASCII. The planner finds the earlier invoice only if it forms its key
                 // the same way; otherwise the destination would be the plain Invoices/2024.
                 s.context.files_by_category_vendor[{"invoice", stored_key("ÖBB")}] = {
                     s.context.stored_paths.add(s.at("Documents/old-oebb.pdf"))};
             },
         .expected = {.dest = "Documents/Finance/Invoices/ÖBB/2024",
                      .new_name = "2024-03-05_ÖBB_Invoice.pdf",
                      .confidence = 86,
                      .headline = "Invoice words in the text"}},
        {.name = "payslip by year",
         .file = "Downloads/Payslip March 2024.pdf",
         .classification =
             classified(Category::Payslip, FileKind::Pdf, 90, "Name contains “payslip”", year{2024} / 3 / 31),
         .expected = {.dest = "Documents/Finance/Payslips/2024",
                      .confidence = 90,
                      .headline = "Name contains “payslip”",
                      .qualifier = "2024-03-31"}},
        {.name = "screenshot by month",
         .file = "Desktop/Screenshot 2024-03-05 at 10.00.00.png",
         .classification = classified(Category::Screenshot, FileKind::Image, 95, "Screenshot name", year{2024} / 3 / 5),
         .expected = {.dest = "Pictures/Screenshots/2024-03", .confidence = 95, .headline = "Screenshot name"}},
        {.name = "screenshot of an error message",
         .file = "Desktop/Screenshot 2024-03-06 at 09.00.00.png",
         .classification = classified(Category::Screenshot, FileKind::Image, 95, "Screenshot name", year{2024} / 3 / 6),
         .text = "Traceback (most recent call last): Error: npm build failed",
         .expected = {.dest = "Pictures/Screenshots/Development",
                      .confidence = 95,
                      .headline = "Screenshot name",
                      .also_reason = "Text looks like code or an error message"}},
        {.name = "camera photo by year, confidence capped",
         .file = "Downloads/IMG_1234.jpg",
         .classification = classified(Category::Photo, FileKind::Image, 100, "Camera photo", year{2023} / 7 / 14),
         .expected = {.dest = "Pictures/Photos/2023", .confidence = 99, .headline = "Camera photo"}},
        {.name = "WhatsApp image by the month it was written",
         .file = "Downloads/WhatsApp Image 2024-05-01 at 10.00.00.jpeg",
         .classification = classified(Category::General, FileKind::Image, 70, "Image file (.jpeg)"),
         .modified_day = "2024-05-03",
         .expected = {.dest = "Pictures/WhatsApp/2024-05", .confidence = 88, .headline = "A WhatsApp image"}},
        {.name = "installer just downloaded",
         .file = "Downloads/ChromeSetup.exe",
         .classification = classified(Category::General, FileKind::Installer, 90, "Installer (.exe)"),
         .modified_day = "2024-06-10",
         .arrived_ago = 30 * 60,
         .expected = leaving("Just downloaded — an installer stays in Downloads for an hour so you can install it")},
        {.name = "installer downloaded two hours ago",
         .file = "Downloads/ChromeSetup.exe",
         .classification = classified(Category::General, FileKind::Installer, 90, "Installer (.exe)"),
         .modified_day = "2024-06-10",
         .arrived_ago = 2 * 3600,
         .expected = {.dest = "Documents/Software/ChromeSetup",
                      .confidence = 85,
                      .headline = "App download (.exe) for ChromeSetup"}},
        {.name = "installer whose name starts with a noise word",
         .file = "Downloads/setup-foo-1.0.exe",
         .classification = classified(Category::General, FileKind::Installer, 90, "Installer (.exe)"),
         .expected = {.dest = "Documents/Software/Foo", .confidence = 85, .headline = "App download (.exe) for Foo"}},
        {.name = "installer-like zip goes to the app's folder",
         .file = "Downloads/app/Zoom-5.17.5-arm64.zip",
         .classification = archive,
         .expected = {.dest = "Documents/Software/Zoom", .confidence = 85, .headline = "App download (.zip) for Zoom"}},
        {.name = "archive already extracted beside itself",
         .file = "Downloads/unpacked/photos.zip",
         .classification = archive,
         .modified_day = "2024-06-08",
         .setup =
             [](Scene& s) {
                 // A real zip, written here so that the loop finds the path taken and does not
                 // replace it with plain text. It has three entries, but "trip/" is a folder,
                 // hence "All 2 files" in the headline.
                 write_zip(s.home / "Downloads/unpacked/photos.zip",
                           {{"a.jpg", "first picture"}, {"trip/b.jpg", "second"}, {"trip/", ""}});
                 // The extracted folder has " (2)" after the zip's name and is still recognised as
                 // belonging to it. Both files have the contents they have in the zip, which gives
                 // the high confidence of 93.
                 write_file(s.home / "Downloads/unpacked/photos (2)/a.jpg", "first picture");
                 write_file(s.home / "Downloads/unpacked/photos (2)/trip/b.jpg", "second");
             },
         .expected = {.dest = "Documents/Vantoli Archive/2024-06",
                      .confidence = 93,
                      .headline = "All 2 files from the zip are already in “photos (2)”",
                      .kind = ProposalKind::Cleanup,
                      .also_reason = "The extracted folder stays where it is"}},
        {.name = "zip entries that climb out are not looked up outside the extracted folder",
         .file = "Downloads/climb/data.zip",
         .classification = archive,
         .modified_day = "2024-06-08",
         .setup =
             [](Scene& s) {
                 // Two of the three entries lead out of the folder: one by "..", one by a full
                 // path. They count as missing even if such a file exists, so the headline says 1
                 // of 3 and the confidence is 60 instead of 93.
                 write_zip(s.home / "Downloads/climb/data.zip",
                           {{"a.txt", "inside"}, {"../outside.txt", "outside"}, {"/etc/hostname", "host"}});
                 write_file(s.home / "Downloads/climb/data/a.txt", "inside");
                 // Sits exactly where joining "data" and "../outside.txt" would lead, with the
                 // same contents. If the entry were looked up there, the count would be 2 of 3.
                 write_file(s.home / "Downloads/climb/outside.txt", "outside");
             },
         .expected = {.dest = "Documents/Vantoli Archive/2024-06",
                      .confidence = 60,
                      .headline = "1 of 3 files from the zip is in “data” — some are missing, check first",
                      .kind = ProposalKind::Cleanup}},
        {.name = "font",
         .file = "Downloads/Inter-Regular.ttf",
         .classification = classified(Category::General, FileKind::Font, 80, "Font file (.ttf)"),
         .expected = {.dest = "Documents/Fonts", .confidence = 80, .headline = "Font file (.ttf)"}},
        {.name = "zip of fonts",
         .file = "Downloads/fonts/Inter.zip",
         .classification = archive,
         .setup =
             [](Scene& s) {
                 // The text file beside the two fonts does not stop the zip from counting as
                 // fonts, so not all entries have to be font files.
                 write_zip(s.home / "Downloads/fonts/Inter.zip",
                           {{"Inter/Inter-Regular.ttf", "r"}, {"Inter/Inter-Bold.otf", "b"}, {"Inter/OFL.txt", "l"}});
             },
         .expected = {.dest = "Documents/Fonts", .confidence = 86, .headline = "Zip of fonts"}},
        {.name = "SSH key",
         .file = "Downloads/id_ed25519",
         .classification = classified(Category::SshKey, FileKind::Other, 95, "OpenSSH private key"),
         .expected = {.dest = "Documents/Security/SSH Keys",
                      .confidence = 95,
                      .headline = "OpenSSH private key",
                      .sensitive = true}},
        {.name = "SSH key the SSH config points to is held for review",
         .file = "Downloads/work_key",
         .classification = classified(Category::SshKey, FileKind::Other, 95, "OpenSSH private key"),
         .setup =
             [](Scene& s) {
                 // The habit is reported among the reasons but has no effect on the outcome:
                 // `always` stays false and the confidence is 60, because a key in use is asked
                 // about first. The key ends in a bar with nothing after it, as no vendor is
                 // known.
                 s.context.habits.insert("ssh key|");
                 // The tilde has to be expanded to the home folder before the path can match the
                 // file. The next two cases reach their keys through %d and through an environment
                 // variable instead.
                 write_file(s.home / ".ssh/config", "Host work\n  IdentityFile ~/Downloads/work_key\n");
             },
         .expected = {.dest = "Documents/Security/SSH Keys",
                      .confidence = 60,
                      .headline = "Your SSH config points to this key — moving it would break logins, so asking first",
                      .sensitive = true,
                      .in_use = true,
                      .also_reason = "You asked Vantoli to always handle ssh key automatically"}},
        {.name = "the public half of a key the SSH config points to stays with it",
         .file = "Desktop/work_key.pub",
         .classification = classified(Category::SshKey, FileKind::Other, 95, "SSH public key"),
         .setup =
             [](Scene& s) { write_file(s.home / ".ssh/config", "Host work\n  IdentityFile %d/Desktop/work_key\n"); },
         .expected = {.dest = "Documents/Security/SSH Keys",
                      .confidence = 60,
                      .headline = "Your SSH config points to this key — moving it would break logins, so asking first",
                      .sensitive = true,
                      .in_use = true}},
        {.name = "a rule does not move a key the SSH config points to",
         .file = "Downloads/deploy_box",
         .classification = classified(Category::SshKey, FileKind::Other, 97, "Contains a private key"),
         .setup =
             [](Scene& s) {
                 // The keyword is found in the name deploy_box, and the rule's folder stays the
                 // destination. What changes is that the confidence drops to 60 and the SSH
                 // warning comes before the rule among the reasons.
                 s.context.rules.push_back({1, "Deploy keys go to Vault", "deploy", s.at("Vault"), 0});
                 // The variable is put into the context and not into the process environment, so
                 // the planner has to expand ${KEYS} from here.
                 s.context.environment["KEYS"] = s.at("Downloads");
                 // Two substitutions are needed: ${KEYS} gives the Downloads folder and %h gives
                 // the host, box, so the line comes to Downloads/deploy_box.
                 write_file(s.home / ".ssh/config", "Host box\n  IdentityFile ${KEYS}/deploy_%h\n");
             },
         .expected = {.dest = "Vault",
                      .confidence = 60,
                      .headline = "Your SSH config points to this key — moving it would break logins, so asking first",
                      .in_use = true,
                      .also_reason = "Your rule: “Deploy keys go to Vault”"}},
        {.name = "a key used from the Terminal is not placed by a model hint either",
         .file = "Downloads/backup_key",
         .classification = classified(Category::SshKey, FileKind::Other, 97, "Contains a private key"),
         .setup =
             [](Scene& s) {
                 // A key in use is planned with 60, which the default threshold lets through in
                 // the cases above. Raised to 70, it turns the same 60 into a file left in place,
                 // the state in which a model hint might otherwise step in.
                 s.context.settings.review_threshold = 70;
                 // The hint names a folder inside home and is as strong as the one that raises a
                 // plan's confidence further below, so it is the key's use that keeps it from
                 // being followed.
                 s.context.model_hints[s.at("Downloads/backup_key")] = {"Documents/Keys", "SSH key", true};
                 // The path in the command is spelled in a roundabout way: after expanding the
                 // tilde, "/.ssh/.." has to be folded away before it equals Downloads/backup_key.
                 write_file(s.home / ".bash_history", "scp -i ~/.ssh/../Downloads/backup_key a b:\n");
             },
         .expected = leaving("Low confidence (60%) — You've used this from the Terminal at this location — asking "
                             "before moving it")},
        {.name = "file covered by a rule",
         .file = "Downloads/Invoice-ACME-corp-2024.pdf",
         .classification = classified(Category::Invoice, FileKind::Pdf, 88, "Name contains “invoice”"),
         .setup =
             [](Scene& s) {
                 // The keyword "Acme Corp" matches "ACME-corp" in the file name, so neither case
                 // nor the hyphen in place of the space matters.
                 s.context.rules.push_back({1, "Anything related to Acme Corp goes inside my Clients/Acme folder",
                                            "Acme Corp", s.at("Clients/Acme"), 0});
                 // A habit for the same kind of file is present as well. The rule decides: its
                 // text is the headline, and `always` stays false although the habit alone would
                 // set it, as the habit case shows.
                 s.context.habits.insert("invoice|");
             },
         .expected = {.dest = "Clients/Acme",
                      .confidence = 96,
                      .headline = "Your rule: “Anything related to Acme Corp goes inside my Clients/Acme folder”"}},
        {.name = "file already in its rule's folder",
         .file = "Clients/Acme/Invoice-ACME-corp-2024.pdf",
         .classification = classified(Category::Invoice, FileKind::Pdf, 88, "Name contains “invoice”"),
         .setup =
             [](Scene& s) {
                 // The file already lies in the folder the rule names, so the answer is to leave
                 // it and not a plan to move it onto itself.
                 s.context.rules.push_back(
                     {1, "Acme Corp goes into Clients/Acme", "Acme Corp", s.at("Clients/Acme"), 0});
             },
         .expected = leaving("Already in the right place")},
        {.name = "never-move key",
         .file = "Downloads/scan0001.pdf",
         .classification = amazon_invoice,
         .setup = [](Scene& s) { s.context.never_keys.insert("invoice|amazon"); },
         .expected = leaving("You asked Vantoli never to move invoices like this")},
        {.name = "habit",
         .file = "Downloads/Receipt 1042.pdf",
         .classification =
             classified(Category::Receipt, FileKind::Pdf, 60, "Name contains “receipt”", year{2024} / 2 / 10),
         .setup = [](Scene& s) { s.context.habits.insert("receipt|"); },
         .expected = {.dest = "Documents/Finance/Receipts/2024",
                      .confidence = 96,
                      .headline = "You asked Vantoli to always handle receipt automatically",
                      .always = true,
                      .qualifier = "2024-02-10"}},
        {.name = "the folder holding most stored files of the category wins over a shallower one",
         .file = "Downloads/Quarterly report.pdf",
         .classification = report,
         .setup =
             [](Scene& s) {
                 // Both folders are called Reports and lie in Documents. By depth alone the first
                 // would win, 2 against 3, so only the stored files can turn the choice.
                 s.folder_in_inventory("Documents/Reports");
                 s.folder_in_inventory("Documents/Work/Reports");
                 auto& stored = s.context.stored_paths;
                 // Two of the three lie in Documents/Work/Reports, one of them a level down in
                 // 2023. Documents/Reports2 merely begins like Documents/Reports and must not
                 // count for it, so the score is 2 to 0. The reason speaks of 2 reports, and the
                 // confidence rises from 80 to 83.
                 s.context.files_by_category["report"] = {stored.add(s.at("Documents/Work/Reports/q1.pdf")),
                                                          stored.add(s.at("Documents/Reports2/q2.pdf")),
                                                          stored.add(s.at("Documents/Work/Reports/2023/q3.pdf"))};
             },
         .expected = {.dest = "Documents/Work/Reports",
                      .confidence = 83,
                      .headline = "Name contains “report”",
                      .also_reason = "Where your other 2 reports are (“Reports”)"}},
        {.name = "learned destination",
         .file = "Downloads/Quarterly report.pdf",
         .classification = report,
         .setup =
             [](Scene& s) {
                 // The folder was chosen five times for the key report|. That replaces the usual
                 // destination, becomes the headline and lifts the confidence from 80 to 97,
                 // without the folder being in the inventory.
                 s.context.learned["report|"] = {{s.at("Work/Reports"), 5}};
             },
         .expected = {.dest = "Work/Reports", .confidence = 97, .headline = "You filed similar files here 5 times"}},
        {.name = "confirmed destination with approvals",
         .file = "Downloads/Lease agreement.pdf",
         .classification = classified(Category::Contract, FileKind::Pdf, 88, "Name contains “agreement”"),
         .setup =
             [](Scene& s) {
                 // Here the contract's headline stays and the approvals are added as a further
                 // reason, in contrast to the learned report above, where the count of earlier
                 // filings leads.
                 s.context.learned["contract|"] = {{s.at("Documents/Contracts"), 3}};
                 // Approvals are counted per pair of key and destination, so both parts must equal
                 // those of the plan. Together with the learned folder they raise the confidence
                 // from 88 to 96.
                 s.context.approvals[{"contract|", s.at("Documents/Contracts")}] = 3;
             },
         .expected = {.dest = "Documents/Contracts",
                      .confidence = 96,
                      .headline = "Name contains “agreement”",
                      .sensitive = true,
                      .also_reason = "You approved 3 similar moves"}},
        {.name = "client company named in the file name",
         .file = "Downloads/Acme invoice March.pdf",
         .classification = classified(Category::Invoice, FileKind::Pdf, 85, "Name contains “invoice”"),
         .setup =
             [](Scene& s) {
                 // An Invoices folder already exists in the company's folder and is used. The
                 // Korvant invoice in the next test has no such folder, and its plan goes to
                 // Finance instead.
                 s.folder_in_inventory("Clients/Acme/Invoices");
                 s.context.companies.push_back(Company{"Acme", "acme", s.home / "Clients/Acme", {}, true, false});
             },
         .expected = {.dest = "Clients/Acme/Invoices",
                      .confidence = 95,
                      .headline = "About your company “Acme” (in its name)",
                      .qualifier = "Acme"}},
        {.name = "a bank kept under Finance gets no second Finance folder",
         .file = "Downloads/lindqvist-bank-statement.pdf",
         .classification = classified(Category::Statement, FileKind::Pdf, 85, "Name contains “statement”"),
         .setup =
             [](Scene& s) {
                 // The company's own path already contains Finance, so the statement goes straight
                 // into its folder and not into another Finance below it.
                 s.context.companies.push_back(Company{"Lindqvist Bank",
                                                       "lindqvistbank",
                                                       s.home / "Documents/Finance/Banks/Lindqvist Bank",
                                                       {},
                                                       true,
                                                       false});
             },
         .expected = {.dest = "Documents/Finance/Banks/Lindqvist Bank",
                      .confidence = 92,
                      .headline = "About your company “Lindqvist Bank” (in its name)",
                      .qualifier = "Lindqvist Bank"}},
        {.name = "a company under Documents still gets its Documents folder",
         .file = "Downloads/acme-brief.pdf",
         .classification = classified(Category::General, FileKind::Pdf, 70, "A PDF document"),
         .setup =
             [](Scene& s) {
                 // The contrast to the bank above: a Documents folder higher up in the path does
                 // not count as the company's own, so the plan still adds one, giving
                 // Documents/Acme/Documents.
                 s.context.companies.push_back(Company{"Acme", "acme", s.home / "Documents/Acme", {}, true, false});
             },
         .expected = {.dest = "Documents/Acme/Documents",
                      .confidence = 92,
                      .headline = "About your company “Acme” (in its name)",
                      .qualifier = "Acme"}},
        {.name = "sale of the user's own business to a first-time customer",
         .file = "Downloads/INV-1042.pdf",
         .classification = classified(Category::Invoice, FileKind::Pdf, 90, "Invoice words in the text"),
         .text = "Acme Traders Pvt Ltd\nTax Invoice INV-1042\nBill To:\nBolt Ltd\n12 Harbour Road\nTotal 1,200.00",
         .setup =
             [](Scene& s) {
                 // The file's name, INV-1042, names nobody, so the company is found from the text.
                 // The line after "Bill To:" gives the customer, whose "Ltd" is dropped: the
                 // qualifier is "Bolt" and the key ends in "bolt".
                 s.context.companies.push_back(
                     Company{"Acme Traders", "acmetraders", s.home / "Business/Acme Traders", {}, true, false});
                 // The key must equal the company's key above. It is what turns an invoice headed
                 // by that company into a sale: the folder becomes Finance/Sales and the key
                 // starts with "sales invoice". As no earlier document to Bolt is known, no folder
                 // is made for the customer yet.
                 s.context.own_businesses =
                     std::make_shared<const OwnBusinesses>(OwnBusinesses{.keys = {"acmetraders"}});
             },
         .expected = {.dest = "Business/Acme Traders/Finance/Sales",
                      .confidence = 84,
                      .headline = "About your company “Acme Traders” (found in its contents)",
                      .qualifier = "Bolt",
                      .also_reason = "First document to Bolt — a folder once there's another",
                      .key = "sales invoice|bolt"}},
        {.name = "a descriptive name stays one safe file name of bounded length",
         .file = "Downloads/scan0003.pdf",
         .classification =
             generic(with_vendor(classified(Category::Invoice, FileKind::Pdf, 86, "Invoice words", year{2024} / 3 / 5),
                                 "Acme/Co\x01" + std::string(300, 'x'))),
         .expected = {.dest = "Documents/Finance/Invoices/2024",
                      .new_name = "2024-03-05_Acme-Co-" + std::string(217, 'x') + ".pdf",
                      .confidence = 86,
                      .headline = "Invoice words"}},
        {.name = "model hint for a file the planner left unsure",
         .file = "Downloads/ticket.xyz",
         .classification = unsure_file,
         .setup =
             [](Scene& s) {
                 // Hints are looked up by the file's full path. This one turns a file that would
                 // be left alone into a plan with confidence 60, enough to pass the default
                 // threshold.
                 s.context.model_hints[s.at("Downloads/ticket.xyz")] = {"Documents/Travel", "boarding pass", false};
             },
         .expected = {.dest = "Documents/Travel",
                      .confidence = 60,
                      .headline = "On-device AI: this looks like a boarding pass",
                      .also_reason = "Decided on this computer — nothing was uploaded"}},
        {.name = "model hint agreeing with a plan just below automatic",
         .file = "Downloads/Itinerary.pdf",
         .classification =
             classified(Category::Travel, FileKind::Pdf, 70, "Name contains “itinerary”", year{2024} / 4 / 1),
         .setup =
             [](Scene& s) {
                 // The hint names the same folder the plan had already chosen, so the destination
                 // stays, the confidence goes from 70 to 80 and the agreement becomes the
                 // headline.
                 s.context.model_hints[s.at("Downloads/Itinerary.pdf")] = {"Documents/Travel/2024", "itinerary", true};
             },
         .expected = {.dest = "Documents/Travel/2024",
                      .confidence = 80,
                      .headline = "On-device AI agrees: a itinerary belongs here",
                      .qualifier = "2024-04-01"}},
        {.name = "low confidence",
         .file = "Downloads/notes.pdf",
         .classification = classified(Category::General, FileKind::Pdf, 40, "PDF document"),
         .expected = leaving("Low confidence (40%) — PDF document")},
        {.name = "nothing to go on",
         .file = "Downloads/blob.xyz",
         .classification = unsure_file,
         .expected = leaving(std::string(NOT_ENOUGH))},
        {.name = "already in the right place",
         .file = "Documents/PDFs/manual-copy.pdf",
         .classification = classified(Category::General, FileKind::Pdf, 80, "PDF document"),
         .expected = leaving("Already in the right place")},
        {.name = "rule pointing outside the home folder is refused, and no hint replaces it",
         .file = "Downloads/acme-invoice.pdf",
         .classification = classified(Category::Invoice, FileKind::Pdf, 88, "Name contains “invoice”"),
         .setup =
             [](Scene& s) {
                 // The folder is a full path outside home. The rule is refused and the reason
                 // quotes its text, so the user can tell which rule was not followed.
                 s.context.rules.push_back({1, "Acme goes to /etc/acme", "acme", "/etc/acme", 0});
                 // A usable hint for the same file is there as well. It must not fill the gap:
                 // when a rule was meant to decide and could not, the file stays where it is.
                 s.context.model_hints[s.at("Downloads/acme-invoice.pdf")] = {"Documents/Acme", "invoice", true};
             },
         .expected = leaving(std::string(NOT_ENOUGH) +
                             " — your rule “Acme goes to /etc/acme” points outside your home folder, so it was not "
                             "followed")},
        {.name = "rule climbing out of the home folder is refused",
         .file = "Downloads/acme-quote.pdf",
         .classification = classified(Category::Quotation, FileKind::Pdf, 88, "Name contains “quote”"),
         .setup =
             [](Scene& s) {
                 // The text begins with the home folder, so comparing beginnings would accept it.
                 // Followed component by component, the first ".." undoes Clients and the second
                 // leaves home.
                 s.context.rules.push_back({1, "Acme up", "acme", s.at("Clients/../../x"), 0});
             },
         .expected = leaving(std::string(NOT_ENOUGH) +
                             " — your rule “Acme up” points outside your home folder, so it was not followed")},
        {.name = "rule naming a folder of another system is refused",
         .file = "Downloads/acme-order.pdf",
         .classification = classified(Category::Invoice, FileKind::Pdf, 88, "Name contains “invoice”"),
         .setup =
             [](Scene& s) {
                 // On a POSIX system this text is one ordinary relative name, with no slash in it,
                 // and could be mistaken for a folder below home. The expected answer is the same
                 // refusal as for /etc/acme.
                 s.context.rules.push_back({1, "Acme goes to D:\\Work", "acme", "D:\\Work", 0});
             },
         .expected = leaving(std::string(NOT_ENOUGH) +
                             " — your rule “Acme goes to D:\\Work” points outside your home folder, so it was not "
                             "followed")},
        {.name = "learned destination outside the home folder is refused",
         .file = "Downloads/Annual report.pdf",
         .classification = report,
         .setup =
             [](Scene& s) {
                 // Five filings would give a confidence of 97 inside home, as with Work/Reports
                 // above. Outside home the count does not help, and the reason names the folder.
                 s.context.learned["report|"] = {{"/srv/reports", 5}};
             },
         .expected = leaving(std::string(NOT_ENOUGH) +
                             " — the folder learned for similar files (“/srv/reports”) is outside your home folder, "
                             "so it was not used")},
        {.name = "model hint climbing out of the home folder is refused",
         .file = "Downloads/thing.xyz",
         .classification = unsure_file,
         .setup =
             [](Scene& s) {
                 // The first ".." returns from Documents to home and the next two climb above it.
                 // The reason quotes the folder as the hint gave it, not in a resolved form.
                 s.context.model_hints[s.at("Downloads/thing.xyz")] = {"Documents/../../../etc", "config", true};
             },
         .expected = leaving(std::string(NOT_ENOUGH) +
                             " — the on-device AI suggested “Documents/../../../etc”, which is outside your home "
                             "folder")},
        {.name = "model hint with a full path is refused",
         .file = "Downloads/other.xyz",
         .classification = unsure_file,
         .setup =
             [](Scene& s) {
                 // Joining a full path to home with the path operator would throw home away and
                 // leave /etc, so this has to be caught apart from the "..".
                 s.context.model_hints[s.at("Downloads/other.xyz")] = {"/etc", "config", true};
             },
         .expected = leaving(std::string(NOT_ENOUGH) +
                             " — the on-device AI suggested “/etc”, which is outside your home folder")},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each row keeps one row's rules, habits and hints from reaching the
        // next; only the files on disk carry over.
        Scene s = scene();
        if (c.setup) c.setup(s);
        const fs::path path = home() / c.file;
        FileFacts facts;
        facts.path = path;
        facts.name = path.filename().string();
        // Only the last suffix is cut off, so Zoom-5.17.5-arm64.zip keeps its version and platform
        // in the stem, and the planner itself has to reduce that to Zoom.
        facts.stem = path.stem().string();
        // extension() includes the dot, which substr(1) removes. The check is needed because
        // substr(1) throws on an empty string, as it would for a file such as id_ed25519.
        facts.ext = to_lower(path.has_extension() ? path.extension().string().substr(1) : "");
        facts.modified = local_noon(c.modified_day);
        // For the installer at 30 * 60 this gives 11:30 on the day of the pass, within the hour;
        // at 2 * 3600 it gives 10:00, outside it.
        facts.arrived = c.arrived_ago ? s.context.now - *c.arrived_ago : facts.modified;
        // Leaves alone what a setup wrote, such as the zips, and what an earlier row left at the
        // same path.
        if (!fs::exists(path)) write_file(path, "contents");

        const PlanOutcome outcome = plan_file(facts, c.classification, c.text, s.context, s.reads());
        const Expected& e = c.expected;
        if (e.leave) {
            const LeaveReason* reason = leave_reason_of(outcome);
            // The message is built only when the check fails. The outcome then holds a plan, so
            // its destination can be read; the check on the plan further down does the reverse.
            ASSERT_NE(reason, nullptr) << "planned into " << plan_of(outcome)->dest;
            EXPECT_EQ(reason->text, *e.leave);
            // The code is compared with one worked out from the words, so a reason whose text and
            // code do not belong together fails even when the text is as expected.
            EXPECT_EQ(reason->code, testing::leave_code_from_words(reason->text));
            continue;
        }
        const Plan* plan = plan_of(outcome);
        ASSERT_NE(plan, nullptr) << leave_reason_of(outcome)->text;
        EXPECT_EQ(plan->dest, home() / e.dest);
        // Compared in every plan, so an unwanted rename fails too. The case with the long vendor
        // shows the length limit: "2024-03-05_Acme-Co-" has 19 characters, then come 217 times "x"
        // and the 4 of ".pdf", 240 in all. The word Invoice no longer fits, and the slash and the
        // control character have become hyphens.
        EXPECT_EQ(plan->new_name, e.new_name);
        EXPECT_EQ(static_cast<int>(plan->confidence), e.confidence);
        // Stops this test before front() is called on an empty list, which would be undefined
        // behaviour.
        ASSERT_FALSE(plan->reasons.empty());
        EXPECT_EQ(plan->reasons.front(), e.headline);
        EXPECT_EQ(plan->kind, e.kind);
        EXPECT_EQ(plan->always, e.always);
        EXPECT_EQ(plan->sensitive, e.sensitive);
        EXPECT_EQ(plan->in_use, e.in_use);
        if (e.qualifier) {
            EXPECT_EQ(plan->qualifier, e.qualifier);
        }
        if (e.key) {
            EXPECT_EQ(plan->preference_key, *e.key);
        }
        if (e.also_reason) {
            // The position is left open: only the first reason is fixed by the headline, and the
            // others may change order without failing a case.
            EXPECT_NE(std::find(plan->reasons.begin(), plan->reasons.end(), *e.also_reason), plan->reasons.end());
        }
    }
}

// A project's name among the payments of a statement or payslip tells where
// money went, not whom the document is about; a company the user keeps, the
// file's name, or another kind of document still decides. Texts are stored
// as the readers hand them over: one line.
TEST_F(PlannerTest, AProjectNamedAmongAStatementsPaymentsDoesNotRouteIt) {
    struct Row {
        std::string name;
        Category category;
        std::string stem;
        std::string text;
        std::string dest;  // relative to home; empty: not the project's nor the bank's
    };
    // The first row is headed by a bank that is not among the companies set up below, so neither
    // company's folder is right for it. The third row differs in that its bank is one of them, and
    // the same payment to Korvant then leads to the bank's folder.
    const std::vector<Row> rows = {
        {"statement with a card payment to the project", Category::Statement, "document",
         "Lindqvist Bank Account statement Statement period 01.12.2026 - 31.12.2026 Date Description Amount "
         "02.12.2026 Card payment Korvant -12.50 05.12.2026 Salary +2,450.00",
         ""},
        {"payslip with a project allowance", Category::Payslip, "document",
         "Payslip December 2026 Employee Alex Doe Basic pay 3,100.00 Project allowance Korvant 1 200,00", ""},
        {"the bank the user keeps still counts", Category::Statement, "document",
         "Nordhavn Bank Account statement 02.12.2026 Card payment Korvant -12.50",
         "Documents/Finance/Banks/Nordhavn Bank"},
        {"the project in the file's name", Category::Statement, "korvant statement december",
         "Account statement 02.12.2026 Card payment -12.50", "Work/Korvant/Finance"},
        {"an invoice for the project", Category::Invoice, "document",
         "Tax Invoice Invoice No. 17 Website work for Korvant 450.00 Total 450.00", "Work/Korvant/Finance"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s = scene();
        s.folder_in_inventory("Work/Korvant");
        // Korvant and Nordhavn Bank are entered alike except for the fifth value, false here and
        // true for the bank. The rows expect a mention in a statement's text to route the file for
        // the bank but not for Korvant.
        s.context.companies.push_back(Company{"Korvant", "korvant", s.home / "Work/Korvant", {}, false, false});
        s.context.companies.push_back(Company{
            "Nordhavn Bank", "nordhavnbank", s.home / "Documents/Finance/Banks/Nordhavn Bank", {}, true, false});
        const FileFacts facts = downloaded_pdf(row.stem);

        // The category comes from the row with a fixed 90, so the classifier has no part in this
        // test and a failure points to the planner.
        const PlanOutcome outcome = plan_file(facts, classified(row.category, FileKind::Pdf, 90, "Words in the text"),
                                              row.text, s.context, s.reads());
        const Plan* plan = plan_of(outcome);
        ASSERT_NE(plan, nullptr) << leave_reason_of(outcome)->text;
        // An empty destination leaves open where the file goes, and requires only that it is
        // neither in the project's folder nor among the banks.
        if (row.dest.empty()) {
            EXPECT_FALSE(is_inside(home() / "Work/Korvant", plan->dest)) << plan->dest;
            EXPECT_FALSE(is_inside(home() / "Documents/Finance/Banks", plan->dest)) << plan->dest;
        } else {
            EXPECT_EQ(plan->dest, home() / row.dest);
        }
    }
}

// Statements and payslips, classified as a pass does, against companies the
// watcher adopted and the rule "Anything from Brightwell goes in
// Documents/Finance/Utilities": the document is from whoever heads it; a
// payee among its lines is neither its company, nor its sender, nor what a
// rule's keyword finds. Texts are stored as one line.
TEST_F(PlannerTest, AStatementOrPayslipIsFromWhoHeadsItNotFromWhomItPaid) {
    struct Row {
        std::string name;
        std::string stem;
        std::string text;
        Category category;
        std::string dest;                  // relative to home; empty: none of the folders below
        std::optional<std::string> party;  // the company filed under, also in a new name
    };
    // Shared by three rows and starting with a blank because it is appended to their headings.
    // Each payee could mislead in its own way: Dalmoro is a kept company, Brightwell is the rule's
    // keyword, and Amazon could be taken for the sender.
    const std::string payments =
        " Opening balance 1,200.00 Date Description Amount 15 Oct Dalmoro Telecom Ltd −39.90 18 Oct Brightwell "
        "Energy −54.10 21 Oct Card payment Amazon −12.00 Closing balance 1,094.00";
    // The same names occur in both roles. Dalmoro and Brightwell among the payments must not
    // count, but Dalmoro heading its own statement leads to its folder, and Brightwell heading a
    // bill or standing in the file's name triggers the rule.
    const std::vector<Row> rows = {
        {"the bank's statement", "document", "Lindqvist Bank Account statement for October 2026" + payments,
         Category::Statement, "Documents/Finance/Banks/Lindqvist Bank", "Lindqvist Bank"},
        {"a bank nobody keeps", "document", "Nordhavn Sparkasse Account statement for October 2026" + payments,
         Category::Statement, "", std::nullopt},
        {"a payslip with a phone allowance", "document",
         "Korvant Software Ltd Payslip December 2026 Employee Alex Doe Basic pay 3,100.00 Phone allowance Dalmoro "
         "Telecom Ltd 25.00 Brightwell Energy 10.00 Net pay 2,450.00",
         Category::Payslip, "", std::nullopt},
        {"the keyword in the statement's name", "brightwell statement october",
         "Nordhavn Sparkasse Account statement for October 2026" + payments, Category::Statement,
         "Documents/Finance/Utilities", std::nullopt},
        {"the telephone company's own statement", "document",
         "Dalmoro Telecom Ltd Account statement for October 2026 Opening balance 0.00 15 Oct Monthly plan 39.90 "
         "Closing balance 39.90",
         Category::Statement, "Documents/Dalmoro/Finance", "Dalmoro"},
        {"Brightwell's own bill", "document",
         "Brightwell Energy Ltd Tax invoice Invoice number 4411 Invoice date 01.10.2026 Total amount 54.10 Due date "
         "15.10.2026",
         Category::Invoice, "Documents/Finance/Utilities", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s = scene();
        s.context.companies = {
            Company{"Lindqvist Bank",
                    "lindqvistbank",
                    s.home / "Documents/Finance/Banks/Lindqvist Bank",
                    {},
                    true,
                    false,
                    true},
            Company{"Dalmoro", "dalmoro", s.home / "Documents/Dalmoro", {}, true, false, true},
        };
        s.context.rules.push_back({1, "Anything from Brightwell goes in Documents/Finance/Utilities", "Brightwell",
                                   s.at("Documents/Finance/Utilities"), 0});
        const FileFacts facts = downloaded_pdf(row.stem);

        const Classification c = classify_file(row.stem, "pdf", row.text, std::nullopt, s.reads());
        // Stops the test here when the category is wrong, since the expected folders below hold
        // only for a file recognised as what the row says.
        ASSERT_EQ(c.category, row.category);
        EXPECT_NE(c.vendor, "Amazon");
        // Plans with the classification just made, and not one written by hand, so the sender the
        // classifier found takes part in the result.
        const PlanOutcome outcome = plan_file(facts, c, row.text, s.context, s.reads());
        const Plan* plan = plan_of(outcome);
        // Being left in place is acceptable only for rows without a destination: a file that stays
        // in Downloads is in none of the wrong folders either.
        if (!plan) {
            EXPECT_TRUE(row.dest.empty());
            continue;
        }
        // Filing by the rule names no company: the two Brightwell rows land in Utilities and still
        // expect no party.
        EXPECT_EQ(plan->party, row.party);
        if (row.dest.empty()) {
            for (const char* other : {"Documents/Dalmoro", "Documents/Finance/Utilities", "Documents/Finance/Banks"})
                EXPECT_FALSE(is_inside(home() / other, plan->dest)) << plan->dest;
        } else {
            // Only the containing folder is fixed here, so a year folder or another subfolder
            // below it passes as well.
            EXPECT_TRUE(is_inside(home() / row.dest, plan->dest)) << plan->dest;
        }
        // A payee could still slip into a suggested name after the folder was chosen correctly, so
        // the name is checked on its own when no company is expected.
        if (plan->new_name && !row.party) EXPECT_EQ(plan->new_name->find("Dalmoro"), std::string::npos);
    }
}

// Bills of every kind that carry none of an invoice's fields, from providers
// named nowhere else: each says when to pay or when it renews, and is filed
// where bills go (the user's own bills folder when there is one), never with
// the PDFs by its extension.
TEST_F(PlannerTest, ABillIsFiledWithTheBillsNotByItsExtension) {
    // Six providers, nine bills and two folder layouts make 108 combinations. Two of the names
    // contain a month or a weekday and one an ampersand, so the dates in the bills have to be told
    // apart from the heading.
    constexpr std::string_view PROVIDERS[] = {"Skylark Fibre", "Ostermoor Mutual",   "Brightwater Leisure Club",
                                              "Lantern & Oak", "March Networks Ltd", "Sunday Fitness"};
    // {p} stands for the provider.
    constexpr std::string_view BILLS[] = {
        "{p}\nYour broadband bill\nAccount number 88120\nBill date 3 March 2026\nTotal to pay £32.00\n"
        "Payment due by 17 March 2026",
        "{p}\nCar insurance renewal\nPolicy number CI-2026-0311\nYour renewal date is 1 April 2026\n"
        "Annual premium £420.00",
        "{p}\nMembership\nMember 55102\nYour membership renews on 1 May 2026\nMonthly fee £29.99",
        "{p}\nElectricity\nMeter reading 12 February 2026\nPlease pay by 20/03/2026\nAmount £84.10",
        "{p}\nPostpaid mobile\nDue date: 12 April 2026\nThis month £25.00",
        "{p}\nHome insurance\nPolicy expiry date 14/05/2026\nPremium £210.00",
        "{p}\nSubscription\nNext renewal 3 May 2026\n£9.99 a month",
        "{p}\nWater supply\nCustomer reference 2026-0412-88\nDue 02.12.2026\nBalance £45.00",
        "{p}\nBroadband\n| Date due | 30.04.2026 |\n| Total | £32.00 |",
    };
    for (const bool own_folder : {false, true})
        for (std::string_view provider : PROVIDERS)
            for (std::string_view bill : BILLS) {
                std::string text(bill);
                // The placeholder has three characters and occurs once in each bill. Without it,
                // find would return npos and replace would throw, so a new bill has to contain it.
                text.replace(text.find("{p}"), 3, provider);
                SCOPED_TRACE(text);
                Scene s = scene();
                // A folder named Bills, found through the inventory, takes the place of the
                // standard Documents/Finance/Invoices, though the category is called Invoice.
                if (own_folder) s.folder_in_inventory("Documents/Money/Bills");
                const FileFacts facts = downloaded_pdf("document");

                // The stem "document" gives no clue, so the category has to come from the text.
                // The extension alone would make this a general PDF.
                const Classification c = classify_file("document", "pdf", text, std::nullopt, s.reads());
                EXPECT_EQ(c.category, Category::Invoice);
                const PlanOutcome outcome = plan_file(facts, c, text, s.context, s.reads());
                const Plan* plan = plan_of(outcome);
                ASSERT_NE(plan, nullptr);
                const fs::path bills = home() / (own_folder ? "Documents/Money/Bills" : "Documents/Finance/Invoices");
                // Checks containment, not equality, because a year folder may follow below the
                // bills folder.
                EXPECT_TRUE(is_inside(bills, plan->dest)) << plan->dest;
                // The first reason has to say that the text was read as a bill; a right category
                // reached in some other way would not satisfy this.
                EXPECT_TRUE(c.reasons.front().starts_with("Reads like a")) << c.reasons.front();
            }
}

// A letter that names a date for something else stays a general PDF.
TEST_F(PlannerTest, ADocumentWithoutADueOrRenewalDateIsNoBill) {
    // Several texts use the very words of a bill, such as "Due:", "Date due", "expiry" and "valid
    // till", each with a date. The homework and the library slip show that a due date alone is not
    // enough.
    for (const std::string_view text :
         {"Hollin Works Ltd\nDear customer, thank you for your order of 3 March 2026.",
          "Passport\nDate of expiry 12 Jan 2030", "Warranty card\nWarranty valid till 10-10-2027",
          "Assignment 3: the water cycle\nDue: 12/03/2026\nHand it in at the school office.",
          "Fenwick Library\nThe Hobbit\nDate due 14/03/2026"}) {
        SCOPED_TRACE(text);
        // Made directly, without a Scene, because classifying needs no context or home folder. The
        // moment lies in 2026, among the dates in the texts: some are past and some still to come.
        Reads reads(local_noon("2026-06-10"));
        // Only Invoice is ruled out; which other category a text gets is left open.
        EXPECT_NE(classify_file("document", "pdf", text, std::nullopt, reads).category, Category::Invoice);
    }
}

}  // namespace
}  // namespace vantoli
