// One new file in Downloads, organized by the watcher's pass as the running
// program runs it (run_organize_pass over that one path, institutions
// installed, automatic moves allowed), over a store of VANTOLI_MOVE_BENCH_FILES
// stored files (20,000 unless asked) built like a real home, every file on
// disk: three fifths text documents (a third of them invoices of 20 companies
// with a "Bill to" line and an IBAN, one of the companies the user's own
// business, a third bank statements, a third letters) and two fifths photos,
// in nested folders of about 80 files each (1,250 at 100,000 files); the 20
// companies adopted with their folders; one pending proposal per hundred
// files. No store keeper runs: the copy it would make of a run's first
// session is written on a thread of its own, outside the measured moves.
// `invoice` 0 moves a shopping list, 1 an invoice of the own business (which
// brings the own-business detection up to date).
// The figure is the process's CPU time per move (getrusage, every thread);
// `first_cpu_s` is the CPU of the row's first move, untimed (in the first row,
// the first move after onboarding, once the program's first cycle ran its
// upkeep and its full pass, as it does before any move).
// BM_ScanAfterInvoiceAdded: the `scan` command over the same home once its
// Downloads holds VANTOLI_SCAN_BENCH_FILES more files of the same kinds
// (flat), after one invoice was added there.
// Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/institution_sources.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/proposal.h"
#include "core/settings.h"
#include "engine/engine_state.h"
#include "engine/proposals.h"
#include "engine/scan_commands.h"
#include "entities/companies.h"
#include "find_walk.h"
#include "lifeadmin/reconcile.h"
#include "proc_io.h"
#include "watcher/background_pass.h"
#include "watcher/follow_ups.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

int stored_count() {
    const char* asked = std::getenv("VANTOLI_MOVE_BENCH_FILES");
    return asked ? std::max(100, std::atoi(asked)) : 20'000;
}

template <class T>
T checked(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().full());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

Result<bool> table_exists(Database& db, std::string_view name) {
    auto row = VTL_TRY(db.query("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = ?1)", name));
    return VTL_TRY(row.step()) && row.int64(0) != 0;
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void write_old_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    const utimbuf times{.actime = 1'600'000'000, .modtime = 1'600'000'000};
    ::utime(path.c_str(), &times);
}

// The user's own business, which issues invoices to its clients and is
// billed by its suppliers; the other companies stand on one side only.
constexpr std::string_view OWN_BUSINESS = "Brightline Studio";
const char* const CLIENTS[] = {"Northwind Traders", "Contoso Pharma", "Fabrikam Textiles", "Tailspin Toys",
                               "Litware Systems",   "Adatum Freight", "Proseware Media",   "Wingtip Outdoor"};
const char* const SUPPLIERS[] = {"Coho Vineyard",       "Lucerne Publishing", "Margie Travel",
                                 "Alpine Ski House",    "Blue Yonder Air",    "Graphic Design Institute",
                                 "Humongous Insurance", "Trey Research"};
const char* const UTILITIES[] = {"Fourth Coffee Energy", "Wide World Telecom", "City Water Works"};
const char* const BANKS[] = {"First Harbour Bank", "Meridian Savings", "Crescent Credit Union"};

std::string iban(int i) {
    return fmt::format("DE{:02} 3704 0044 {:04} {:04} {:02}", 10 + i % 89, i % 10'000, (i * 7) % 10'000, i % 100);
}

struct StoredDocument {
    fs::path path;
    std::string category;
    std::string vendor;  // empty for none
    std::string text;    // empty for none (photos)
};

