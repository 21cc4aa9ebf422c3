// The outcome record: one generated home, run through the program's real full
// pass in each mode and through the flows that act on what it left (a
// correction and the next pass, a key corrected into ~/.ssh and a new key
// after it, one group approved, a company added and
// gathered, an institution adopted and gathered, a sentence rule, Organize a
// folder (one whose name ends in a blank among them), Ask, undo, the demo,
// and a correction, a request and a rule aimed at the demo's sandbox before
// its reset). Every outcome is written as one line:
// each file's plan (category, destination and name, confidence, first
// reason), each move, each file left waiting, the companies and institutions,
// what was learned, and the dated documents with their amounts. The lines,
// sorted, must be those of outcome_record.txt beside this file; the failure
// lists only the lines that differ.
//
// A change that changes an outcome writes the record again in the same
// commit, and its message names every changed line and why it is right:
//
//     VANTOLI_OUTCOME_RECORD_WRITE=1 build/tests/vantoli_tests --gtest_filter='OutcomeRecord.*'
//
// writes the new record into the source tree instead of failing.
//
// Everything in the home is fixed: the contents, the names and the files'
// last-write times. The clock itself is not handed in, so the only outcomes
// that follow today's date (the archive's month folder) are written as
// "{this month}".
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/institution_sources.h"
#include "app/program_commands.h"
#include "app/recording_shell.h"
#include "base/json.h"
#include "base/time.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "demo/sample_writers.h"
#include "extract/extract_fixtures.h"
#include "extract/worker.h"
#include "fsops/trash.h"
#include "platform/user_dirs.h"
#include "support/app_state_home.h"
#include "support/program_home.h"
#include "support/temp_home.h"
#include "understand/facts_image_bytes.h"
#include "watcher/background_pass.h"
#include "watcher/follow_ups.h"
#include "watcher/institutions.h"

