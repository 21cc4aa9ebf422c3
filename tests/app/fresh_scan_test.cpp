// The running program's scan equals a fresh program's scan. The program
// reuses what earlier passes worked out while nothing they stood on changed:
// kept plans and the memos' file, the ledger answered at once or
// followed, kept readings of the stored files, kept folder listings, kept
// own-business answers and copy checks. Over a generated home, random
// sequences of changes of every kind are made (files added, written again,
// written again with their last write put back, renamed, copied, deleted,
// re-dated across a new year; folders made and renamed; the SSH
// configuration changed through Match, Include globs and a rename over it;
// sentence rules, settings, corrections and approvals; passes over the files
// just changed; restarts, changes made while the program is stopped, and many
// changes at once). After each step the running program scans three times,
// and a fresh program (the store's file copied, no memos file, nothing kept)
// scans the copy: the reports, the proposals and the waiting files must be
// the same.
//
// The sequences are seeded, so that every run plays the same ones: four of
// eight steps from the fixed seeds 20261218 to 20261221, beside the
// sequences of KEPT_CASES. The seed is printed, and
//     VANTOLI_FRESH_SCAN_SEED=random
// draws one instead (a new set on every run), while
//     VANTOLI_FRESH_SCAN_SEED=<seed> VANTOLI_FRESH_SCAN_SEQUENCES=<n> VANTOLI_FRESH_SCAN_STEPS=<n>
// replay a run or make a longer one; sequence i of a run is played from the
// seed plus i. A failing sequence is shrunk to the shortest that still fails
// and printed, with the variables that replay it, as a row of KEPT_CASES.
//
// The clock is not handed in: a pass reads it itself (its context's moment,
// the settling of files, the trust in a stamp taken within two seconds of a
// change, whole seconds, by the change time). Files are dated in the past
// instead; their change time is when they were written, so the scans after a
// step wait until it is trusted, and they do so while the other sequences,
// each in a home of its own, scan theirs: only a sequence played alone (a
// replay, the shrinking) sleeps. A step may also scan at once (ScanNow), amid
// its changes. The clock itself is not moved: nothing here covers a pass
// across a month's or a year's turn, or days passing for a kept answer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "core/skip_rules.h"
#include "demo/sample_writers.h"
#include "engine/engine_state.h"
#include "engine/memo_file.h"
#include "engine/organize_pass.h"
#include "engine/pass_stats.h"
#include "extract/extract_fixtures.h"
#include "extract/worker.h"
#include "support/business_invoice.h"
#include "support/program_home.h"
#include "support/temp_home.h"
#include "watcher/follow_ups.h"