// The `n`th invoice (its issuer decides its folder): issued by the own
// business to a client, billed to it by a supplier, or a utility's bill to
// the user.
StoredDocument invoice(const fs::path& home, int n, int leaf) {
    const int side = leaf % 4;
    const int year = 2018 + (leaf / 4) % 7;
    std::string issuer;
    std::string buyer;
    fs::path folder;
    if (side == 0 || side == 1) {
        issuer = OWN_BUSINESS;
        buyer = CLIENTS[(leaf / 28 + side) % std::size(CLIENTS)];
        folder = home / "Work" / issuer / "Invoices" / buyer / std::to_string(year);
    } else if (side == 2) {
        issuer = SUPPLIERS[(leaf / 28) % std::size(SUPPLIERS)];
        buyer = OWN_BUSINESS;
        folder = home / "Documents" / "Finance" / "Invoices" / issuer / std::to_string(year);
    } else {
        issuer = UTILITIES[(leaf / 28) % std::size(UTILITIES)];
        buyer = "Jordan Example";
        folder = home / "Documents" / "Finance" / "Bills" / issuer / std::to_string(year);
    }
    if (leaf / 1'000 > 0) folder /= fmt::format("Part {}", leaf / 1'000);
    const std::string text = fmt::format(
        "{}\n{} Harbour Road, 20{:03} Hamburg\nVAT ID DE{:09}\n\nInvoice INV-{}-{:05}\nInvoice date: {}-{:02}-{:02}\n\n"
        "Bill to:\n{}\n{} Market Street\n\nConsulting and design services, {} hours at EUR 85.00\n"
        "Subtotal EUR {}.00\nVAT 19%\nTotal due: EUR {}.00\n\nPlease pay within 30 days to IBAN {} (BIC "
        "COBADEFFXXX).\n",
        issuer, 1 + n % 90, n % 1'000, 100'000'000 + n, year, n, year, 1 + n % 12, 1 + n % 28, buyer, 1 + n % 200,
        1 + n % 40, 85 * (1 + n % 40), 101 * (1 + n % 40), iban(n));
    return {folder / fmt::format("invoice-{}-{:05}.txt", year, n), "Invoice", issuer, text};
}

StoredDocument statement(const fs::path& home, int n, int leaf) {
    const char* bank = BANKS[leaf % std::size(BANKS)];
    const int year = 2018 + (leaf / 3) % 7;
    fs::path folder = home / "Documents" / "Finance" / "Statements" / bank / std::to_string(year);
    if (leaf / 21 > 0) folder /= fmt::format("Account {}", leaf / 21);
    const std::string text = fmt::format(
        "{}\nStatement of account no. {}\nAccount holder: Jordan Example\nIBAN {}\nPeriod {}-{:02}-01 to "
        "{}-{:02}-28\n\nOpening balance EUR {}.{:02}\nCard payment Fourth Coffee Energy -{}.00\n"
        "Transfer from {} +{}.00\nClosing balance EUR {}.{:02}\n",
        bank, n, iban(n + 7), year, 1 + n % 12, year, 1 + n % 12, 1'000 + n % 5'000, n % 100, 20 + n % 80,
        CLIENTS[n % std::size(CLIENTS)], 500 + n % 900, 1'400 + n % 5'000, (n * 3) % 100);
    return {folder / fmt::format("statement-{}-{:05}.txt", year, n), "Statement", bank, text};
}

StoredDocument letter(const fs::path& home, int n, int leaf) {
    const int year = 2018 + leaf % 7;
    fs::path folder = home / "Documents" / "Letters" / std::to_string(year) / fmt::format("{:02}", 1 + (leaf / 7) % 12);
    if (leaf / 84 > 0) folder /= fmt::format("Box {}", leaf / 84);
    const std::string text = fmt::format(
        "Jordan Example\n{} Market Street\n\n{}-{:02}-{:02}\n\nDear neighbour,\n\nthank you for your letter of "
        "last week about the garden fence and the hedge. We would be glad to talk it over on Saturday {}.\n\n"
        "Kind regards,\nJordan\n",
        1 + n % 200, year, 1 + n % 12, 1 + n % 28, n % 30);
    return {folder / fmt::format("letter-{:05}.txt", n), "Docs", "", text};
}