// A namespace of its own: the file shares a unity-build unit with others.
namespace vantoli::outcome_record {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

[[maybe_unused]] const int WORKERS_FOR_THE_RECORD = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

constexpr const char* WRITE_VARIABLE = "VANTOLI_OUTCOME_RECORD_WRITE";

fs::path record_file() { return fs::path(VANTOLI_TEST_FIXTURES).parent_path() / "app" / "outcome_record.txt"; }

// ---------------------------------------------------------------------------
// The generated home

using testing::at_day;
using testing::HomeFile;
using testing::write_home;

constexpr std::string_view MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
std::string long_date(int year, unsigned month, unsigned day) {
    return fmt::format("{} {} {}", day, MONTHS[month - 1], year);
}
std::string numeric_date(int year, unsigned month, unsigned day) {
    return fmt::format("{:02}/{:02}/{}", day, month, year);
}

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A one-page text PDF, one line of the page per entry.
std::string pdf(const std::vector<std::string>& lines) {
    return testing::text_pdf(1, static_cast<int>(lines.size()), [&](int, int line) { return lines[line - 1]; });
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

struct Sender {
    const char* name;
    const char* code;
    const char* address;
    const char* item;
};

constexpr Sender INVOICE_SENDERS[] = {
    {"Quillfeather Books Ltd", "QB", "12 Harbour Row, Kestrel Bay KB1 4PT", "Books and stationery"},
    {"Norrland Cloud Services AB", "NCS", "Vallgatan 9, 411 16 Tornby", "Cloud hosting, monthly plan"},
    {"Tamsin Web Hosting Ltd", "TWH", "Unit 4, Dockside Park, Penmor PM2 7XY", "Domain and hosting renewal"},
    {"Copperleaf Print Studio", "CPS", "88 Mill Lane, Ashby Fold AF3 9QA", "Business cards, 500 pieces"},
};
constexpr Sender BANKS[] = {
    {"Harborview Bank", "HB", "1 Quay Street, Kestrel Bay KB1 1AA", ""},
    {"Saltmarsh Building Society", "SBS", "40 Market Square, Penmor PM1 3RT", ""},
};
constexpr Sender BILLERS[] = {
    {"Brightwater Energy", "BWE", "PO Box 220, Penmor PM9 1ZZ", "Electricity bill"},
    {"Fennick Water", "FW", "Reservoir House, Ashby Fold AF1 2WW", "Water bill"},
    {"Skylark Mobile", "SKM", "5 Signal Way, Kestrel Bay KB3 6SM", "Mobile phone bill"},
};
constexpr Sender SHOPS[] = {
    {"Lantern Coffee Roasters", "LCR", "3 Bridge Street, Kestrel Bay", "Flat white and pastry"},
    {"Pebblestone Hardware", "PBH", "19 Forge Lane, Penmor", "Wall plugs and drill bits"},
    {"Marigold Pharmacy", "MGP", "2 Green Parade, Ashby Fold", "Allergy tablets"},
};
constexpr const char* EMPLOYER = "Corbel Engineering GmbH";
constexpr const char* SCHOOL = "Elmbrook Primary School";
constexpr const char* CLINIC = "Riverside Dental Clinic";
constexpr const char* CLIENT = "Wrenfield Architects";
constexpr const char* FOLDER_CLIENT = "Halden Studio";
constexpr const char* PERSON = "Mara Lindgren";

class HomeWriter {
public:
    void add(std::string rel, std::string bytes, int64_t modified) {
        m_files.push_back({std::move(rel), std::move(bytes), modified});
    }
    void add(std::string rel, const Bytes& bytes, int64_t modified) { add(std::move(rel), as_text(bytes), modified); }
    std::vector<HomeFile> take() { return std::move(m_files); }
    // The bytes of a file added before, for its exact copies.
    const std::string& bytes_of(std::string_view rel) const {
        for (const HomeFile& file : m_files)
            if (file.rel == rel) return file.bytes;
        ADD_FAILURE() << "no generated file " << rel;
        static const std::string none;
        return none;
    }

private:
    std::vector<HomeFile> m_files;
};

void add_invoices(HomeWriter& home, std::mt19937& pick) {
    constexpr const char* NAMES[] = {
        "invoice_{num}.pdf", "{code}-invoice-{num}.pdf", "download ({k}).pdf", "scan{k:04}.pdf",
        "INV{num}.pdf",      "document-{k}.pdf",         "Invoice {num}.pdf",  "{code}_{year}_{month:02}.pdf"};
    int k = 3;
    for (size_t s = 0; s < std::size(INVOICE_SENDERS); ++s) {
        const Sender& sender = INVOICE_SENDERS[s];
        for (int i = 0; i < 8; ++i, ++k) {
            const int year = 2024 + i / 4;
            const unsigned month = 1 + (i * 3 + static_cast<unsigned>(s)) % 12;
            const unsigned day = 3 + (i * 5 + static_cast<unsigned>(s) * 7) % 25;
            const std::string num = fmt::format("{}-{}", sender.code, 1040 + i + 10 * static_cast<int>(s));
            const int euros = 20 + static_cast<int>(pick() % 400);
            const std::string name = fmt::format(fmt::runtime(NAMES[(i + s) % std::size(NAMES)]), fmt::arg("num", num),
                                                 fmt::arg("code", sender.code), fmt::arg("k", k),
                                                 fmt::arg("year", year), fmt::arg("month", month));
            home.add("Downloads/" + name,
                     pdf({sender.name, sender.address, "INVOICE", "Invoice No: " + num,
                          "Invoice Date: " + long_date(year, month, day), fmt::format("Bill to: {}", PERSON),
                          "7 Alder Close, Kestrel Bay KB2 5AL", fmt::format("{}    {}.00", sender.item, euros),
                          fmt::format("VAT 20%    {}.{:02}", euros / 5, euros % 5 * 20),
                          fmt::format("Total due: EUR {}.{:02}", euros + euros / 5, euros % 5 * 20),
                          "Payment due within 30 days. Thank you for your business."}),
                     at_day(year, month, day) + 3'600 * static_cast<int>(s));
        }
    }
}

void add_statements(HomeWriter& home) {
    for (size_t b = 0; b < std::size(BANKS); ++b)
        for (int i = 0; i < 6; ++i) {
            const int year = 2024 + i / 3;
            const unsigned month = 2 + static_cast<unsigned>(i % 3) * 4 + static_cast<unsigned>(b);
            const std::string name = i % 2 == 0 ? fmt::format("Statement_{}_{:02}.pdf", year, month)
                                                : fmt::format("{}-estatement-{}{:02}.pdf", BANKS[b].code, year, month);
            home.add("Downloads/" + name,
                     pdf({BANKS[b].name, BANKS[b].address, "Account statement",
                          fmt::format("Account holder: {}", PERSON), "Account number: 4402 1187 53",
                          fmt::format("Statement period: 1 {} {} to 28 {} {}", MONTHS[month - 1], year,
                                      MONTHS[month - 1], year),
                          "Opening balance 1,240.00", "Card payment Lantern Coffee Roasters -4.20",
                          "Direct debit Brightwater Energy -93.40", "Closing balance 1,142.40"}),
                     at_day(year, month, 28));
        }
    // Statements whose reader finds no sender.
    const struct {
        const char* name;
        int year;
        unsigned month;
    } plain[] = {{"estatement_0425.pdf", 2025, 4},
                 {"acct-summary-2024-06.pdf", 2024, 6},
                 {"stmt-2025-08.pdf", 2025, 8},
                 {"e-statement.pdf", 2024, 10}};
    for (const auto& [name, year, month] : plain) {
        home.add(std::string("Downloads/") + name,
                 pdf({"Account statement", fmt::format("Statement period: {} {}", MONTHS[month - 1], year),
                      "Opening balance 310.00", "Transfer received 1,000.00", "Closing balance 1,310.00"}),
                 at_day(year, month, 30));
    }
}

void add_payslips(HomeWriter& home) {
    for (int i = 0; i < 8; ++i) {
        const int year = 2024 + i / 4;
        const unsigned month = 3 + static_cast<unsigned>(i % 4) * 3;
        const std::string name = i % 3 == 0   ? fmt::format("payslip_{}_{:02}.pdf", year, month)
                                 : i % 3 == 1 ? fmt::format("Salary slip {} {}.pdf", MONTHS[month - 1], year)
                                              : fmt::format("pay-advice-{:02}{}.pdf", month, year % 100);
        home.add("Downloads/" + name,
                 pdf({EMPLOYER, "Industriestrasse 12, 8000 Zellburg", "Payslip", fmt::format("Employee: {}", PERSON),
                      "Employee No: 4471", fmt::format("Pay period: {} {}", MONTHS[month - 1], year),
                      "Gross pay 4,250.00", "Income tax 812.40", "Social security 325.00", "Net pay 3,112.60"}),
                 at_day(year, month, 26));
    }
    // Payslips whose reader finds no employer.
    for (int i = 0; i < 4; ++i) {
        const int year = 2024 + i % 2;
        const unsigned month = 5 + static_cast<unsigned>(i);
        home.add(fmt::format("Downloads/wage-statement-{}.pdf", i + 1),
                 pdf({"Payslip", fmt::format("Pay period: {} {}", MONTHS[month - 1], year), "Gross pay 2,100.00",
                      "Tax 310.00", "Net pay 1,790.00"}),
                 at_day(year, month, 27));
    }
}

void add_bills(HomeWriter& home) {
    for (size_t b = 0; b < std::size(BILLERS); ++b)
        for (int i = 0; i < 4; ++i) {
            const int year = 2025;
            const unsigned month = 2 + static_cast<unsigned>(i) * 2 + static_cast<unsigned>(b);
            const int cents = 4'120 + static_cast<int>(b) * 2'711 + i * 389;
            const std::string name = i % 2 == 0 ? fmt::format("{}-bill-{}.pdf", BILLERS[b].code, MONTHS[month - 1])
                                                : fmt::format("bill_{}_{:02}.pdf", year, month);
            home.add((i == 3 ? "Desktop/" : "Downloads/") + name,
                     pdf({BILLERS[b].name, BILLERS[b].address, BILLERS[b].item,
                          fmt::format("Account number: {}-55{}{}", BILLERS[b].code, b, i),
                          "Bill date: " + numeric_date(year, month, 2), "Due date: " + numeric_date(year, month, 20),
                          fmt::format("Amount due: EUR {}.{:02}", cents / 100, cents % 100),
                          "Pay by direct debit or bank transfer."}),
                     at_day(year, month, 2));
        }
}

void add_receipts(HomeWriter& home) {
    for (size_t s = 0; s < std::size(SHOPS); ++s)
        for (int i = 0; i < 4; ++i) {
            const int year = 2024 + i % 2;
            const unsigned month = 1 + static_cast<unsigned>(i * 3 + s) % 12;
            const int number = 5'500 + static_cast<int>(s) * 100 + i;
            const int cents = 450 + static_cast<int>(s) * 1'290 + i * 75;
            const std::string name = i % 2 == 0 ? fmt::format("receipt_{}.pdf", number)
                                                : fmt::format("{}-receipt-{}-{:02}.pdf", SHOPS[s].code, year, month);
            home.add("Downloads/" + name,
                     pdf({SHOPS[s].name, SHOPS[s].address, "Receipt", fmt::format("Receipt No: R-{}", number),
                          "Date: " + long_date(year, month, 11), SHOPS[s].item,
                          fmt::format("Total paid: EUR {}.{:02}", cents / 100, cents % 100), "Paid by card ****4417",
                          "Thank you for your purchase"}),
                     at_day(year, month, 11, 16));
        }
}

void add_letters(HomeWriter& home) {
    constexpr const char* SCHOOL_TOPICS[] = {"Class trip to the Maritime Museum on 14 May",
                                             "Parents evening appointments",
                                             "Term dates for the coming year",
                                             "School photographs next week",
                                             "Swimming lessons begin after half term",
                                             "Harvest festival collection"};
    for (int i = 0; i < 6; ++i) {
        const unsigned month = 1 + static_cast<unsigned>(i) * 2;
        const std::vector<std::string> lines = {SCHOOL,
                                                "21 Chapel Street, Kestrel Bay KB2 8LE",
                                                long_date(2025, month, 6),
                                                "Dear Parent or Carer,",
                                                SCHOOL_TOPICS[i],
                                                "Please return the slip to the school office by Friday.",
                                                "Yours sincerely,",
                                                "Head Teacher"};
        if (i % 2 == 0)
            home.add(fmt::format("Downloads/school-letter-{}.pdf", i + 1), pdf(lines), at_day(2025, month, 6));
        else
            home.add(fmt::format("Downloads/letter_home_{}.txt", i + 1), joined_lines(lines), at_day(2025, month, 6));
    }
    constexpr const char* CLINIC_TOPICS[] = {
        "Your appointment on 12 March at 10:30 is confirmed.", "Your treatment plan and estimate are enclosed.",
        "Reminder: your six-monthly check-up is due.", "Your hygienist appointment has moved to 4 June.",
        "Thank you for your payment for your recent treatment."};
    for (int i = 0; i < 5; ++i) {
        const unsigned month = 2 + static_cast<unsigned>(i) * 2;
        const std::vector<std::string> lines = {CLINIC,
                                                "3 Weir Road, Kestrel Bay KB1 2DD",
                                                long_date(2025, month, 9),
                                                fmt::format("Dear {},", PERSON),
                                                CLINIC_TOPICS[i],
                                                "Kind regards,",
                                                "Reception"};
        home.add(fmt::format("Downloads/{}.pdf",
                             i % 2 == 0 ? fmt::format("dental-{}", i + 1) : fmt::format("appointment_{}", i + 1)),
                 pdf(lines), at_day(2025, month, 9));
    }
}

// Letterheads whose name stands over two lines (a firm's legal form or kind
// of business, an institution's word on the second), a payslip whose
// employer is named only in a footer sentence, and statements laid out as a
// table whose period's column comes before the statement's date.
void add_stacked_letterheads_and_tables(HomeWriter& home) {
    struct Stacked {
        const char* first;
        const char* second;
        const char* address;
        const char* item;
        int files;
    };
    constexpr Stacked FIRMS[] = {
        {"Kestrel Telecom", "Services Ltd", "5 Signal Way, Kestrel Bay KB3 6SM", "Broadband bill", 2},
        {"Orrinford", "Logistics Limited", "Unit 9, Quay Road, Penmor PM4 2LG", "Storage and delivery", 1},
    };
    for (size_t f = 0; f < std::size(FIRMS); ++f)
        for (int i = 0; i < FIRMS[f].files; ++i) {
            const unsigned month = 4 + static_cast<unsigned>(i * 3 + f);
            home.add(fmt::format("Downloads/scan-{}{}.pdf", 31 + f, i + 1),
                     pdf({FIRMS[f].first, FIRMS[f].second, FIRMS[f].address, FIRMS[f].item,
                          fmt::format("Account number: KO-{}{}", 77 + f, i),
                          "Bill date: " + numeric_date(2025, month, 4), "Due date: " + numeric_date(2025, month, 21),
                          fmt::format("Amount due: EUR {}.50", 38 + 11 * static_cast<int>(f) + i),
                          "Pay by direct debit or bank transfer."}),
                     at_day(2025, month, 4));
        }
    constexpr Stacked INSTITUTIONS[] = {
        {"Ashford Primary", "School", "8 Mill Street, Ashby Fold AF3 1PS", "Sports day is on Friday afternoon.", 2},
        {"Alderley Eye", "Clinic", "17 Harbour Row, Penmor PM1 6EC", "Your eye test is due this month.", 2},
        {"Dunmore Medical", "Practice", "2 Station Road, Penmor PM2 8DM", "Your repeat prescription is ready.", 2},
    };
    for (size_t n = 0; n < std::size(INSTITUTIONS); ++n)
        for (int i = 0; i < INSTITUTIONS[n].files; ++i) {
            const unsigned month = 2 + static_cast<unsigned>(i * 4 + n);
            home.add(
                fmt::format("Downloads/letter-{}{}.pdf", 41 + n, i + 1),
                pdf({INSTITUTIONS[n].first, INSTITUTIONS[n].second, INSTITUTIONS[n].address, long_date(2025, month, 12),
                     fmt::format("Dear {},", PERSON), INSTITUTIONS[n].item, "Yours sincerely,", "Reception"}),
                at_day(2025, month, 12));
        }
    home.add("Downloads/payslip-june-2025-b.pdf",
             pdf({"Payslip", "Pay period 01/06/2025 - 30/06/2025", "Pay date 30/06/2025",
                  fmt::format("Employee: {}", PERSON), "Gross pay 2,300.00", "Income tax 402.10", "Net pay 1,897.90",
                  "Harrowgate Foods Ltd is registered in England, company no. 0441187."}),
             at_day(2025, 6, 30));
    const std::pair<const char*, const char*> table_rows[] = {
        {"Statement period | Statement date", "01/12/2024 - 31/12/2024 | 02/01/2025"},
        {"Statement period    Statement date", "1 Dec 2024 to 31 Dec 2024    3 Jan 2025"},
    };
    for (size_t t = 0; t < std::size(table_rows); ++t)
        home.add(fmt::format("Downloads/statement-{}.pdf", 51 + t),
                 pdf({"Account statement", fmt::format("Account holder: {}", PERSON), table_rows[t].first,
                      table_rows[t].second, "Opening balance 820.00", "Card payment Marigold Pharmacy -12.40",
                      "Closing balance 807.60"}),
                 at_day(2025, 1, 2 + static_cast<unsigned>(t)));
}

// Letterheads with a line above the sender's one-word name: a marking, a
// unit of the sender, its contact, an event. The line is no part of the name.
void add_headed_letterheads(HomeWriter& home) {
    struct Headed {
        const char* head;
        const char* name;
        const char* address;
        const char* item;
        int files;
    };
    constexpr Headed FIRMS[] = {
        {"Credit Control", "Tarrowby Ltd", "2 Forge Yard, Penmor PM5 3TB", "Water and sewerage bill", 1},
        {"Harriet Coyle", "Quenmoor Limited", "11 Dock Street, Kestrel Bay KB4 9QM", "Pest control service", 1},
        {"Strictly Private", "Pellcross Ltd", "6 Tannery Row, Ashby Fold AF1 4PC", "Annual boiler service", 1},
    };
    for (size_t f = 0; f < std::size(FIRMS); ++f)
        for (int i = 0; i < FIRMS[f].files; ++i) {
            const unsigned month = 3 + static_cast<unsigned>(i * 4 + f);
            home.add(fmt::format("Downloads/headed-{}{}.pdf", 61 + f, i + 1),
                     pdf({FIRMS[f].head, FIRMS[f].name, FIRMS[f].address, FIRMS[f].item,
                          fmt::format("Account number: HQ-{}{}", 58 + f, i),
                          "Bill date: " + numeric_date(2025, month, 7), "Due date: " + numeric_date(2025, month, 24),
                          fmt::format("Amount due: EUR {}.80", 27 + 13 * static_cast<int>(f) + i),
                          "Pay by direct debit or bank transfer."}),
                     at_day(2025, month, 7));
        }
    constexpr Headed INSTITUTIONS[] = {
        {"Private & Confidential", "Fallowmere School", "4 Chapel Lane, Ashby Fold AF2 7FS",
         "The autumn term's reports are enclosed.", 2},
        {"Open Evening", "Tolvenna Academy", "9 College Road, Penmor PM6 1TA", "Join us on Thursday at 6pm.", 1},
    };
    for (size_t n = 0; n < std::size(INSTITUTIONS); ++n)
        for (int i = 0; i < INSTITUTIONS[n].files; ++i) {
            const unsigned month = 1 + static_cast<unsigned>(i * 3 + n);
            home.add(
                fmt::format("Downloads/headed-letter-{}{}.pdf", 71 + n, i + 1),
                pdf({INSTITUTIONS[n].head, INSTITUTIONS[n].name, INSTITUTIONS[n].address, long_date(2025, month, 15),
                     fmt::format("Dear {},", PERSON), INSTITUTIONS[n].item, "Yours sincerely,", "The Office"}),
                at_day(2025, month, 15));
        }
}

void add_keys_and_software(HomeWriter& home) {
    const int64_t when = at_day(2025, 3, 4);
    const std::string private_key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
        "-----END OPENSSH PRIVATE KEY-----\n";
    home.add("Downloads/deploy_ed25519", private_key, when);
    home.add("Downloads/deploy_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDeploy mara@workbench\n", when);
    home.add("Downloads/id_rsa_backup", private_key + "\n", when + 60);
    home.add("Downloads/id_rsa_backup.pub", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC mara@oldlaptop\n", when + 60);
    home.add(".ssh/config",
             "Host build-box\n    HostName 10.20.0.5\n    User mara\n    IdentityFile ~/Downloads/deploy_ed25519\n",
             when);

    const std::string deb = std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
    const std::string elf = std::string(
                                "\x7F"
                                "ELF\x02\x01\x01",
                                7) +
                            std::string(9, '\0') + "AI\x02 appimage";
    home.add("Downloads/vantage-editor_2.4.1_amd64.deb", deb + "editor", at_day(2025, 5, 2));
    home.add("Downloads/printer-driver_1.0_all.deb", deb + "driver", at_day(2024, 11, 19));
    home.add("Downloads/Inkpot-3.1.0-x86_64.AppImage", elf + " inkpot", at_day(2025, 6, 14));
    home.add("Downloads/Tessellate-1.2.AppImage", elf + " tessellate", at_day(2025, 1, 8));

    home.add("Downloads/project-assets.zip",
             zip_entries({{"logo.svg", "<svg/>"}, {"brand.pdf", "brand book"}, {"fonts/Inter.ttf", "font"}}),
             at_day(2025, 4, 1));
    home.add("Downloads/project-assets/logo.svg", "<svg/>", at_day(2025, 4, 1));
    home.add("Downloads/project-assets/brand.pdf", "brand book", at_day(2025, 4, 1));
    home.add("Downloads/project-assets/fonts/Inter.ttf", "font", at_day(2025, 4, 1));
    home.add("Downloads/photos-export.zip", zip_entries({{"IMG_0001.jpg", "a"}, {"IMG_0002.jpg", "b"}}),
             at_day(2025, 2, 17));
    home.add("Downloads/fonts-collection.zip", zip_entries({{"Alder-Regular.otf", "otf"}, {"OFL.txt", "licence"}}),
             at_day(2024, 12, 2));
    const std::string gzip = std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    home.add("Downloads/backup-2024-11.tar.gz", gzip + "backup of november", at_day(2024, 11, 30));
    home.add("Downloads/report-data.tar.gz", gzip + "report data", at_day(2025, 7, 7));

    const int64_t project = at_day(2025, 5, 20);
    home.add("Downloads/weather-widget/package.json",
             "{\n  \"name\": \"weather-widget\",\n  \"version\": \"0.3.0\",\n  \"scripts\": {\"start\": \"node "
             "src/index.js\"}\n}\n",
             project);
    home.add("Downloads/weather-widget/src/index.js", "import { forecast } from './forecast.js';\nforecast();\n",
             project);
    home.add("Downloads/weather-widget/src/forecast.js", "export function forecast() { return 'rain'; }\n", project);
    home.add("Downloads/weather-widget/README.md", "# Weather widget\nA small forecast widget.\n", project);
    home.add("Downloads/weather-widget/.gitignore", "node_modules\n", project);
}

void add_pictures(HomeWriter& home) {
    constexpr const char* MAKES[][2] = {
        {"Canon", "Canon EOS R6"}, {"Apple", "iPhone 15 Pro"}, {"Nikon", "Nikon Z5"}, {"Leica", "Leica Q2"}};
    for (int i = 0; i < 30; ++i) {
        const int year = 2024 + i % 2;
        const unsigned month = 1 + static_cast<unsigned>(i * 5) % 12;
        const unsigned day = 1 + static_cast<unsigned>(i * 7) % 27;
        const std::string taken =
            fmt::format("{}:{:02}:{:02} {:02}:{:02}:{:02}", year, month, day, 8 + i % 10, (i * 13) % 60, (i * 29) % 60);
        const std::string name =
            i % 4 == 0   ? fmt::format("IMG_{}.jpg", 2'041 + i)
            : i % 4 == 1 ? fmt::format("DSC_{:04}.JPG", 101 + i)
            : i % 4 == 2 ? fmt::format("PXL_{}{:02}{:02}_{:02}{:02}00.jpg", year, month, day, 8 + i % 10, (i * 13) % 60)
                         : fmt::format("holiday-{}.jpg", i);
        home.add("Downloads/" + name, exif_photo_jpeg(MAKES[i % 4][0], MAKES[i % 4][1], taken),
                 at_day(year, month, day, 20));
    }
    // Pictures without a camera's fields.
    home.add("Downloads/wallpaper.jpg", testing::jpeg(2560, 1440), at_day(2024, 8, 8));
    home.add("Downloads/family.jpg", testing::jpeg(1200, 900), at_day(2025, 3, 3));
    home.add("Desktop/sunset.jpg", testing::jpeg(1600, 1067), at_day(2025, 6, 21));

    for (int i = 0; i < 16; ++i) {
        const int year = 2025;
        const unsigned month = 1 + static_cast<unsigned>(i) % 7;
        const unsigned day = 2 + static_cast<unsigned>(i * 3) % 26;
        const std::string name =
            i % 3 == 0   ? fmt::format("Screenshot from {}-{:02}-{:02} 10-{:02}-12.png", year, month, day, i)
            : i % 3 == 1 ? fmt::format("Screenshot_{}{:02}{:02}_09{:02}00.png", year, month, day, i)
                         : fmt::format("Screenshot {}-{:02}-{:02} at 14.{:02}.33.png", year, month, day, i);
        const Rgb background{static_cast<uint8_t>(240 + i % 10), 246, 250};
        home.add((i % 5 == 4 ? "Desktop/" : "Downloads/") + name,
                 mock_screenshot_png(320 + 8 * static_cast<uint32_t>(i), 200 + 2 * static_cast<uint32_t>(i), background,
                                     ScreenshotMarks::Add),
                 at_day(year, month, day, 11));
    }
    // Screenshots known by their marks or their words only.
    home.add("Downloads/image (3).png", mock_screenshot_png(1740, 720, {246, 246, 250}, ScreenshotMarks::Add),
             at_day(2025, 4, 9));
    home.add("Downloads/image (7).png",
             add_screenshot_marks(text_image_png("UNCAUGHT TYPEERROR: X IS UNDEFINED\nAT MAIN.JS LINE 12")),
             at_day(2025, 4, 10));
    home.add("Downloads/error-dialog.png", text_image_png("ERROR 500\nSERVER UNAVAILABLE\nTRY AGAIN LATER"),
             at_day(2025, 4, 11));
}

void add_other_documents(HomeWriter& home) {
    const auto doc = [&](std::string rel, std::vector<std::string> lines, int64_t when) {
        home.add(std::move(rel), pdf(lines), when);
    };
    doc("Downloads/tenancy-agreement-signed.pdf",
        {"Tenancy Agreement", fmt::format("This Agreement is made between Alder Lettings Ltd and {}", PERSON),
         "The tenancy begins on 1 September 2024 for a term of twelve months.", "Signed by both parties"},
        at_day(2024, 8, 20));
    doc("Downloads/CV_2025.pdf",
        {"Curriculum vitae", PERSON, "Work experience", "Senior designer, Corbel Engineering GmbH", "Education",
         "Skills"},
        at_day(2025, 1, 14));
    doc("Downloads/boarding-pass-NX4471.pdf",
        {"Boarding pass", "Flight NX 4471 Kestrel Bay to Tornby", "Gate 12 Seat 14C",
         "Departure 06:40 on 18 July 2025"},
        at_day(2025, 7, 17));
    doc("Downloads/tax-return-2024.pdf",
        {"Tax return 2024", "Self assessment", "Tax year 6 April 2024 to 5 April 2025", "Total income 51,000.00",
         "Tax due 8,412.00"},
        at_day(2025, 1, 30));
    doc("Downloads/Inkpot-user-manual.pdf",
        {"Inkpot User manual", "Table of contents", "1 Installation", "2 Getting started", "3 Troubleshooting"},
        at_day(2025, 6, 14));
    doc("Downloads/quote-Q-2207.pdf",
        {"Copperleaf Print Studio", "Quotation", "Quote No: Q-2207", "Valid until 30 June 2025", "Total EUR 410.00"},
        at_day(2025, 5, 30));
    doc("Downloads/passport-scan.pdf",
        {"Passport", "Surname: LINDGREN", "Given names: MARA", "Nationality: Tornish", "Date of expiry: 14 03 2031"},
        at_day(2024, 10, 2));
    doc("Downloads/blood-test-results.pdf",
        {"Laboratory report", fmt::format("Patient: {}", PERSON), "Haemoglobin 13.8 g/dL", "Cholesterol 4.9 mmol/L",
         "Reference ranges apply"},
        at_day(2025, 2, 25));
    doc("Downloads/offer-letter.pdf",
        {EMPLOYER, "Offer of employment", "Dear Mara,", "We are pleased to offer you the position of Senior designer.",
         "Your salary will be 51,000 per year."},
        at_day(2023, 12, 1));
    doc("Downloads/course-certificate.pdf",
        {"Certificate of completion", "This certifies that Mara Lindgren completed", "Typography for the Web",
         "Tornby Design Academy"},
        at_day(2025, 3, 31));

    home.add("Downloads/analysis.ipynb",
             "{\"cells\": [], \"metadata\": {\"kernelspec\": {\"name\": \"python3\"}}, \"nbformat\": 4, "
             "\"nbformat_minor\": 5}\n",
             at_day(2025, 2, 2));
    home.add("Downloads/install.log", "2025-03-01 10:00:01 INFO starting\n2025-03-01 10:00:02 ERROR failed\n",
             at_day(2025, 3, 1));
    home.add("Downloads/resize_photos.py", "import sys\n\nfor name in sys.argv[1:]:\n    print(name)\n",
             at_day(2025, 3, 12));
    home.add("Downloads/transactions-export.csv", "date,description,amount\n2025-01-02,Coffee,-4.20\n",
             at_day(2025, 1, 5));
    home.add("Downloads/clip-2025-05-02.mp4",
             std::string("\0\0\0\x18"
                         "ftypmp42\0\0\0\0mp42isom",
                         24) +
                 "clip",
             at_day(2025, 5, 2));
    home.add("Downloads/voice-memo.mp3", std::string("ID3\x04\0\0\0\0\0\0", 10) + "memo", at_day(2025, 4, 4));
    home.add("Downloads/the-lighthouse.epub",
             zip_entries({{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", "<container/>"}}),
             at_day(2024, 12, 24));
    home.add("Downloads/Alder-Regular.ttf", std::string("\0\1\0\0\0\x0A\0\x80", 8) + "font", at_day(2024, 12, 2));
    home.add("Downloads/poster.psd", "8BPS\0\1 poster layers", at_day(2025, 5, 5));
    home.add("Downloads/api-credentials.env", "API_KEY=sk_live_4f9a0c\nAPI_SECRET=77ab01\n", at_day(2025, 2, 8));
    home.add("Downloads/server.crt", "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n",
             at_day(2025, 2, 8));
    home.add("Downloads/backup.sql", "-- MySQL dump 10.13\nCREATE TABLE `orders` (id int);\n", at_day(2025, 6, 6));
    home.add("Downloads/notes.txt", "shopping list: bread, milk, lentils\n", at_day(2025, 7, 1));
    home.add("Downloads/mystery.bin", std::string("\x13\x37\x00\xFE\x01", 5), at_day(2025, 7, 2));
    // Documents that hide what they are: a receipt named as a picture, an
    // invoice with no extension, and a folder of tax papers.
    home.add("Downloads/scan.jpg",
             pdf({"Marigold Pharmacy", "Receipt", "Receipt No: R-5810", "Date: 4 March 2025", "Total paid: EUR 9.80"}),
             at_day(2025, 3, 4));
    home.add("Downloads/document",
             pdf({"Tamsin Web Hosting Ltd", "INVOICE", "Invoice No: TWH-1099", "Invoice Date: 9 July 2025",
                  "Total due: EUR 58.80"}),
             at_day(2025, 7, 9));
    for (const auto& [name, title] : {std::pair{"p60-2024.pdf", "End of year certificate 2024"},
                                      std::pair{"tax-summary.pdf", "Tax calculation summary 2024"},
                                      std::pair{"donations.pdf", "Charitable donations 2024"}})
        home.add(std::string("Desktop/Tax papers/") + name, pdf({title, PERSON, "Tax year 2024 to 2025"}),
                 at_day(2025, 5, 31));
    home.add("Downloads/movie.mp4.crdownload", "partial download", at_day(2025, 7, 3));
}

// The client to be added by name, and a client known only by its folder.
void add_client_files(HomeWriter& home) {
    home.add("Downloads/Proposal - office fitout.pdf",
             pdf({"Proposal", fmt::format("Prepared for {} Ltd", CLIENT), "Office fitout, phase one",
                  "Fee proposal and timeline"}),
             at_day(2025, 4, 22));
    home.add(
        "Downloads/services-agreement.pdf",
        pdf({"Services Agreement", fmt::format("This Agreement is made between {} Ltd and {} Design", CLIENT, PERSON),
             "Scope: interior visualisation", "Signed"}),
        at_day(2025, 5, 2));
    home.add("Downloads/wrenfield-site-visit.txt",
             fmt::format("Site visit with {}\nMeasured the ground floor, photos taken.\n", CLIENT), at_day(2025, 5, 9));
    home.add(
        "Downloads/INV-MLD-0007.pdf",
        pdf({fmt::format("{} Design", PERSON), "INVOICE", "Invoice No: MLD-0007", "Invoice Date: 30 May 2025",
             fmt::format("Bill to: {} Ltd", CLIENT), "Interior visualisation    1,800.00", "Total due: EUR 1,800.00"}),
        at_day(2025, 5, 30));
    home.add("Downloads/brief-notes.txt",
             fmt::format("{}\nBrand refresh brief, second round of comments.\n", FOLDER_CLIENT), at_day(2025, 6, 3));
    home.add("Downloads/halden-moodboard.pdf", pdf({FOLDER_CLIENT, "Moodboard", "Colours and type"}),
             at_day(2025, 6, 4));
    home.add("Documents/Clients/Halden Studio/brief.pdf", pdf({FOLDER_CLIENT, "Brand refresh brief"}),
             at_day(2025, 3, 1));
}

// What the user had filed before, and a folder to organize on request.
void add_filed_and_loose(HomeWriter& home, const HomeWriter& so_far) {
    const Sender& books = INVOICE_SENDERS[0];
    home.add("Documents/Finance/Invoices/2023/quillfeather-2023-11.pdf",
             pdf({books.name, books.address, "INVOICE", "Invoice No: QB-0988", "Invoice Date: 14 November 2023",
                  "Total due: EUR 61.00"}),
             at_day(2023, 11, 14));
    home.add("Pictures/2024/beach.jpg", exif_photo_jpeg("Canon", "Canon EOS R6", "2024:07:14 12:00:00"),
             at_day(2024, 7, 14));

    const std::string old = "Documents/Old stuff/";
    for (int i = 0; i < 3; ++i)
        home.add(old + fmt::format("ravenmoor-{}.pdf", i + 1),
                 pdf({"Ravenmoor Supplies", "INVOICE", fmt::format("Invoice No: RS-{}", 300 + i),
                      "Invoice Date: " + long_date(2023, 4 + static_cast<unsigned>(i), 12), "Total due: EUR 75.00"}),
                 at_day(2023, 4 + static_cast<unsigned>(i), 12));
    home.add(old + "Screenshot from 2023-10-01 12-00-00.png",
             mock_screenshot_png(320, 200, {250, 250, 250}, ScreenshotMarks::Add), at_day(2023, 10, 1));
    home.add(old + "Screenshot from 2023-10-02 12-00-00.png",
             mock_screenshot_png(336, 200, {250, 250, 250}, ScreenshotMarks::Add), at_day(2023, 10, 2));
    home.add(old + "IMG_0900.jpg", exif_photo_jpeg("Apple", "iPhone 12", "2023:06:01 09:00:00"), at_day(2023, 6, 1));
    home.add(old + "IMG_0901.jpg", exif_photo_jpeg("Apple", "iPhone 12", "2023:06:02 09:00:00"), at_day(2023, 6, 2));
    home.add(old + "payslip_2023_06.pdf",
             pdf({EMPLOYER, "Payslip", "Pay period: June 2023", "Gross pay 4,000.00", "Net pay 2,950.00"}),
             at_day(2023, 6, 26));
    home.add(old + "todo.txt", "call the plumber\n", at_day(2023, 9, 9));
    home.add(old + "old-tool_0.9_amd64.deb", "!<arch>\nold tool", at_day(2023, 2, 2));
    home.add(
        old + "receipt_4100.pdf",
        pdf({"Pebblestone Hardware", "Receipt", "Receipt No: R-4100", "Date: 2 February 2023", "Total paid: EUR 8.40"}),
        at_day(2023, 2, 2));

    // Desktop leftovers and exact copies.
    home.add("Desktop/todo.txt", "renew the car insurance\n", at_day(2025, 6, 30));
    home.add("Desktop/Statement_2024_02 copy.pdf", so_far.bytes_of("Downloads/Statement_2024_02.pdf"),
             at_day(2024, 3, 1));
    const char* copied[][2] = {
        {"Downloads/invoice_QB-1040.pdf", "Downloads/invoice_QB-1040 (1).pdf"},
        {"Downloads/Invoice QB-1046.pdf", "Downloads/Invoice QB-1046 (2).pdf"},
        {"Downloads/INVNCS-1053.pdf", "Downloads/INVNCS-1053 (1).pdf"},
        {"Downloads/IMG_2041.jpg", "Downloads/IMG_2041 (1).jpg"},
        {"Downloads/holiday-3.jpg", "Downloads/holiday-3 copy.jpg"},
        {"Downloads/payslip_2024_03.pdf", "Downloads/payslip_2024_03 (1).pdf"},
        {"Downloads/receipt_5500.pdf", "Desktop/receipt_5500.pdf"},
        {"Downloads/Screenshot from 2025-01-02 10-00-12.png", "Downloads/Screenshot from 2025-01-02 10-00-12 (1).png"},
    };
    for (const auto& [original, copy] : copied) home.add(copy, so_far.bytes_of(original), at_day(2025, 7, 8));
    home.add("Downloads/quillfeather-2023-11 (1).pdf",
             home.bytes_of("Documents/Finance/Invoices/2023/quillfeather-2023-11.pdf"), at_day(2025, 7, 8));
}

// Files named after the words of the ask box's example requests, beside the
// documents those words are about: a kind word stays a kind, whatever files
// share it (singular and plural, with and without an extension, other
// letter cases).
void add_word_named_files(HomeWriter& home) {
    home.add("Downloads/invoices.csv", "item,qty,price\nwall plugs,4,1.20\n", at_day(2025, 7, 14));
    home.add("Downloads/Payslips", "ask the office for the March one\n", at_day(2025, 7, 14, 9));
    home.add("Downloads/receipt", "keep the drill's receipt for the warranty\n", at_day(2025, 7, 14, 10));
    home.add("Desktop/DESKTOP.txt", "icons to sort\n", at_day(2025, 7, 14, 11));
    home.add("Desktop/Statements.TXT", "statements to ask the bank for\n", at_day(2025, 7, 14, 12));
}

// A linked work tree of a repository kept outside the watched folders, laid
// out as git lays one out with relative paths: its ".git" a file naming the
// main repository's record of it, where its last commit was logged.
void add_work_tree(HomeWriter& home) {
    const int64_t written = at_day(2025, 6, 2);
    const int64_t committed = at_day(2025, 7, 15);
    const std::string main_git = "mirrors/atlas/.git/";
    const std::string record = main_git + "worktrees/atlas-fix/";
    home.add(main_git + "HEAD", "ref: refs/heads/main\n", written);
    home.add(main_git + "config", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n", written);
    home.add(main_git + "refs/heads/main", "4b825dc642cb6eb9a060e54bf8d69288fbee4904\n", written);
    home.add(main_git + "refs/heads/atlas-fix", "9d1c3f6e2a7b8c4d5e6f708192a3b4c5d6e7f809\n", committed);
    home.add(record + "HEAD", "ref: refs/heads/atlas-fix\n", written);
    home.add(record + "commondir", "../..\n", written);
    home.add(record + "gitdir", "../../../../Downloads/atlas-fix/.git\n", written);
    home.add(record + "index", "DIRC", committed);
    home.add(record + "logs/HEAD", "0000000 9d1c3f6 Mara <mara@workbench> 1752573600 +0000\tcommit: fix the map\n",
             committed);
    home.add("Downloads/atlas-fix/.git", "gitdir: ../../" + record.substr(0, record.size() - 1) + "\n", written);
    home.add("Downloads/atlas-fix/package.json", "{\n  \"name\": \"atlas\",\n  \"version\": \"1.4.0\"\n}\n", written);
    home.add("Downloads/atlas-fix/src/map.js", "export function map() { return 'fixed'; }\n", committed);
}

// Two bills of different senders due the same day, read with the same label
// and amount, and a copy of one saved again with a line more: Bills lists
// two bills, the copy once with its bill.
void add_same_day_bills(HomeWriter& home) {
    const struct {
        const char* name;
        const char* sender;
        const char* address;
        const char* item;
    } bills[] = {
        {"Downloads/pellham-2025-09.pdf", "Pellham Telephone Co", "40 Exchange Street, Penmor PM3 5TC",
         "Line rental and calls"},
        {"Downloads/ashcombe-2025-09.pdf", "Ashcombe Waste Services", "Depot Lane, Ashby Fold AF4 2WS",
         "Garden waste collection"},
    };
    for (size_t b = 0; b < std::size(bills); ++b) {
        const auto& bill = bills[b];
        std::vector<std::string> lines = {bill.sender,
                                          bill.address,
                                          bill.item,
                                          "Bill date: " + numeric_date(2025, 9, 1),
                                          "Due date: " + numeric_date(2025, 9, 15),
                                          "Amount due: EUR 40.00",
                                          "Pay by direct debit or bank transfer."};
        home.add(bill.name, pdf(lines), at_day(2025, 9, 1));
        if (b == 0) {
            lines.push_back("Copy for your records");
            home.add("Desktop/pellham bill copy.pdf", pdf(lines), at_day(2025, 9, 2));
        }
    }
}

// A bill printed again with a line more, its amount written where no amount
// is read ("Total to pay GBP 42.10"), and three letters of one insurer about
// one renewal (one policy, one renewal date, no amount): Bills lists the
// bill once and the renewal once.
void add_reprinted_bill_and_renewal_letters(HomeWriter& home) {
    const std::vector<std::string> bill = {"Wrenholt Broadband Ltd",
                                           "7 Relay Court, Penmor PM4 2FB",
                                           "Fibre broadband and calls",
                                           "Account number: WB-66120-4",
                                           "Bill date: " + numeric_date(2025, 10, 1),
                                           "Due date: " + numeric_date(2025, 10, 21),
                                           "Total to pay GBP 42.10",
                                           "Pay by direct debit or bank transfer."};
    home.add("Downloads/wrenholt-2025-10.pdf", pdf(bill), at_day(2025, 10, 1));
    std::vector<std::string> reprint = bill;
    reprint.insert(reprint.begin() + 1, "Duplicate printed " + long_date(2025, 10, 3));
    home.add("Downloads/wrenholt-2025-10 duplicate.pdf", pdf(reprint), at_day(2025, 10, 3));
    constexpr const char* LETTERS[] = {"Your renewal documents are enclosed.",
                                       "A reminder that your home insurance renews soon.",
                                       "Changes to your policy wording are explained overleaf."};
    for (unsigned i = 0; i < std::size(LETTERS); ++i)
        home.add(fmt::format("Downloads/orrin-vale-letter-{}.pdf", i + 1),
                 pdf({"Orrin Vale Insurance", "12 Anchor Wharf, Kestrel Bay KB5 3OV", long_date(2025, 10, 2 + 7 * i),
                      fmt::format("Dear {},", PERSON), "Home insurance renewal", "Policy number: OV-118-2207",
                      "Renewal date: " + long_date(2025, 11, 14), LETTERS[i], "Yours sincerely,", "Customer Services"}),
                 at_day(2025, 10, 2 + 7 * i));
}

// A folder the user named with a blank at the end, holding an invoice that
// waits there to be organized on request.
void add_folder_ending_in_a_blank(HomeWriter& home) {
    home.add("Documents/Old Scans /scan-0412.pdf",
             pdf({"Harrowgate Print Works", "INVOICE", "Invoice No: HP-0412", "Invoice Date: 12 April 2025",
                  "Total due: EUR 42.50"}),
             at_day(2025, 4, 12));
}

// Notes named after the words of requests for a kind with a word before it
// ("Tidy my utility bills"): the words stay that kind, whatever notes share
// them.
void add_qualified_kind_notes(HomeWriter& home) {
    home.add("Downloads/utility bills.txt", "meter readings to send before the next ones come\n", at_day(2025, 7, 15));
    home.add("Downloads/Card Statements", "ask the bank for the old ones\n", at_day(2025, 7, 15, 9));
    home.add("Downloads/Electricity Bills.ods", "PK\x03\x04 readings", at_day(2025, 7, 15, 10));
}

// More institutions and firms that stand out than one list of suggestions
// holds, beside those above: a pass adopts every one, and each one's letters
// leave where they were filed for its folder.
void add_institutions_beyond_one_list(HomeWriter& home) {
    struct Institution {
        const char* name;
        const char* address;
        const char* item;
        bool as_pdf;
    };
    constexpr Institution MORE[] = {
        {"Hollybank Infant School", "4 Orchard Walk, Ashby Fold AF2 7HB", "The nativity play is on 12 December.", true},
        {"Marshgate Physio Clinic", "11 Tannery Lane, Penmor PM3 4MP", "Your next session is booked.", true},
        {"Brindlecombe Academy", "Moor Road, Kestrel Bay KB4 1BA", "Exam timetables are enclosed.", false},
        {"Tollgarth Roofing Ltd", "Yard 3, Slate Street, Penmor PM5 9TR", "Ridge tiles replaced: EUR 240.00", false},
    };
    for (size_t n = 0; n < std::size(MORE); ++n)
        for (int i = 0; i < 2; ++i) {
            const unsigned month = 3 + static_cast<unsigned>(i * 5 + n);
            const std::vector<std::string> lines = {MORE[n].name,
                                                    MORE[n].address,
                                                    long_date(2025, month, 15),
                                                    fmt::format("Dear {},", PERSON),
                                                    MORE[n].item,
                                                    "Yours sincerely,",
                                                    "The office"};
            if (MORE[n].as_pdf)
                home.add(fmt::format("Downloads/notice-{}{}.pdf", 61 + n, i + 1), pdf(lines), at_day(2025, month, 15));
            else
                home.add(fmt::format("Downloads/notice-{}{}.txt", 61 + n, i + 1), joined_lines(lines),
                         at_day(2025, month, 15));
        }
}

// A long shell history, most of it paths of no file here, that names two
// loose keys: one by itself, one by its public half; a third key beside
// them is named nowhere.
// Letterheads whose lower line is no name by itself, finished by the line
// above: a person, an initial and a surname, ordinary first words, over a
// trade's words and over an institution's kind; and a unit of the sender
// heading a firm's bills and a clinic's letters.
void add_names_finished_above(HomeWriter& home) {
    struct Letterhead {
        const char* above;
        const char* below;
        const char* address;
        const char* item;
        bool bill;
    };
    constexpr Letterhead HEADS[] = {
        {"Martin Quarrendon", "Plumbing Ltd", "7 Wharf Road, Penmor PM2 6QP", "Boiler pipework repaired", true},
        {"K. Vellacott", "Builders Ltd", "Unit 4, Kiln Yard, Ashby Fold AF3 2KV", "Garden wall rebuilt", true},
        {"Sunny Day", "Removals Ltd", "18 Station Approach, Kestrel Bay KB2 5SD", "House move, two crew", true},
        {"Helena Quarrie", "Primary School", "School Lane, Ashby Fold AF1 9HQ", "Sports day is on 4 July.", false},
        {"David Ormsworth", "Memorial Hospital", "Infirmary Road, Penmor PM1 2DO", "Your outpatient visit is booked.",
         false},
        {"Accounts Department", "Orlesby Ltd", "3 Ropewalk, Kestrel Bay KB6 1OR", "Window cleaning, quarterly", true},
        {"Accounts Department", "Pendlecombe Clinic", "40 Quay Street, Penmor PM4 8PC", "Your invoice is enclosed.",
         false},
    };
    for (size_t n = 0; n < std::size(HEADS); ++n)
        for (int i = 0; i < 2; ++i) {
            const unsigned month = 1 + static_cast<unsigned>((i * 5 + n) % 12);
            const Letterhead& head = HEADS[n];
            std::vector<std::string> lines = {head.above, head.below, head.address};
            if (head.bill) {
                lines.insert(lines.end(),
                             {head.item, fmt::format("Invoice no. QV-{}{}", 81 + n, i),
                              "Invoice date: " + numeric_date(2025, month, 9), fmt::format("Bill to: {}", PERSON),
                              fmt::format("Amount due: EUR {}.40 by {}", 95 + 11 * static_cast<int>(n) + i,
                                          numeric_date(2025, month, 26))});
            } else {
                lines.insert(lines.end(), {long_date(2025, month, 9), fmt::format("Dear {},", PERSON), head.item,
                                           "Yours sincerely,", "The office"});
            }
            home.add(fmt::format("Downloads/lettered-{}{}.pdf", 81 + n, i + 1), pdf(lines), at_day(2025, month, 9));
        }
}

void add_long_shell_history(HomeWriter& home) {
    const int64_t when = at_day(2025, 7, 20);
    const std::string private_key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEb3Bz\n"
        "-----END OPENSSH PRIVATE KEY-----\n";
    for (const char* name : {"ops_ed25519", "signing_ed25519", "spare_ed25519"}) {
        home.add(fmt::format("Downloads/{}", name), private_key + name + "\n", when);
        home.add(fmt::format("Downloads/{}.pub", name), fmt::format("ssh-ed25519 AAAAC3Nza{} mara@workbench\n", name),
                 when);
    }
    std::string history;
    for (int i = 0; i < 3'000; ++i) {
        switch (i % 6) {
            case 0:
                history += fmt::format("cd ~/src/tide-{}/build && make -j4\n", i % 40);
                break;
            case 1:
                history += fmt::format("git log --oneline -- lib/parser_{}.c\n", i % 90);
                break;
            case 2:
                history += fmt::format("ls /usr/share/doc/pkg-{} $TIDE_ROOT/out-{}\n", i % 120, i % 7);
                break;
            case 3:
                history += fmt::format("vim notes/day-{}.md\n", i % 300);
                break;
            case 4:
                history += i % 600 == 4 ? "ssh -i ~/Downloads/ops_ed25519 mara@build-box\n"
                                        : fmt::format("curl -o /tmp/page-{}.html https://example.org/{}\n", i, i);
                break;
            default:
                history += i % 900 == 5 ? "ssh-copy-id -i \"$HOME/Downloads/signing_ed25519.pub\" mara@build-box\n"
                                        : fmt::format("python3 tools/check.py --in data/{}.csv\n", i % 500);
                break;
        }
    }
    home.add(".bash_history", history, when);
}

// A zsh history whose words hold variables unset in the program's
// environment, each line its own names, beside loose keys on the Desktop:
// one named through such a word by its own name, one by a name whose folder
// is not where it lies, and one named nowhere.
void add_unset_variable_history(HomeWriter& home) {
    const int64_t when = at_day(2025, 8, 4);
    for (const char* name : {"deploy_rsa", "mirror_ed25519", "audit_ecdsa"}) {
        home.add(fmt::format("Desktop/{}", name),
                 fmt::format("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU{}\n"
                             "-----END OPENSSH PRIVATE KEY-----\n",
                             name),
                 when);
        home.add(fmt::format("Desktop/{}.pub", name), fmt::format("ssh-rsa AAAAB3Nza{} mara@workbench\n", name), when);
    }
    std::string history;
    for (int i = 0; i < 2'000; ++i) {
        history += fmt::format(": {}:0;", 1'754'300'000 + i);
        if (i == 700) {
            history += "scp -i $DEPLOY_KEYS_1700/deploy_rsa site.tar web-1:\n";
        } else if (i == 1'300) {
            history += "ssh -i ${MIRROR_HOME_2300}/.ssh/mirror_ed25519 mirror@archive\n";
        } else if (i % 2 == 0) {
            history += fmt::format("cat $NOPE{}/dir/id_k{} ${{UNSET{}}}/x\n", i, i % 50, i);
        } else {
            history += fmt::format("cp $OUT{}/report-{}.pdf $SHARE{}/reports/\n", i, i % 80, i);
        }
    }
    home.add(".zsh_history", history, when);
}

std::vector<HomeFile> generated_home() {
    std::mt19937 pick(20'250'601);
    HomeWriter home;
    add_invoices(home, pick);
    add_statements(home);
    add_payslips(home);
    add_bills(home);
    add_receipts(home);
    add_letters(home);
    add_stacked_letterheads_and_tables(home);
    add_headed_letterheads(home);
    add_keys_and_software(home);
    add_pictures(home);
    add_other_documents(home);
    add_client_files(home);
    add_filed_and_loose(home, home);
    add_word_named_files(home);
    add_work_tree(home);
    add_same_day_bills(home);
    add_reprinted_bill_and_renewal_letters(home);
    add_folder_ending_in_a_blank(home);
    add_qualified_kind_notes(home);
    add_institutions_beyond_one_list(home);
    add_long_shell_history(home);
    add_names_finished_above(home);
    add_unset_variable_history(home);
    return home.take();
}

// ---------------------------------------------------------------------------
// The record

// Record lines keyed by what they are about, so that a flow's lines are what
// changed since the step before.
using Outcomes = std::map<std::string, std::string>;

class OutcomeHome {
public:
    OutcomeHome(const fs::path& root, OrganizeMode mode) : m_root(root) {
        setenv("HOME", root.c_str(), 1);
        write_home(root, generated_home());
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.watched = {root / "Downloads", root / "Desktop"};
        settings.mode = mode;
        // A folder counts as in use for a few days after its last change,
        // and the generated folders changed just now (a change time cannot
        // be set back): the quiet time is none, so that folders are planned.
        settings.folder_quiet_days = 0;
        settings.auto_threshold = mode == OrganizeMode::Review      ? REVIEW_AUTO_THRESHOLD
                                  : mode == OrganizeMode::Automatic ? AUTOMATIC_AUTO_THRESHOLD
                                                                    : BALANCED_AUTO_THRESHOLD;
        m_program.emplace(data_dir() / "vantoli.db", settings);
        m_state = m_program->shared_state();
        m_month = format_local(unix_now(), "%Y-%m");
    }
    ~OutcomeHome() {
        m_state.reset();
        m_program.reset();
    }

    const fs::path& root() const { return m_root; }

    // The watcher's full pass, with the institutions it adopts and the
    // dated documents' pass that follows it.
    void full_pass() {
        testing::ShellScope shell(*m_state);
        run_organize_pass(m_state, std::nullopt);
        join_follow_ups();
    }

    testing::CommandAnswer call(std::string_view name, const OrderedJson& args = OrderedJson::object()) {
        return m_program->call(name, args);
    }

    // A path or a text naming paths, with the home left out and the
    // clock's month named as such.
    std::string plain(std::string text) const {
        const auto replace_all = [&](const std::string& from, const std::string& to) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        replace_all(m_root.native() + "/", "");
        replace_all(m_root.native(), "~");
        replace_all("Vantoli Archive/" + m_month, "Vantoli Archive/{this month}");
        const std::string month_now = format_local(unix_now(), "%Y-%m");
        if (month_now != m_month) replace_all("Vantoli Archive/" + month_now, "Vantoli Archive/{this month}");
        return text;
    }

    std::vector<std::vector<std::string>> rows(std::string_view sql) {
        auto out = m_program->rows(sql);
        for (auto& row : out)
            for (std::string& cell : row)
                if (cell != "-") cell = plain(std::move(cell));
        return out;
    }

    // Every outcome the store holds now.
    Outcomes outcomes() {
        Outcomes out;
        // Each file's newest plan.
        for (const auto& r : rows("SELECT p.src, p.status, p.kind, p.category, p.dest_dir, COALESCE(p.new_name, "
                                  "p.name), p.confidence, p.reasons FROM proposals p WHERE p.rowid = (SELECT "
                                  "MAX(q.rowid) FROM proposals q WHERE q.src = p.src)")) {
            const auto reasons = parse_json(r[7]);
            const std::string first =
                reasons && reasons->is_array() && !reasons->empty() ? plain(reasons->at(0).get<std::string>()) : "-";
            out["plan " + r[0]] =
                fmt::format("plan  {}  {}  {}  {}  {}/{}  {}  {}", r[0], r[1], r[2], r[3], r[4], r[5], r[6], first);
        }
        std::map<std::string, int> seen;
        for (const auto& r : rows("SELECT a.src, a.dst, a.kind, s.kind, s.label, a.reverted_at IS NOT NULL FROM "
                                  "actions a LEFT JOIN sessions s ON s.id = a.session_id ORDER BY a.id")) {
            const std::string key = "move " + r[0] + " " + r[1];
            const int nth = ++seen[key];
            out[fmt::format("{} #{}", key, nth)] =
                fmt::format("move  {}  ->  {}  {}  {} “{}”{}{}", r[0], r[1], r[2], r[3], r[4],
                            nth > 1 ? fmt::format("  #{}", nth) : "", r[5] == "1" ? "  undone" : "");
        }
        for (const auto& r : rows("SELECT path, kind, reason FROM waiting"))
            out["wait " + r[0]] = fmt::format("wait  {}  {}  {}", r[0], r[1], r[2]);
        for (const auto& r : rows("SELECT name, path, COALESCE(auto, '-'), COALESCE(kind, '-'), COALESCE(aliases, "
                                  "'-') FROM companies"))
            out["company " + r[0]] =
                fmt::format("company  {}  {}  auto={}  kind={}  aliases={}", r[0], r[1], r[2], r[3], r[4]);
        for (const auto& r : rows("SELECT key, dest, hits FROM preferences"))
            out["learned " + r[0] + " " + r[1]] = fmt::format("learned  {}  {}  hits={}", r[0], r[1], r[2]);
        for (const auto& r : rows("SELECT key, dest FROM confirmed_destinations"))
            out["confirmed " + r[0]] = fmt::format("confirmed  {}  {}", r[0], r[1]);
        for (const auto& r : rows("SELECT key, dest, src, name FROM learning_examples"))
            out["example " + r[0] + " " + r[2]] = fmt::format("example  {}  {}  from {}  {}", r[0], r[1], r[2], r[3]);
        for (const auto& r : rows("SELECT text, keyword, dest FROM rules"))
            out["rule " + r[0]] = fmt::format("rule  “{}”  {}  {}", r[0], r[1], r[2]);
        for (const auto& r : rows("SELECT key FROM habits")) out["habit " + r[0]] = "habit  " + r[0];
        for (const auto& r : rows("SELECT key FROM never")) out["never " + r[0]] = "never  " + r[0];
        // The names the People & companies view suggests.
        const auto suggested = call("company_suggestions");
        EXPECT_TRUE(suggested.ok) << suggested.error;
        for (const OrderedJson& suggestion : suggested.ok ? suggested.value : OrderedJson::array()) {
            const std::string name = suggestion["name"];
            out["suggest " + name] = plain(fmt::format(
                "suggest  {}  kind={}  auto={}  files={}  existing={}  {}", name, suggestion["kind"].get<std::string>(),
                suggestion["auto"].dump(), suggestion["files"].dump(),
                suggestion["existing"].is_string() ? suggestion["existing"].get<std::string>() : "-",
                suggestion["evidence"].get<std::string>()));
        }
        for (const auto& r : rows("SELECT path, kind, date, what, COALESCE(amount, '-'), COALESCE(party, '-'), "
                                  "COALESCE(reference, '-'), dismissed, COALESCE(paid_by, '-') FROM deadlines"))
            out["date " + r[0] + " " + r[1] + " " + r[2]] =
                fmt::format("date  {}  {}  {}  {}  {}  party={}  ref={}{}{}", r[0], r[1], r[2], r[3], r[4], r[5], r[6],
                            r[7] == "1" ? "  dismissed" : "", r[8] == "-" ? "" : "  paid by " + r[8]);
        return out;
    }

private:
    fs::path m_root;
    std::optional<testing::ProgramOverStore> m_program;
    std::shared_ptr<AppState> m_state;
    std::string m_month;
};

class Record {
public:
    // Every outcome, under the section's name.
    void whole(const std::string& section, const Outcomes& outcomes) {
        for (const auto& [key, line] : outcomes) add(section, line);
    }
    // What changed from `before` to `after`: "+ " for a new or changed line,
    // "- " for one that went or changed.
    void changes(const std::string& section, const Outcomes& before, const Outcomes& after) {
        for (const auto& [key, line] : before) {
            const auto now = after.find(key);
            if (now == after.end() || now->second != line) add(section, "- " + line);
        }
        for (const auto& [key, line] : after) {
            const auto was = before.find(key);
            if (was == before.end() || was->second != line) add(section, "+ " + line);
        }
    }
    void add(const std::string& section, const std::string& line) { m_lines.push_back(section + "  " + line); }

    std::vector<std::string> sorted() const {
        std::vector<std::string> lines = m_lines;
        std::ranges::sort(lines);
        return lines;
    }

private:
    std::vector<std::string> m_lines;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The answer's fields of interest, as one line.
std::string reply_line(const OutcomeHome& home, const testing::CommandAnswer& answer,
                       std::initializer_list<const char*> fields) {
    if (!answer.ok) return "error: " + home.plain(answer.error);
    std::string out;
    for (const char* field : fields) {
        if (!answer.value.contains(field)) continue;
        const OrderedJson& value = answer.value[field];
        out += fmt::format("{}{}={}", out.empty() ? "" : "  ", field,
                           value.is_string() ? home.plain(value.get<std::string>()) : home.plain(value.dump()));
    }
    return out;
}

// The pending organize proposals, grouped by category as Review shows them:
// largest group first, equal sizes in the order their category first appears.
using ReviewGroup = std::pair<std::string, std::vector<std::string>>;  // category, proposal ids
std::vector<ReviewGroup> review_groups(const OrderedJson& proposals) {
    std::vector<ReviewGroup> groups;
    for (const OrderedJson& p : proposals) {
        const std::string category = p["category"];
        auto group = std::ranges::find(groups, category, &ReviewGroup::first);
        if (group == groups.end()) group = groups.emplace(groups.end(), category, std::vector<std::string>{});
        group->second.push_back(p["id"]);
    }
    std::ranges::stable_sort(groups, [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    return groups;
}

std::optional<std::string> proposal_id_for(const OrderedJson& proposals, const fs::path& src) {
    for (const OrderedJson& p : proposals)
        if (p["src"] == src.native()) return p["id"].get<std::string>();
    return std::nullopt;
}

class OutcomeRecord : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        const char* zone = std::getenv("TZ");
        if (zone) m_saved_zone = zone;
        // Local days are the record's days wherever it runs.
        setenv("TZ", "UTC", 1);
        tzset();
        app::install_institution_sources();
    }
    void TearDown() override {
        join_follow_ups();
        set_institution_sources({});
        if (m_saved_zone)
            setenv("TZ", m_saved_zone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        TempHome::TearDown();
    }

    // A home of the user named like the folder, for each mode apart.
    fs::path home_for(std::string_view mode) const { return home() / mode / "mara"; }

    std::optional<std::string> m_saved_zone;
};

TEST_F(OutcomeRecord, EveryOutcomeOfTheGeneratedHomeIsTheRecordedOne) {
    Record record;
    for (const auto& [mode, name] :
         {std::pair{OrganizeMode::Balanced, "balanced"}, std::pair{OrganizeMode::Automatic, "automatic"}}) {
        OutcomeHome home(home_for(name), mode);
        home.full_pass();
        record.whole(fmt::format("01 pass/{}", name), home.outcomes());
    }

    // The flows run where the pass moved nothing by itself, so that every
    // file is there to be corrected, approved, gathered or asked for.
    OutcomeHome home(home_for("review"), OrganizeMode::Review);
    const fs::path root = home.root();
    home.full_pass();
    Outcomes before = home.outcomes();
    record.whole("01 pass/review", before);
    const auto step = [&](const std::string& section) {
        Outcomes after = home.outcomes();
        record.changes(section, before, after);
        before = std::move(after);
    };

    // A correction of a statement whose sender no reader finds, and the
    // next pass.
    {
        const auto listed = home.call("list_proposals", {{"group", "organize"}});
        ASSERT_TRUE(listed.ok) << listed.error;
        const auto id = proposal_id_for(listed.value, root / "Downloads" / "estatement_0425.pdf");
        if (!id) {
            record.add("02 correct", "reply  no pending proposal for Downloads/estatement_0425.pdf");
        } else {
            const auto corrected =
                home.call("correct", {{"id", *id}, {"destDir", "~/Documents/Finance/Bank statements"}});
            record.add("02 correct", "reply  " + reply_line(home, corrected, {"destDir", "newName", "confidence"}));
            home.full_pass();
        }
        step("02 correct");
    }

    // A key nothing uses corrected into ~/.ssh and approved there, and a new
    // key that arrives after it, with the next pass.
    {
        const auto listed = home.call("list_proposals", {{"group", "organize"}});
        ASSERT_TRUE(listed.ok) << listed.error;
        const auto id = proposal_id_for(listed.value, root / "Downloads" / "id_rsa_backup");
        if (!id) {
            record.add("02 correct key", "reply  no pending proposal for Downloads/id_rsa_backup");
        } else {
            const auto corrected = home.call("correct", {{"id", *id}, {"destDir", "~/.ssh"}});
            record.add("02 correct key",
                       "reply  correct  " + reply_line(home, corrected, {"destDir", "newName", "confidence"}));
            const auto approved = home.call("approve", {{"ids", {*id}}, {"label", "Key filed by hand"}});
            record.add("02 correct key", "reply  approve  " + reply_line(home, approved, {"done", "failed"}));
        }
        write_home(root, {{"Downloads/id_ed25519_travel",
                           "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEdHJhdmVs\n"
                           "-----END OPENSSH PRIVATE KEY-----\n",
                           at_day(2025, 8, 20)},
                          {"Downloads/id_ed25519_travel.pub",
                           "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAITravel mara@travel\n", at_day(2025, 8, 20)}});
        home.full_pass();
        step("02 correct key");
    }

    // One group of Review approved, as its "Move" button does: the
    // receipts, or the first group when there are none.
    {
        const auto listed = home.call("list_proposals", {{"group", "organize"}});
        ASSERT_TRUE(listed.ok) << listed.error;
        const auto groups = review_groups(listed.value);
        if (groups.empty()) {
            record.add("03 approve group", "reply  nothing in Review");
        } else {
            const auto receipts = std::ranges::find(groups, std::string("Receipt"), &ReviewGroup::first);
            const auto& [category, ids] = receipts == groups.end() ? groups.front() : *receipts;
            std::string lower = category;
            std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
            const auto approved =
                home.call("approve", {{"ids", ids}, {"label", fmt::format("Approved {} {}", ids.size(), lower)}});
            record.add("03 approve group",
                       fmt::format("reply  {}  {}", category, reply_line(home, approved, {"done", "failed"})));
        }
        step("03 approve group");
    }

    // A company added by name and gathered.
    {
        const auto added = home.call("add_company", {{"name", CLIENT}});
        record.add("04 company",
                   "reply  add_company  " + reply_line(home, added, {"scanned", "proposals", "autoApplied", "review"}));
        step("04 company");
    }

    // The clinic the full pass adopted, gathered again after two more of its
    // letters arrived.
    {
        std::string clinic = CLINIC;
        for (const auto& r : home.rows("SELECT name FROM companies WHERE kind = 'hospital' ORDER BY name"))
            clinic = r[0];
        write_home(root,
                   {{"Downloads/Riverside Dental - invoice.pdf",
                     pdf({CLINIC, "Invoice", "Check-up and cleaning", "Total due: EUR 85.00"}), at_day(2025, 8, 12)},
                    {"Downloads/riverside-dental-reminder.txt",
                     std::string(CLINIC) + "\nYour next check-up is due in February.\n", at_day(2025, 8, 13)}});
        const auto gathered = home.call("gather_company", {{"name", clinic}});
        record.add("05 institution", "reply  gather_company " + clinic + "  " +
                                         reply_line(home, gathered, {"scanned", "proposals", "autoApplied", "review"}));
        step("05 institution");
    }

    // A sentence rule, and the next pass.
    {
        const auto rule = home.call("add_rule", {{"text", "Boarding passes go into Documents/Travel"}});
        record.add("06 rule", "reply  " + reply_line(home, rule, {"keyword", "dest"}));
        home.full_pass();
        step("06 rule");
    }

    // Organize a folder no one watches.
    {
        const auto organized = home.call("scan_folder", {{"path", (root / "Documents" / "Old stuff").native()}});
        record.add("07 organize folder",
                   "reply  " + reply_line(home, organized, {"scanned", "proposals", "autoApplied", "review"}));
        step("07 organize folder");
    }

    // Organize a folder whose name ends in a blank.
    {
        const auto organized = home.call("scan_folder", {{"path", (root / "Documents" / "Old Scans ").native()}});
        record.add("07 organize folder ending in a blank",
                   "reply  " + reply_line(home, organized, {"scanned", "proposals", "autoApplied", "review"}));
        step("07 organize folder ending in a blank");
    }

    // Ask.
    {
        const auto asked = home.call("ask", {{"text", "Put payslips in my Documents/Payslips folder"}});
        record.add("08 ask", "reply  " + reply_line(home, asked, {"message", "view", "query"}));
        step("08 ask");
    }

    // The ask box's example requests, beside the files named after their
    // words.
    for (const char* example : {"Find my laptop invoice", "Where did scan00034.pdf go?",
                                "Put my invoices into the right folders", "Organize my Desktop"}) {
        const std::string section = fmt::format("08 ask example “{}”", example);
        const auto asked = home.call("ask", {{"text", example}});
        record.add(section, "reply  " + reply_line(home, asked, {"message", "view", "query"}));
        step(section);
    }

    // Kinds with a word before them, beside the notes named after the words.
    for (const char* request : {"Tidy my utility bills", "Sort my card statements", "sort electricity bills"}) {
        const std::string section = fmt::format("08 ask qualified “{}”", request);
        const auto asked = home.call("ask", {{"text", request}});
        record.add(section, "reply  " + reply_line(home, asked, {"message", "view", "query"}));
        step(section);
    }

    // Undo of the group's approval.
    {
        const auto sessions = home.call("list_sessions", {{"limit", 50}});
        ASSERT_TRUE(sessions.ok) << sessions.error;
        std::optional<std::string> approval;
        for (const OrderedJson& session : sessions.value)
            if (session["label"].get<std::string>().starts_with("Approved ")) approval = session["id"];
        if (!approval) {
            record.add("09 undo", "reply  no approval to undo");
        } else {
            const auto undone = home.call("undo_session", {{"id", *approval}});
            record.add("09 undo", "reply  " + reply_line(home, undone, {"restored", "failed", "review", "untouched"}));
        }
        step("09 undo");
    }

    // What Bills lists of the dated documents, and the rows it shows as a
    // copy of another.
    {
        const auto listed = home.call("dated_documents");
        ASSERT_TRUE(listed.ok) << listed.error;
        std::vector<std::string> ids;
        for (const OrderedJson& d : listed.value) {
            ids.push_back(d["id"].dump());
            record.add("09 bills",
                       home.plain(fmt::format(
                           "listed  {}  {}  {}  {}  {}", d["path"].get<std::string>(), d["kind"].get<std::string>(),
                           d["date"].get<std::string>(), d["label"].get<std::string>(),
                           d["amount"].is_string() ? d["amount"].get<std::string>() : std::string("-"))));
        }
        for (const auto& r : home.rows("SELECT id, path, kind, date FROM deadlines"))
            if (std::ranges::find(ids, r[0]) == ids.end())
                record.add("09 bills", fmt::format("not listed  {}  {}  {}", r[1], r[2], r[3]));
    }

    // The demo, in its own sandbox.
    {
        const auto reset = home.call("demo_reset");
        ASSERT_TRUE(reset.ok) << reset.error;
        const std::string sandbox = reset.value["root"];
        // The sandbox's files are dated days back from today, so a folder
        // named by a year or a month may be today's: such folders are
        // written as "{date}".
        const auto in_sandbox = [&](std::string text) {
            const std::string prefix = sandbox + "/";
            for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
                text.erase(at, prefix.size());
            static const std::regex DATED_FOLDER(R"((^|/)\d{4}(-\d{2})?/)");
            return std::regex_replace(home.plain(text), DATED_FOLDER, "$1{date}/");
        };
        const auto demo_lines = [&](const std::string& section, const OrderedJson& result) {
            for (const OrderedJson& p : result["proposals"]) {
                const std::string first = p["reasons"].empty() ? "-" : p["reasons"][0].get<std::string>();
                const std::string name = p["newName"].is_string() ? p["newName"] : p["name"];
                record.add(section,
                           in_sandbox(fmt::format("plan  {}  {}  {}  {}  {}/{}  {}  {}", p["src"].get<std::string>(),
                                                  p["status"].get<std::string>(), p["kind"].get<std::string>(),
                                                  p["category"].get<std::string>(), p["destDir"].get<std::string>(),
                                                  name, p["confidence"].dump(), first)));
            }
            for (const OrderedJson& file : result["files"])
                record.add(section, "file  " + in_sandbox(file["rel"].get<std::string>()));
            record.add(section, "moved  " + result["moved"].dump());
        };
        demo_lines("10 demo/reset", reset.value);
        const auto applied = home.call("demo_apply");
        ASSERT_TRUE(applied.ok) << applied.error;
        demo_lines("10 demo/apply", applied.value);

        // A correction, an Ask request and a sentence rule aimed at the
        // sandbox, then a reset: none of the user's files goes there, and the
        // reset removes only the demo's own.
        {
            const std::string aimed = sandbox + "/Documents";
            const auto listed = home.call("list_proposals", {{"group", "organize"}});
            ASSERT_TRUE(listed.ok) << listed.error;
            if (listed.value.empty()) {
                record.add("11 sandbox", "reply  correct  nothing in Review");
            } else {
                const auto corrected = home.call("correct", {{"id", listed.value[0]["id"]}, {"destDir", aimed}});
                record.add("11 sandbox", "reply  correct  " + reply_line(home, corrected, {"destDir"}));
            }
            const auto asked = home.call("ask", {{"text", "Put my receipts in " + aimed}});
            record.add("11 sandbox", "reply  ask  " + reply_line(home, asked, {"message", "view"}));
            const auto rule = home.call("add_rule", {{"text", "Anything about invoices goes into " + aimed}});
            record.add("11 sandbox", "reply  add_rule  " + reply_line(home, rule, {"keyword", "dest"}));
            const auto again = home.call("demo_reset");
            ASSERT_TRUE(again.ok) << again.error;
            record.add("11 sandbox", fmt::format("reset  files {}  moved {}", again.value["files"].size(),
                                                 again.value["moved"].dump()));
            const auto trash = open_home_trash();
            ASSERT_TRUE(trash) << trash.error().full();
            const auto trashed = read_trash_dir(*trash);
            ASSERT_TRUE(trashed) << trashed.error().full();
            record.add("11 sandbox", fmt::format("trash  {} items", trashed->size()));
            step("11 sandbox");
        }
    }

    const std::vector<std::string> now = record.sorted();
    std::string written;
    for (const std::string& line : now) written += line + "\n";
    if (std::getenv(WRITE_VARIABLE)) {
        std::ofstream(record_file(), std::ios::binary | std::ios::trunc) << written;
        std::cout << "wrote " << now.size() << " lines to " << record_file().native() << "\n";
        return;
    }
    ASSERT_TRUE(fs::exists(record_file())) << record_file() << " is missing; write it with " << WRITE_VARIABLE << "=1";
    std::vector<std::string> kept = lines_of(testing::read_file(record_file()));
    std::ranges::sort(kept);
    std::vector<std::string> gone, added;
    std::ranges::set_difference(kept, now, std::back_inserter(gone));
    std::ranges::set_difference(now, kept, std::back_inserter(added));
    std::string diff;
    for (const std::string& line : gone) diff += "- " + line + "\n";
    for (const std::string& line : added) diff += "+ " + line + "\n";
    if (!diff.empty())
        ADD_FAILURE() << "The outcomes differ from " << record_file().native() << " (- recorded, + now). "
                      << "If the change is right, write the record again with " << WRITE_VARIABLE
                      << "=1 and name each changed line in the commit.\n"
                      << diff;
}

}  // namespace
}  // namespace vantoli::outcome_record