// A namespace of its own: the file shares a unity-build unit with others.
namespace vantoli::fresh_scan {
namespace {
namespace fs = std::filesystem;
using testing::at_day;
using testing::HomeFile;
using testing::ProgramOverStore;

[[maybe_unused]] const int WORKERS_FOR_THE_SCANS = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

// ---------------------------------------------------------------------------
// The changes

enum class Kind : uint8_t {
    Add,              // a new file of one of the home's kinds
    Rewrite,          // a file written again, dated a day later
    RewriteRestored,  // a file written again to the same size, its last write put back
    Rename,           // in its folder, or into the other watched folder
    Copy,             // an exact copy beside it or in the other watched folder
    Delete,
    Redate,         // its last write moved across a new year
    MakeFolder,     // a folder of leftovers, a project, a destination, an empty one
    RenameFolder,   // any folder of the watched folders or of Documents
    SshMatch,       // ~/.ssh/config names a key in a Match block, or no key
    SshInclude,     // an Include glob, and a file it matches naming a key or gone
    SshRenameOver,  // a new config renamed over the old one, its last write put back
    Rule,           // a sentence rule
    Setting,        // one setting changed, as the settings view saves it
    Correct,        // a pending proposal corrected to another folder
    Approve,        // a pending proposal approved: the program moves the file
    HandedPass,     // the watcher's pass over the files this step changed
    Restart,        // the program quits (saving its memos) and starts again
    Stop,           // the program quits; the step's later changes are made while it is stopped
    ScanNow,        // the scans compared at once, amid the step's changes a moment old
};

constexpr std::string_view KIND_NAMES[] = {
    "Add",        "Rewrite",      "RewriteRestored", "Rename",     "Copy",          "Delete", "Redate",
    "MakeFolder", "RenameFolder", "SshMatch",        "SshInclude", "SshRenameOver", "Rule",   "Setting",
    "Correct",    "Approve",      "HandedPass",      "Restart",    "Stop",          "ScanNow"};
constexpr size_t KIND_COUNT = std::size(KIND_NAMES);

struct Change {
    Kind kind;
    uint32_t a = 0;  // which file, folder, proposal, rule or setting
    uint32_t b = 0;  // which variant of the change
};
using Step = std::vector<Change>;
using Sequence = std::vector<Step>;

// The sequence as C++ for KEPT_CASES.
std::string as_code(const Sequence& sequence) {
    std::string out = "{";
    for (size_t s = 0; s < sequence.size(); ++s) {
        out += s == 0 ? "{" : ",\n  {";
        for (size_t c = 0; c < sequence[s].size(); ++c) {
            const Change& change = sequence[s][c];
            out += fmt::format("{}{{Kind::{}, {}, {}}}", c == 0 ? "" : ", ", KIND_NAMES[size_t(change.kind)], change.a,
                               change.b);
        }
        out += "}";
    }
    return out + "}";
}

// Changes to files are the most common; the program's own acts and its
// restarts less so. A step is one to three changes, or now and then many
// at once.
Sequence random_sequence(uint64_t seed, size_t steps) {
    std::mt19937_64 pick(seed);
    constexpr uint32_t WEIGHTS[KIND_COUNT] = {6, 4, 3, 3, 3, 3, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1};
    std::discrete_distribution<size_t> kind(std::begin(WEIGHTS), std::end(WEIGHTS));
    Sequence sequence(steps);
    for (Step& step : sequence) {
        const size_t changes = pick() % 8 == 0 ? 6 + pick() % 7 : 1 + pick() % 3;
        for (size_t c = 0; c < changes; ++c)
            step.push_back({Kind(kind(pick)), uint32_t(pick() % 1000), uint32_t(pick() % 1000)});
    }
    return sequence;
}

// ---------------------------------------------------------------------------
// The generated home: about 150 files of every kind a pass meets, mostly
// text so that a fresh pass over all of them stays short.

constexpr const char* VENDORS[] = {"Kestrel Freight", "Morrow Dental", "Quillon Power", "Tamsin Paper Co"};
constexpr const char* SHOPS[] = {"Lantern Coffee", "Pebblestone Hardware", "Marigold Pharmacy"};
constexpr std::string_view PRIVATE_KEY =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n-----END OPENSSH PRIVATE "
    "KEY-----\n";

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::string pdf(const std::vector<std::string>& lines) {
    return testing::text_pdf(1, static_cast<int>(lines.size()), [&](int, int line) { return lines[line - 1]; });
}

std::string invoice_text(int vendor, int number, int64_t when) {
    return fmt::format("INVOICE\n{}\nInvoice number {}\nInvoice Date: {}\nAmount due: {}.{:02} EUR\n",
                       VENDORS[vendor % 4], number, format_local(when, "%d %B %Y"), 40 + number % 300, number % 100);
}

// A change's `b` from which Kind::Add writes an invoice of the user's
// business: random changes pick below it.
constexpr uint32_t BUSINESS_INVOICE = 1000;

// An invoice between the user's business and another party; `sale` when
// the business issued it.
HomeFile business_invoice(uint32_t n, bool sale, int64_t when) {
    static const char* const BUSINESS = "Wrenfield Atelier";
    static const char* const PARTIES[] = {"Harrow Bakery", "Osler Print", "Tamsin Paper Co"};
    const char* party = PARTIES[n % 3];
    return {fmt::format("{} {}.txt", sale ? "Sale" : "Purchase", n),
            testing::business_invoice_text(sale ? BUSINESS : party, std::to_string(n), sale ? party : BUSINESS,
                                           int(100 + n % 50)),
            when};
}

// One file of the home's kinds, `n` making its name and contents its own.
HomeFile generated_file(uint32_t variant, uint32_t n) {
    const int64_t when = at_day(2024 + int(n % 2), 1 + n % 12, 1 + n % 28);
    switch (variant % 12) {
        case 0:
            return {fmt::format("Invoice {} {}.txt", 5000 + n, VENDORS[n % 4]),
                    invoice_text(int(n), int(5000 + n), when), when};
        case 1:
            return {fmt::format("minutes week {}.txt", n % 53),
                    fmt::format("Minutes of week {}\nAttendees: the committee\nNext steps: item {}\n", n % 53, n),
                    when};
        case 2:
            return {
                fmt::format("receipt_{}.txt", 7000 + n),
                fmt::format("{}\nReceipt\nReceipt No: R-{}\nTotal paid: EUR {}.{:02}\nThank you for your purchase\n",
                            SHOPS[n % 3], 7000 + n, 3 + n % 40, n % 100),
                when};
        case 3:
            return {fmt::format("IMG_{}.jpg", 4000 + n),
                    as_text(exif_photo_jpeg(
                        "Canon", "Canon EOS R6",
                        fmt::format("{}:{:02}:{:02} 12:{:02}:00", 2024 + n % 2, 1 + n % 12, 1 + n % 28, n % 60))),
                    when};
        case 4:
            return {fmt::format("Screenshot from 2025-{:02}-{:02} 10-{:02}-12.png", 1 + n % 12, 1 + n % 28, n % 60),
                    as_text(mock_screenshot_png(320 + 8 * (n % 20), 200, {246, 246, 250}, ScreenshotMarks::Add)), when};
        case 5:
            return {fmt::format("statement-{}.pdf", n),
                    pdf({"Harborview Bank", "Account statement", fmt::format("Statement period: {}", n % 12 + 1),
                         "Opening balance 310.00", "Closing balance 1,310.00"}),
                    when};
        case 6:
            return {fmt::format("draft {}.md", n), fmt::format("# Draft {}\n\nDear neighbour,\n", n), when};
        case 7:
            return {fmt::format("login-key-{}", n), std::string(PRIVATE_KEY) + std::string(n % 3, '\n'), when};
        case 8:
            return {fmt::format("tool-{}_1.{}_amd64.deb", n, n % 9), "!<arch>\ndebian-binary   " + std::to_string(n),
                    when};
        case 9:
            return {fmt::format("archive-{}.zip", n),
                    as_text(zip_entries({{"a.txt", "first " + std::to_string(n)}, {"b/c.txt", "second"}})), when};
        case 10:
            return {fmt::format("export-{}.csv", n),
                    fmt::format("date,description,amount\n2025-01-02,Item {},-4.20\n", n), when};
        default:
            return {fmt::format("payslip_{}_{:02}.txt", 2024 + n % 2, 1 + n % 12),
                    fmt::format("Corbel Engineering GmbH\nPayslip\nPay period: {}\nGross pay 4,250.00\nNet pay "
                                "3,112.60\n",
                                1 + n % 12),
                    when};
    }
}

std::vector<HomeFile> generated_home() {
    std::vector<HomeFile> home;
    const auto add = [&](std::string folder, HomeFile file) {
        file.rel = folder + "/" + file.rel;
        home.push_back(std::move(file));
    };
    // Each of the twelve kinds, several times, in Downloads and on the
    // Desktop; pictures twice only, since reading their text is slow.
    for (uint32_t n = 0; n < 96; ++n) {
        const uint32_t kind = n % 12;
        const bool picture = kind == 3 || kind == 4;
        add(n % 7 == 3 ? "Desktop" : "Downloads", generated_file(picture && n >= 24 ? kind - 3 : kind, n * 7 + kind));
    }
    // Exact copies, one of them on the Desktop.
    for (size_t i : {0, 13, 26, 39, 52}) {
        HomeFile copy = home[i];
        const fs::path rel(copy.rel);
        copy.rel = (i == 26 ? fs::path("Desktop") : rel.parent_path()) /
                   (rel.stem().native() + " (1)" + rel.extension().native());
        copy.modified += 86'400;
        home.push_back(std::move(copy));
    }
    // Invoices as PDFs.
    for (int i = 0; i < 4; ++i) {
        const int64_t when = at_day(2025, 2 + unsigned(i), 10);
        home.push_back({fmt::format("Downloads/INV-{}.pdf", 900 + i),
                        pdf({VENDORS[i], "INVOICE", fmt::format("Invoice No: KF-{}", 900 + i),
                             "Invoice Date: " + format_local(when, "%d %B %Y"), "Total due: EUR 58.80"}),
                        when});
    }
    // The user's business: two sales and two purchases make it one.
    for (uint32_t n = 0; n < 4; ++n) {
        HomeFile file = business_invoice(10 + n, n < 2, at_day(2025, 4, 3 + n));
        file.rel = "Downloads/" + file.rel;
        home.push_back(std::move(file));
    }
    // A project, a folder of leftovers, and an archive beside its unpacked folder.
    const int64_t project = at_day(2025, 5, 20);
    home.push_back({"Downloads/weather-widget/package.json", "{\"name\": \"weather-widget\"}\n", project});
    home.push_back({"Downloads/weather-widget/src/index.js", "forecast();\n", project});
    home.push_back({"Downloads/weather-widget/README.md", "# Weather widget\n", project});
    for (uint32_t n = 0; n < 5; ++n) {
        HomeFile file = generated_file(n * 5, 500 + n);
        file.rel = "Downloads/New folder (2)/" + file.rel;
        home.push_back(std::move(file));
    }
    home.push_back({"Downloads/project-assets.zip",
                    as_text(zip_entries({{"logo.svg", "<svg/>"}, {"brand.txt", "brand book"}})), project});
    home.push_back({"Downloads/project-assets/logo.svg", "<svg/>", project});
    home.push_back({"Downloads/project-assets/brand.txt", "brand book", project});
    // Odd ones: a key pair, secrets, a log, a script, a partial download.
    home.push_back({"Downloads/deploy_ed25519", std::string(PRIVATE_KEY), project});
    home.push_back({"Downloads/deploy_ed25519.pub", "ssh-ed25519 AAAAC3Nza mara@workbench\n", project});
    home.push_back({"Downloads/api-credentials.env", "API_KEY=sk_live_4f9a0c\n", project});
    home.push_back({"Downloads/install.log", "2025-03-01 10:00:01 INFO starting\n", project});
    home.push_back({"Downloads/resize_photos.py", "import sys\nprint(sys.argv)\n", project});
    home.push_back({"Downloads/movie.mp4.crdownload", "partial", project});
    home.push_back({"Downloads/.hidden-state", "kept out of every pass", project});
    // What the user filed before: the folders plans choose from.
    for (uint32_t n = 0; n < 6; ++n) {
        const int64_t when = at_day(2024, 3 + n, 5);
        home.push_back({fmt::format("Documents/Finance/Invoices/2024/{} {}.txt", VENDORS[n % 4], n),
                        invoice_text(int(n), int(100 + n), when), when});
    }
    home.push_back({"Documents/Notes/ideas.txt", "Ideas for the garden\n", project});
    home.push_back({"Documents/Clients/Halden Studio/brief.txt", "Halden Studio\nBrand refresh brief\n", project});
    home.push_back({"Documents/Clients/Wrenfield Atelier/notes.txt", "Wrenfield Atelier\nStudio notes\n", project});
    home.push_back({"Pictures/2024/beach.jpg", as_text(exif_photo_jpeg("Canon", "Canon EOS R6", "2024:07:14 12:00:00")),
                    at_day(2024, 7, 14)});
    home.push_back({".ssh/config",
                    "Host build-box\n    HostName 10.20.0.5\n    IdentityFile ~/Downloads/deploy_ed25519\n", project});
    return home;
}

// ---------------------------------------------------------------------------
// The run of one sequence

struct Difference {
    size_t step = 0;  // 0: the generated home, before any change
    std::string text;
};

// What a scan left, to compare: the report, and the proposals and waiting
// files of the store, each a sorted list of lines.
struct ScanResult {
    OrderedJson report;
    std::vector<std::string> proposals;
    std::vector<std::string> waiting;
};

std::vector<std::string> sorted_lines(ProgramOverStore& program, std::string_view sql) {
    std::vector<std::string> lines;
    for (const auto& row : program.rows(sql)) {
        std::string line;
        for (const std::string& cell : row) line += (line.empty() ? "" : "  ") + cell;
        lines.push_back(std::move(line));
    }
    std::ranges::sort(lines);
    return lines;
}

// The scan the windows start ("Tidy up now" without applying): it drops
// the inventory of the home's folders first, which a pass the watcher starts
// reuses for up to two minutes whatever changed meanwhile.
ScanResult scan(ProgramOverStore& program) {
    const auto scanned = program.call("scan", {{"apply", false}});
    EXPECT_TRUE(scanned.ok) << scanned.error;
    ScanResult result;
    if (scanned.ok) {
        result.report = scanned.value;
        result.report.erase("sessionId");
    }
    result.proposals = sorted_lines(program,
                                    "SELECT src, kind, status, category, dest_dir, COALESCE(new_name, '-'), name, "
                                    "confidence, reasons FROM proposals");
    result.waiting = sorted_lines(program, "SELECT path, name, kind, reason, COALESCE(other, '-') FROM waiting");
    return result;
}

// The lines only one side has, home paths shortened.
std::string line_differences(const std::vector<std::string>& running, const std::vector<std::string>& fresh,
                             const fs::path& home) {
    std::vector<std::string> only_running, only_fresh;
    std::ranges::set_difference(running, fresh, std::back_inserter(only_running));
    std::ranges::set_difference(fresh, running, std::back_inserter(only_fresh));
    const auto shortened = [&](std::string line) {
        const std::string prefix = home.native() + "/";
        for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at))
            line.replace(at, prefix.size(), "~/");
        return line;
    };
    std::string out;
    for (const std::string& line : only_running) out += "    running: " + shortened(line) + "\n";
    for (const std::string& line : only_fresh) out += "    fresh:   " + shortened(line) + "\n";
    return out;
}