StoredDocument photo(const fs::path& home, int n, int leaf) {
    const int year = 2015 + leaf % 10;
    const fs::path folder = home / "Pictures" / std::to_string(year) / fmt::format("Trip {}", leaf / 10);
    return {folder / fmt::format("IMG_{:05}.jpg", n), "Photo", "", ""};
}

// Of every ten stored files, two invoices, two statements, two letters and
// four photos; each kind fills its folders 80 files at a time.
StoredDocument stored_document(const fs::path& home, int i) {
    constexpr int PER_FOLDER = 80;
    const int slot = i % 10;
    const int round = i / 10;
    if (slot < 2) {
        const int n = round * 2 + slot;
        return invoice(home, n, n / PER_FOLDER);
    }
    if (slot < 4) {
        const int n = round * 2 + slot - 2;
        return statement(home, n, n / PER_FOLDER);
    }
    if (slot < 6) {
        const int n = round * 2 + slot - 4;
        return letter(home, n, n / PER_FOLDER);
    }
    const int n = round * 4 + slot - 6;
    return photo(home, n, n / PER_FOLDER);
}

class MoveBenchHome {
public:
    MoveBenchHome() {
        std::string pattern = (fs::temp_directory_path() / "vantoli-move-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        m_home = m_root / "home";
        for (const char* folder : {"Downloads", "Desktop", "Documents", "Pictures", "Music", "Videos"})
            fs::create_directories(m_home / folder);
        ::setenv("HOME", m_home.c_str(), 1);
        const int rows = stored_count();
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.watched = {m_home / "Downloads"};
        settings.stability_secs = 0;
        Database db = checked(open_database(m_root / "vantoli.db"));
        checked(db.exec("BEGIN"));
        for (int i = 0; i < rows; ++i) {
            const StoredDocument document = stored_document(m_home, i);
            const std::string bytes =
                document.text.empty() ? fmt::format("\xFF\xD8\xFF\xE0 photo {}", i) : document.text;
            write_old_file(document.path, bytes);
            const bool image = document.category == "Photo";
            checked(db.execute(
                "INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, hash, text, seen_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, NULLIF(?6, ''), ?7, 1600000000, lower(hex(randomblob(16))), "
                "NULLIF(?8, ''), 1600000000)",
                document.path.native(), document.path.filename().native(), image ? "jpg" : "txt",
                image ? "image" : "document", document.category, document.vendor, static_cast<int64_t>(bytes.size()),
                document.text));
        }
        checked(
            db.exec("INSERT INTO files_fts (rowid, name, category, vendor, project, text, path) "
                    "SELECT id, name, category, vendor, project, text, path FROM files"));
        // Every row now has its full-text row, as a pass leaves it.
        if (checked(table_exists(db, "files_behind_index"))) checked(db.exec("DELETE FROM files_behind_index"));
        for (int i = 0; i < rows / 100; ++i) {
            const fs::path src = m_home / "Desktop" / fmt::format("waiting-{}.txt", i);
            write_old_file(src, "waiting");
            Proposal p;
            p.id = fmt::format("pending-{}", i);
            p.src = src.native();
            p.name = src.filename().native();
            p.dest_dir = (m_home / "Documents" / "Notes").native();
            p.category = "Notes";
            p.file_kind = FileKind::Document;
            p.reasons = {"Looks like notes"};
            p.confidence = 50;
            p.size = 7;
            p.created_at = unix_now();
            p.pref_key = "notes";
            checked(insert_proposal(db, p));
        }
        // The 20 companies, adopted as the watcher adopts institutions, each
        // with its folder.
        const auto adopt = [&](std::string_view name, const fs::path& folder) {
            fs::create_directories(folder);
            checked(upsert_company(db, name, folder.native()));
            checked(db.execute("UPDATE companies SET auto = '1', kind = 'company' WHERE name = ?1", name));
        };
        adopt(OWN_BUSINESS, m_home / "Work" / std::string(OWN_BUSINESS));
        for (const char* name : CLIENTS) adopt(name, m_home / "Work" / "Clients" / name);
        for (const char* name : SUPPLIERS) adopt(name, m_home / "Documents" / "Finance" / "Invoices" / name);
        for (const char* name : UTILITIES) adopt(name, m_home / "Documents" / "Finance" / "Bills" / name);
        checked(db.exec("COMMIT"));
        m_state = std::make_shared<AppState>(std::move(db), settings);
        app::install_institution_sources();
    }
    ~MoveBenchHome() {
        m_state.reset();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    const fs::path& home() const { return m_home; }
    const std::shared_ptr<AppState>& state() const { return m_state; }

private:
    fs::path m_root;
    fs::path m_home;
    std::shared_ptr<AppState> m_state;
};

MoveBenchHome& move_home() {
    static MoveBenchHome home;
    return home;
}

void BM_WatcherMove(benchmark::State& bench) {
    MoveBenchHome& home = move_home();
    const bool invoice_moved = bench.range(0) == 1;
    static int next = 0;
    // The first pass reads what a started program has already read.
    const auto one_move = [&] {
        ++next;
        fs::path file = home.home() / "Downloads" / fmt::format("notes {}.txt", next);
        std::string text = fmt::format("shopping list {}: bread, milk, eggs", next);
        if (invoice_moved) {
            StoredDocument document = invoice(home.home(), 900'000 + next, 0);
            file = home.home() / "Downloads" / document.path.filename();
            text = std::move(document.text);
        }
        write_old_file(file, text);
        run_organize_pass(home.state(), std::vector<fs::path>{file});
        return file;
    };
    // What the started program's first cycle does before any move (untimed):
    // every stored text read for dates (the life-admin upkeep), then the full
    // pass with its follow-ups, which adopts institutions.
    static const bool started = [&] {
        checked(reconcile_deadlines(*home.state()));
        run_organize_pass(home.state(), std::nullopt);
        join_follow_ups();
        return true;
    }();
    (void)started;
    const double first_before = cpu_seconds();
    bench::tell_perf("enable");
    (void)one_move();
    bench::tell_perf("disable");
    const double first_cpu = cpu_seconds() - first_before;
    double cpu = 0;
    int64_t left = 0;
    bench::tell_perf("enable");
    for (auto _ : bench) {
        const double before = cpu_seconds();
        const fs::path file = one_move();
        cpu += cpu_seconds() - before;
        left += fs::exists(file) ? 1 : 0;
    }
    bench::tell_perf("disable");
    bench.counters["stored_files"] = stored_count();
    bench.counters["cpu_s_per_move"] = cpu / static_cast<double>(bench.iterations());
    bench.counters["left_in_downloads"] = static_cast<double>(left);
    bench.counters["first_cpu_s"] = first_cpu;
}
BENCHMARK(BM_WatcherMove)
    ->ArgName("invoice")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

int scanned_count() {
    const char* asked = std::getenv("VANTOLI_SCAN_BENCH_FILES");
    return asked ? std::max(100, std::atoi(asked)) : 20'000;
}

// Fills Downloads once with VANTOLI_SCAN_BENCH_FILES files of the stored
// kinds (invoices of the adopted companies, statements, letters, photos), flat
// and dated long ago, and scans until the scans have read them.
void settle_scanned_downloads(MoveBenchHome& home) {
    static bool settled = false;
    if (settled) return;
    settled = true;
    const fs::path downloads = home.home() / "Downloads";
    for (int i = 0; i < scanned_count(); ++i) {
        const StoredDocument document = stored_document(home.home(), 2'000'000 + i);
        write_old_file(downloads / document.path.filename(),
                       document.text.empty() ? fmt::format("\xFF\xD8\xFF\xE0 photo {}", i) : document.text);
    }
    for (int pass = 0; pass < 3; ++pass) {
        (void)scan(*home.state(), false, std::nullopt);
        bench::wait_for_trim();
    }
    // The last scan before the timed ones meets a home a few seconds old.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    (void)scan(*home.state(), false, std::nullopt);
    bench::wait_for_trim();
}

// One invoice added to Downloads of the onboarded home (`issuer` 0: billed to
// the own business by an adopted supplier, 1: issued by the own business to a
// client, 2: billed to it by a company not adopted yet), dated an hour back,
// then the `scan` command as the program runs it, nothing applied: the scan
// that meets the invoice (`after` 0) or the one after it (`after` 1, the one
// that met it untimed before). `plans_made` is the plans a timed scan made
// afresh (the number of files when it planned every one again).
void BM_ScanAfterInvoiceAdded(benchmark::State& bench) {
    MoveBenchHome& home = move_home();
    settle_scanned_downloads(home);
    AppState& app = *home.state();
    const int64_t issuer = bench.range(0);
    const bool after_that = bench.range(1) == 1;
    static int added = 0;
    uint64_t planned = 0;
    uint64_t answered = 0;
    uint64_t followed = 0;
    double cpu = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        ++added;
        StoredDocument document = invoice(home.home(), 800'000 + added, issuer == 1 ? 0 : 2);
        if (issuer == 2) {
            const std::string company = fmt::format("Nordlicht Papier {} GmbH", added);
            document.text.replace(0, document.text.find('\n'), company);
        }
        const fs::path file = home.home() / "Downloads" / document.path.filename();
        fs::create_directories(file.parent_path());
        std::ofstream(file) << document.text;
        const auto settled = std::chrono::system_clock::now() - std::chrono::hours(1);
        const timespec when{std::chrono::system_clock::to_time_t(settled), 0};
        const timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        if (after_that) {
            (void)scan(app, false, std::nullopt);
            bench::wait_for_trim();
        }
        const uint64_t kept_before = engine_state(app)->analysis.plans.kept_count();
        const uint64_t answers_before = engine_state(app)->nothing_dirty_passes;
        const uint64_t followed_before = engine_state(app)->few_dirty_passes;
        const double cpu_before = cpu_seconds();
        bench.ResumeTiming();
        bench::tell_perf("enable");
        auto scanned = scan(app, false, std::nullopt);
        bench::tell_perf("disable");
        bench.PauseTiming();
        cpu += cpu_seconds() - cpu_before;
        planned += engine_state(app)->analysis.plans.kept_count() - kept_before;
        answered += engine_state(app)->nothing_dirty_passes - answers_before;
        followed += engine_state(app)->few_dirty_passes - followed_before;
        bench::wait_for_trim();
        bench.ResumeTiming();
        if (!scanned) {
            bench.SkipWithError(scanned.error().full().c_str());
            return;
        }
    }
    const double runs = static_cast<double>(bench.iterations());
    bench.counters["stored_files"] = stored_count();
    bench.counters["scanned_files"] = scanned_count();
    bench.counters["plans_made"] = static_cast<double>(planned) / runs;
    bench.counters["answered_at_once"] = static_cast<double>(answered) / runs;
    bench.counters["followed"] = static_cast<double>(followed) / runs;
    bench.counters["cpu_ms"] = cpu * 1e3 / runs;
}
BENCHMARK(BM_ScanAfterInvoiceAdded)
    ->ArgNames({"issuer", "after"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// find over the folders the scan walks (Downloads and Desktop) and over the
// whole nested home, as a whole process.
void BM_FindMoveHome(benchmark::State& bench) {
    const fs::path& home = move_home().home();
    if (bench.range(0) == 0)
        bench::time_find(bench, {"find", (home / "Downloads").native(), (home / "Desktop").native(), "-printf", ""});
    else
        bench::time_find(bench, {"find", home.native(), "-printf", ""});
}
BENCHMARK(BM_FindMoveHome)->ArgName("whole_home")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