// The running program scans three times: after the changes, after the
// scan that recorded them (which goes through every file again, or is
// answered at once when the first followed the changes), and once more
// (answered at once). The later scans run on the store the first left,
// where the copies the first met for the first time are known: those they
// do not report again.
enum class Scan { First, Second, Third };

std::string differences(Scan scan, const ScanResult& running, const ScanResult& fresh, const fs::path& home) {
    constexpr const char* NAMES[] = {"first", "second", "third"};
    const char* which = NAMES[size_t(scan)];
    OrderedJson running_report = running.report, fresh_report = fresh.report;
    if (scan != Scan::First) {
        running_report.erase("alreadyHave");
        fresh_report.erase("alreadyHave");
    }
    std::string out;
    if (running_report != fresh_report)
        out += fmt::format("  the report of the {} scan:\n    running: {}\n    fresh:   {}\n", which,
                           running_report.dump(), fresh_report.dump());
    if (std::string lines = line_differences(running.proposals, fresh.proposals, home); !lines.empty())
        out += fmt::format("  the proposals after the {} scan:\n{}", which, lines);
    if (std::string lines = line_differences(running.waiting, fresh.waiting, home); !lines.empty())
        out += fmt::format("  the waiting files after the {} scan:\n{}", which, lines);
    return out;
}

class SequenceRun {
public:
    explicit SequenceRun(fs::path root) : m_root(std::move(root)), m_home(m_root / "mara") {}
    ~SequenceRun() {
        m_program.reset();
        join_follow_ups();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // The generated home, the program over a new store, and its first scan.
    std::optional<Difference> begin() {
        use();
        testing::write_home(m_home, generated_home());
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.watched = {m_home / "Downloads", m_home / "Desktop"};
        m_program.emplace(database(), settings);
        return compare(0);
    }

    // Makes the changes of one step; a stopped program starts again at its
    // end and then does what was asked of it meanwhile. Nothing when the
    // scans it asked for at once found no difference.
    std::optional<Difference> make(const Step& step, size_t number) {
        use();
        m_changed.clear();
        m_number = number;
        for (const Change& change : step) apply(change);
        if (!m_program) start();
        for (const Change& change : m_deferred) apply(change);
        m_deferred.clear();
        m_changed_at = std::chrono::steady_clock::now();
        return std::exchange(m_found_at_once, std::nullopt);
    }

    // The scans after the step made last, once its changes are older than
    // the moment a stamp is trusted after; those of the other sequences
    // played meanwhile have taken that long, but a sequence played alone
    // waits for it.
    std::optional<Difference> check() {
        use();
        std::this_thread::sleep_until(m_changed_at + TRUSTED_AFTER);
        return compare(m_number);
    }

    // How many of the running program's scans were answered at once, and how
    // many followed a few changes, since its last start.
    std::pair<uint64_t, uint64_t> reuses() {
        const auto engine = engine_state(m_program->state());
        return {engine->nothing_dirty_passes.load(), engine->few_dirty_passes.load()};
    }

private:
    // A stamp taken within two whole seconds of a change is not trusted.
    static constexpr std::chrono::milliseconds TRUSTED_AFTER{3'100};

    void use() const { setenv("HOME", m_home.c_str(), 1); }
    fs::path database() const { return m_home / ".local/share/com.vantoli.app/vantoli.db"; }
    fs::path downloads() const { return m_home / "Downloads"; }
    fs::path desktop() const { return m_home / "Desktop"; }

    void start() { m_program.emplace(database()); }
    void stop() {
        join_follow_ups();
        save_memos_as_quitting(m_program->state());
        m_program.reset();
    }

    // The store's file as it is now, copied for a fresh program: the
    // database and its -wal, with the connection held so nothing writes
    // meanwhile; no memos file.
    fs::path copy_store(size_t step) {
        const fs::path folder = m_root / fmt::format("fresh-{}", step);
        fs::create_directories(folder);
        const fs::path copy = folder / "vantoli.db";
        auto db = m_program->state().lock_db();
        (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        fs::copy_file(database(), copy);
        const fs::path wal = database().native() + "-wal";
        if (fs::exists(wal)) fs::copy_file(wal, copy.native() + "-wal");
        return copy;
    }

    std::optional<Difference> compare(size_t step) {
        join_follow_ups();
        const fs::path copy = copy_store(step);
        const ScanResult first = scan(*m_program);
        const ScanResult second = scan(*m_program);
        const ScanResult third = scan(*m_program);
        ScanResult fresh;
        {
            ProgramOverStore program(copy);
            fresh = scan(program);
        }
        std::error_code ec;
        fs::remove_all(copy.parent_path(), ec);
        std::string found = differences(Scan::First, first, fresh, m_home) +
                            differences(Scan::Second, second, fresh, m_home) +
                            differences(Scan::Third, third, fresh, m_home);
        if (found.empty()) return std::nullopt;
        return Difference{step, std::move(found)};
    }

    // The regular files of the watched folders, hidden ones too, sorted.
    std::vector<fs::path> watched_files() const {
        std::vector<fs::path> files;
        for (const fs::path& root : {downloads(), desktop()}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
        }
        std::ranges::sort(files);
        return files;
    }
    std::vector<fs::path> folders() const {
        std::vector<fs::path> found;
        for (const fs::path& root : {downloads(), desktop(), m_home / "Documents"}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_directory(ec) && !it->is_symlink(ec)) found.push_back(it->path());
        }
        std::ranges::sort(found);
        return found;
    }
    std::optional<fs::path> file_at(uint32_t a) const {
        const auto files = watched_files();
        if (files.empty()) return std::nullopt;
        return files[a % files.size()];
    }
    std::vector<fs::path> private_keys() const {
        std::vector<fs::path> keys;
        for (const fs::path& file : watched_files())
            if (testing::read_file(file).starts_with("-----BEGIN OPENSSH PRIVATE KEY")) keys.push_back(file);
        return keys;
    }
    fs::path other_watched(const fs::path& file) const {
        return file.native().starts_with(downloads().native()) ? desktop() : downloads();
    }
    static int64_t modified_of(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? int64_t(info.st_mtim.tv_sec) : 0;
    }
    void write_dated(const fs::path& path, const std::string& bytes, int64_t modified) {
        testing::write_file(path, bytes);
        testing::set_modified(path, modified);
        m_changed.push_back(path);
    }
    // A key as the SSH configuration names it: under ~ when it is there.
    std::string named(const fs::path& key) const {
        const auto rel = key.lexically_relative(m_home);
        return rel.empty() || rel.native().starts_with("..") ? key.native() : "~/" + rel.native();
    }
    std::string key_line(uint32_t a) const {
        const auto keys = private_keys();
        if (keys.empty()) return "    HostName 10.0.0.9\n";
        return "    IdentityFile " + named(keys[a % keys.size()]) + "\n";
    }

    bool needs_program(Kind kind) const {
        return kind == Kind::Rule || kind == Kind::Setting || kind == Kind::Correct || kind == Kind::Approve ||
               kind == Kind::HandedPass || kind == Kind::ScanNow;
    }

    void apply(const Change& change) {
        const auto [kind, a, b] = change;
        // What the program does waits for it to start again.
        if (!m_program && needs_program(kind)) {
            m_deferred.push_back(change);
            return;
        }
        switch (kind) {
            case Kind::Add: {
                // Past the kinds a random change picks from: an invoice of
                // the user's business, a sale when `b` is odd.
                HomeFile file = b >= BUSINESS_INVOICE ? business_invoice(a, b % 2 == 1, at_day(2025, 6, 1 + a % 28))
                                                      : generated_file(b, 1000 + a);
                write_dated((a % 5 == 0 ? desktop() : downloads()) / file.rel, file.bytes, file.modified);
                break;
            }
            case Kind::Rewrite: {
                const auto file = file_at(a);
                if (!file) break;
                write_dated(*file, testing::read_file(*file) + fmt::format("\nwritten again {}\n", b),
                            modified_of(*file) + 86'400);
                break;
            }
            case Kind::RewriteRestored: {
                const auto file = file_at(a);
                if (!file) break;
                std::string bytes = testing::read_file(*file);
                if (bytes.empty()) bytes = "x";
                const size_t at = b % bytes.size();
                bytes[at] = bytes[at] == 'Q' ? 'R' : 'Q';
                write_dated(*file, bytes, modified_of(*file));
                break;
            }
            case Kind::Rename: {
                const auto file = file_at(a);
                if (!file) break;
                const fs::path to = (b % 3 == 0 ? other_watched(*file) : file->parent_path()) /
                                    fmt::format("{} {}{}", file->stem().native(), b, file->extension().native());
                if (fs::exists(to)) break;
                fs::rename(*file, to);
                m_changed.push_back(to);
                break;
            }
            case Kind::Copy: {
                const auto file = file_at(a);
                if (!file) break;
                const fs::path to = (b % 3 == 0 ? other_watched(*file) : file->parent_path()) /
                                    fmt::format("{} copy {}{}", file->stem().native(), b, file->extension().native());
                if (fs::exists(to)) break;
                // Half the copies keep the original's last write.
                write_dated(to, testing::read_file(*file), modified_of(*file) + (b % 2 == 0 ? 0 : 3'600));
                break;
            }
            case Kind::Delete: {
                if (const auto file = file_at(a)) fs::remove(*file);
                break;
            }
            case Kind::Redate: {
                const auto file = file_at(a);
                if (!file) break;
                const int year = std::stoi(format_local(modified_of(*file), "%Y"));
                testing::set_modified(*file, b % 2 == 0 ? at_day(year - 1, 12, 31, 23) : at_day(year + 1, 1, 1, 1));
                m_changed.push_back(*file);
                break;
            }
            case Kind::MakeFolder: {
                const int64_t when = at_day(2025, 1 + a % 12, 1 + b % 28);
                if (b % 4 == 0) {
                    for (uint32_t n = 0; n < 3; ++n) {
                        HomeFile file = generated_file(a + n * 4, 2000 + a * 3 + n);
                        write_dated(downloads() / fmt::format("New folder ({})", a % 50) / file.rel, file.bytes,
                                    file.modified);
                    }
                } else if (b % 4 == 1) {
                    write_dated(downloads() / fmt::format("app-{}", a) / "package.json",
                                fmt::format("{{\"name\": \"app-{}\"}}\n", a), when);
                    write_dated(downloads() / fmt::format("app-{}", a) / "index.js", "start();\n", when);
                } else if (b % 4 == 2) {
                    fs::create_directories(m_home / "Documents" / "Finance" / "Invoices" / VENDORS[a % 4]);
                } else {
                    fs::create_directories(desktop() / fmt::format("Folder {}", a));
                }
                break;
            }
            case Kind::RenameFolder: {
                const auto all = folders();
                if (all.empty()) break;
                const fs::path folder = all[a % all.size()];
                const fs::path to = folder.parent_path() / (b % 2 == 0 ? fmt::format("New folder ({})", b % 50)
                                                                       : folder.filename().native() + " old");
                if (fs::exists(to)) break;
                fs::rename(folder, to);
                m_changed.push_back(to);
                break;
            }
            case Kind::SshMatch: {
                const std::string config = b % 3 == 0 ? "Host build-box\n    HostName 10.20.0.5\n"
                                                      : fmt::format("Match host box-{}\n{}", b, key_line(a));
                testing::write_file(m_home / ".ssh/config", config);
                break;
            }
            case Kind::SshInclude: {
                testing::write_file(m_home / ".ssh/config", "Include hosts/*.conf\nHost build-box\n    User mara\n");
                const fs::path include = m_home / ".ssh/hosts" / fmt::format("h{}.conf", b % 3);
                if (b % 4 == 3)
                    fs::remove(include);
                else
                    testing::write_file(include, fmt::format("Host h{}\n{}", b, key_line(a)));
                break;
            }
            case Kind::SshRenameOver: {
                const fs::path config = m_home / ".ssh/config";
                const int64_t before = fs::exists(config) ? modified_of(config) : at_day(2025, 1, 1);
                const fs::path next = m_home / ".ssh/config.new";
                testing::write_file(next, b % 2 == 0 ? "Host w\n" + key_line(a) : std::string("Host w\n    User x\n"));
                testing::set_modified(next, before);
                fs::rename(next, config);
                break;
            }
            case Kind::Rule: {
                constexpr const char* RULES[] = {
                    "Boarding passes go into Documents/Travel", "Receipts go into Documents/Receipts/Kept",
                    "Screenshots go into Pictures/Shots", "Minutes go into Documents/Meetings",
                    "Invoices from Kestrel Freight go into Documents/Freight"};
                const auto added = m_program->call("add_rule", {{"text", RULES[a % std::size(RULES)]}});
                EXPECT_TRUE(added.ok) << added.error;
                break;
            }
            case Kind::Setting: {
                Settings settings = current_settings(m_program->state());
                switch (a % 10) {
                    case 0:
                        settings.rename_files = !settings.rename_files;
                        break;
                    case 1:
                        settings.organize_folders = !settings.organize_folders;
                        break;
                    case 2:
                        settings.sort_messy_folders = !settings.sort_messy_folders;
                        break;
                    case 3:
                        settings.date_layout = DateLayout((uint8_t(settings.date_layout) + 1 + b % 3) % 4);
                        break;
                    case 4:
                        settings.folder_quiet_days = settings.folder_quiet_days == 0 ? 2 : 0;
                        break;
                    case 5:
                        if (settings.excluded_exts.empty())
                            settings.excluded_exts = {"csv"};
                        else
                            settings.excluded_exts.clear();
                        break;
                    case 6:
                        settings.never_touch.push_back(fmt::format("*{}*", b % 10));
                        break;
                    case 7:
                        settings.watched = settings.watched.size() > 1 ? std::vector<fs::path>{downloads()}
                                                                       : std::vector<fs::path>{downloads(), desktop()};
                        break;
                    case 8:
                        settings.split_sales_purchases = !settings.split_sales_purchases;
                        break;
                    default:
                        settings.auto_cleanup = !settings.auto_cleanup;
                        break;
                }
                const auto saved = m_program->call("save_settings", {{"settings", to_json(settings)}});
                EXPECT_TRUE(saved.ok) << saved.error;
                break;
            }
            case Kind::Correct:
            case Kind::Approve: {
                const auto listed = m_program->call("list_proposals", {{"group", "organize"}});
                ASSERT_TRUE(listed.ok) << listed.error;
                std::vector<std::pair<std::string, std::string>> pending;  // src, id
                for (const OrderedJson& p : listed.value) pending.emplace_back(p["src"], p["id"]);
                if (pending.empty()) break;
                std::ranges::sort(pending);
                const std::string& id = pending[a % pending.size()].second;
                if (kind == Kind::Approve) {
                    const auto approved = m_program->call("approve", {{"ids", std::vector<std::string>{id}}});
                    EXPECT_TRUE(approved.ok) << approved.error;
                    break;
                }
                constexpr const char* DESTINATIONS[] = {"~/Documents/Kept", "~/Documents/Finance/Bank statements",
                                                        "~/Documents/Notes", "~/Pictures/Saved"};
                OrderedJson args = {{"id", id}, {"destDir", DESTINATIONS[b % std::size(DESTINATIONS)]}};
                if (b % 3 == 0)
                    args["newName"] =
                        fmt::format("kept {}{}", b, fs::path(pending[a % pending.size()].first).extension().native());
                const auto corrected = m_program->call("correct", args);
                EXPECT_TRUE(corrected.ok) << corrected.error;
                break;
            }
            case Kind::HandedPass: {
                std::vector<fs::path> paths;
                for (const fs::path& path : m_changed)
                    if (fs::exists(path)) paths.push_back(path);
                if (paths.empty())
                    if (const auto file = file_at(a)) paths.push_back(*file);
                if (paths.empty()) break;
                Settings settings = current_settings(m_program->state());
                settings.watched = watched_folders(settings);
                auto stats = organize_pass(m_program->state(), settings, m_home, paths, AutoApply::Never);
                EXPECT_TRUE(stats) << stats.error().full();
                break;
            }
            case Kind::Restart:
                if (m_program) {
                    stop();
                    start();
                }
                break;
            case Kind::Stop:
                if (m_program) stop();
                break;
            case Kind::ScanNow:
                if (!m_found_at_once)
                    if (auto found = compare(m_number)) {
                        found->text = "  (scanned at once, amid the step's changes)\n" + found->text;
                        m_found_at_once = std::move(found);
                    }
                break;
        }
    }

    fs::path m_root;
    fs::path m_home;
    std::optional<ProgramOverStore> m_program;
    size_t m_number = 0;  // of the step made last
    std::chrono::steady_clock::time_point m_changed_at;
    std::optional<Difference> m_found_at_once;
    // Files this step wrote, for a pass over the files handed to it.
    std::vector<fs::path> m_changed;
    // The program's acts asked for while it was stopped.
    std::vector<Change> m_deferred;
};

// ---------------------------------------------------------------------------
// Shrinking

class FreshScans : public testing::TempHome {
protected:
    // Plays the sequences side by side, each in a home of its own: a step's
    // changes are made, and the scans after it wait while the other
    // sequences scan theirs. The first difference of each, if any.
    std::vector<std::optional<Difference>> play(const std::vector<const Sequence*>& sequences) {
        std::vector<std::unique_ptr<SequenceRun>> runs;
        std::vector<std::optional<Difference>> found(sequences.size());
        size_t longest = 0;
        for (size_t i = 0; i < sequences.size(); ++i) {
            runs.push_back(std::make_unique<SequenceRun>(home() / fmt::format("run-{}", ++m_runs)));
            found[i] = runs[i]->begin();
            if (!found[i] && !sequences[i]->empty()) found[i] = runs[i]->make(sequences[i]->front(), 1);
            longest = std::max(longest, sequences[i]->size());
        }
        for (size_t s = 1; s <= longest; ++s)
            for (size_t i = 0; i < sequences.size(); ++i) {
                if (found[i] || s > sequences[i]->size()) continue;
                found[i] = runs[i]->check();
                if (!found[i] && s < sequences[i]->size()) found[i] = runs[i]->make((*sequences[i])[s], s + 1);
            }
        for (size_t i = 0; i < sequences.size(); ++i)
            if (!found[i]) {
                const auto [answers, followed] = runs[i]->reuses();
                m_answered_at_once += answers;
                m_followed += followed;
            }
        return found;
    }
    std::optional<Difference> play(const Sequence& sequence) { return play({&sequence}).front(); }

    // The shortest sequence found that still fails: the steps after the
    // failing one dropped, then each step, then each change, as long as the
    // sequence without it fails; for five minutes at most, since a sequence
    // played alone waits at each step.
    std::pair<Sequence, Difference> shrink(Sequence sequence, Difference failure) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        const auto time_left = [&] { return std::chrono::steady_clock::now() < until; };
        sequence.resize(std::min(sequence.size(), failure.step));
        bool smaller = true;
        while (smaller && time_left()) {
            smaller = false;
            for (size_t s = 0; s < sequence.size() && time_left(); ++s) {
                Sequence candidate = sequence;
                candidate.erase(candidate.begin() + std::ptrdiff_t(s));
                if (auto found = play(candidate)) {
                    sequence = std::move(candidate);
                    sequence.resize(std::min(sequence.size(), found->step));
                    failure = std::move(*found);
                    smaller = true;
                    --s;
                }
            }
            for (size_t s = 0; s < sequence.size() && time_left(); ++s)
                for (size_t c = 0; sequence[s].size() > 1 && c < sequence[s].size() && time_left(); ++c) {
                    Sequence candidate = sequence;
                    candidate[s].erase(candidate[s].begin() + std::ptrdiff_t(c));
                    if (auto found = play(candidate)) {
                        sequence = std::move(candidate);
                        failure = std::move(*found);
                        smaller = true;
                        --c;
                    }
                }
        }
        return {std::move(sequence), std::move(failure)};
    }

    int m_runs = 0;
    uint64_t m_answered_at_once = 0;
    uint64_t m_followed = 0;
};

// The whole number the variable `name` holds, `fallback` when it is unset or
// empty; none for other text.
std::optional<uint64_t> number_from_environment(const char* name, uint64_t fallback) {
    const std::string_view value = std::getenv(name) ? std::getenv(name) : "";
    if (value.empty()) return fallback;
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

// The first of the seeds every run plays when none is asked for.
constexpr uint64_t FIXED_SEED = 20261218;

// Sequences kept, played beside the random ones: two that make every kind of
// change, and the shrunk cases of failures found. A known fault is not
// played: it is skipped, naming why.
struct KeptCase {
    const char* name;
    Sequence steps;
    const char* known_fault = nullptr;
};

const KeptCase KEPT_CASES[] = {
    {"every change of files, folders and the SSH configuration",
     {{{Kind::Add, 1, 0}, {Kind::Add, 2, 3}},
      {{Kind::Rewrite, 4, 1}, {Kind::RewriteRestored, 7, 5}},
      {{Kind::Rename, 9, 1}, {Kind::Copy, 11, 3}, {Kind::Delete, 13, 0}},
      {{Kind::Redate, 15, 0}, {Kind::Redate, 16, 1}},
      {{Kind::MakeFolder, 3, 0}, {Kind::MakeFolder, 4, 1}, {Kind::MakeFolder, 5, 2}, {Kind::RenameFolder, 2, 0}},
      {{Kind::SshMatch, 0, 1}, {Kind::SshInclude, 1, 2}},
      {{Kind::SshRenameOver, 0, 0}},
      {{Kind::RewriteRestored, 20, 9}}}},
    {"every act of the program, restarts, changes while stopped and many at once",
     {{{Kind::Rule, 0, 0}, {Kind::Setting, 3, 0}},
      {{Kind::Correct, 2, 1}, {Kind::Approve, 5, 0}},
      {{Kind::Add, 30, 7}, {Kind::HandedPass, 0, 0}, {Kind::Rewrite, 31, 0}, {Kind::ScanNow, 0, 0}},
      {{Kind::Restart, 0, 0}},
      {{Kind::Stop, 0, 0}, {Kind::Add, 40, 1}, {Kind::Rewrite, 20, 2}, {Kind::Rule, 1, 0}, {Kind::Delete, 8, 0}},
      {{Kind::Add, 50, 0},
       {Kind::Add, 51, 1},
       {Kind::Add, 52, 2},
       {Kind::Rename, 30, 3},
       {Kind::Copy, 31, 1},
       {Kind::Setting, 7, 0},
       {Kind::SshMatch, 1, 3},
       {Kind::RenameFolder, 5, 1}},
      {{Kind::Restart, 0, 0}, {Kind::Rewrite, 12, 4}}}},
    // The user's business issues and is billed (it is then one); each
    // invoice with a party it dealt with before changes the plans of the
    // earlier ones ("2 documents to …").
    {"the business's invoices with parties it dealt with before",
     {{{Kind::Add, 1, BUSINESS_INVOICE + 1}, {Kind::Add, 3, BUSINESS_INVOICE}},
      {{Kind::Add, 4, BUSINESS_INVOICE + 1}},
      {{Kind::Add, 6, BUSINESS_INVOICE}, {Kind::Add, 7, BUSINESS_INVOICE + 1}},
      {{Kind::Add, 9, 0}, {Kind::Add, 10, BUSINESS_INVOICE + 1}}}},
    // A purchase rewritten, its last write kept, no longer names the
    // business: with one purchase left it is no own business, in the pass
    // that reads it.
    {"one of the business's purchases rewritten into another's", {{{Kind::RewriteRestored, 525, 818}}}},
};

TEST_F(FreshScans, EveryScanAfterRandomChangesIsAFreshProgramsScan) {
    const char* seed_text = std::getenv("VANTOLI_FRESH_SCAN_SEED");
    const auto asked_seed = seed_text && seed_text == std::string_view("random")
                                ? std::optional<uint64_t>(std::random_device{}())
                                : number_from_environment("VANTOLI_FRESH_SCAN_SEED", FIXED_SEED);
    const auto asked_count = number_from_environment("VANTOLI_FRESH_SCAN_SEQUENCES", 4);
    const auto asked_steps = number_from_environment("VANTOLI_FRESH_SCAN_STEPS", 8);
    ASSERT_TRUE(asked_seed) << "VANTOLI_FRESH_SCAN_SEED must be a whole number or \"random\".";
    ASSERT_TRUE(asked_count && asked_steps)
        << "VANTOLI_FRESH_SCAN_SEQUENCES and VANTOLI_FRESH_SCAN_STEPS must be whole numbers.";
    const uint64_t seed = *asked_seed, count = *asked_count, steps = *asked_steps;
    std::cout << "fresh scans: seed " << seed << ", " << count << " sequences of " << steps << " steps\n";
    std::vector<Sequence> random;
    for (uint64_t i = 0; i < count; ++i) random.push_back(random_sequence(seed + i, steps));
    // The kept cases are played beside them.
    std::vector<const Sequence*> played;
    std::vector<const KeptCase*> kept;
    for (const KeptCase& c : KEPT_CASES)
        if (!c.known_fault) {
            played.push_back(&c.steps);
            kept.push_back(&c);
        }
    for (const Sequence& sequence : random) played.push_back(&sequence);
    const auto found = play(played);
    std::cout << "fresh scans: the running program answered " << m_answered_at_once << " scans at once and followed "
              << m_followed << " changes\n";

    for (size_t i = 0; i < kept.size(); ++i)
        if (found[i])
            ADD_FAILURE() << "The running program's scan differs from a fresh program's after step " << found[i]->step
                          << " of the kept case \"" << kept[i]->name << "\":\n"
                          << found[i]->text;
    for (size_t i = 0; i < random.size(); ++i) {
        const auto& failure = found[kept.size() + i];
        if (!failure) continue;
        std::cout << "fresh scans: sequence " << i << " (seed " << seed + i << ") differs after step " << failure->step
                  << ", shrinking:\n"
                  << as_code(random[i]) << "\n"
                  << failure->text;
        // Played alone, each step's scans wait for its changes to be trusted.
        const auto [shrunk, last] = shrink(random[i], *failure);
        ADD_FAILURE() << "The running program's scan differs from a fresh program's after step " << failure->step
                      << " of sequence " << i << " (VANTOLI_FRESH_SCAN_SEED=" << seed + i
                      << " VANTOLI_FRESH_SCAN_SEQUENCES=1 VANTOLI_FRESH_SCAN_STEPS=" << steps << "):\n"
                      << failure->text << "Shrunk to " << shrunk.size() << " step(s), failing at step " << last.step
                      << ":\n"
                      << last.text << "As a row of KEPT_CASES:\n    {\"seed " << seed + i << "\", " << as_code(shrunk)
                      << "},\n";
    }
}

// A kept case that is a known fault is not played with the others: it is
// skipped, naming why.
std::vector<size_t> known_faults() {
    std::vector<size_t> faults;
    for (size_t i = 0; i < std::size(KEPT_CASES); ++i)
        if (KEPT_CASES[i].known_fault) faults.push_back(i);
    return faults;
}

class KnownFaults : public ::testing::TestWithParam<size_t> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KnownFaults);

TEST_P(KnownFaults, AreSkippedNamingWhy) { GTEST_SKIP() << KEPT_CASES[GetParam()].known_fault; }

INSTANTIATE_TEST_SUITE_P(Kept, KnownFaults, ::testing::ValuesIn(known_faults()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char c : std::string_view(KEPT_CASES[info.param].name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

}  // namespace
}  // namespace vantoli::fresh_scan
