// The institutions step of the watcher's passes over an onboarded home in
// "Review everything" mode: VANTOLI_ADOPT_BENCH_FILES stored files (20,000
// unless asked) in nested folders outside the watched ones, of every ten three
// invoices of VANTOLI_ADOPT_BENCH_NAMES firms (23 unless asked; each a
// registered name, so each stands out), three letters and four photos, every
// file on disk; and a fiftieth as many loose files in Downloads, letters and
// invoices of the same firms, which the onboarding pass reads.
//
// BM_OnboardingAdoption: the onboarding pass (run_organize_pass over the
// watched folders) with the institutions step left for later, then that step
// alone (adopt_institutions as the pass calls it): the CPU of each, the
// institutions adopted and the files they were offered.
// BM_PassAfterOneFile: after it, one note dropped into Downloads (`moved` 0) or
// one loose file moved into a folder of Downloads (`moved` 1), then the
// watcher's pass over that path (run_organize_pass, institutions step
// included): its CPU, and the resident memory once the passes have given back
// what they free.
// Each figure is the process's CPU (getrusage, every thread). Results:
// bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/institution_sources.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "proc_io.h"
#include "watcher/background_pass.h"
#include "watcher/follow_ups.h"
#include "watcher/institutions.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

int env_count(const char* name, int fallback, int least) {
    const char* asked = std::getenv(name);
    return asked ? std::max(least, std::atoi(asked)) : fallback;
}

int stored_files() { return env_count("VANTOLI_ADOPT_BENCH_FILES", 20'000, 1'000); }
int firm_count() { return env_count("VANTOLI_ADOPT_BENCH_NAMES", 23, 1); }

template <class T>
T checked(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().full());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

void write_old_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    const utimbuf times{.actime = 1'600'000'000, .modtime = 1'600'000'000};
    ::utime(path.c_str(), &times);
}

const char* const FIRST[] = {"Harbour",  "Meadow",    "Granite", "Copper", "Silver", "Northgate",
                             "Oakridge", "Riverside", "Summit",  "Falcon", "Beacon", "Kestrel"};
const char* const SECOND[] = {"Plumbing", "Logistics", "Insurance", "Joinery", "Telecom", "Roofing"};
const char* const SUFFIX[] = {"Ltd", "GmbH", "Limited", "LLC"};

// The `i`th firm: "Harbour Plumbing Ltd", ...
std::string firm(int i) {
    const int n = i % firm_count();
    return fmt::format("{} {} {}", FIRST[n % std::size(FIRST)], SECOND[(n / std::size(FIRST)) % std::size(SECOND)],
                       SUFFIX[n % std::size(SUFFIX)]);
}

std::string invoice_text(int n) {
    return fmt::format(
        "{}\n{} Quay Street, Bristol\n\nInvoice INV-{:06}\nInvoice date: 2024-{:02}-{:02}\n\nBill to:\nJordan "
        "Example\n{} Market Street\n\nWork carried out, {} hours\nTotal due: GBP {}.00\n",
        firm(n), 1 + n % 90, n, 1 + n % 12, 1 + n % 28, 1 + n % 200, 1 + n % 40, 45 * (1 + n % 40));
}

std::string letter_text(int n) {
    return fmt::format(
        "Jordan Example\n{} Market Street\n\n2024-{:02}-{:02}\n\nDear neighbour,\n\nthank you for your note about "
        "the garden fence. Saturday {} suits us.\n\nKind regards,\nJordan\n",
        1 + n % 200, 1 + n % 12, 1 + n % 28, n % 30);
}

class AdoptionHome {
public:
    AdoptionHome() {
        std::string pattern = (fs::temp_directory_path() / "vantoli-adopt-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        m_home = m_root / "home";
        for (const char* folder : {"Downloads", "Desktop", "Documents", "Pictures"})
            fs::create_directories(m_home / folder);
        ::setenv("HOME", m_home.c_str(), 1);
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.watched = {m_home / "Downloads"};
        settings.stability_secs = 0;
        settings.auto_threshold = REVIEW_AUTO_THRESHOLD;
        Database db = checked(open_database(m_root / "vantoli.db"));
        checked(db.exec("BEGIN"));
        for (int i = 0; i < stored_files(); ++i) {
            const int slot = i % 10;
            const fs::path folder = m_home / "Documents" / "Archive" / fmt::format("{:04}", i / 80);
            fs::path path;
            std::string text;
            std::string category;
            if (slot < 3) {
                path = folder / fmt::format("invoice-{:06}.txt", i);
                text = invoice_text(i);
                category = "Invoice";
            } else if (slot < 6) {
                path = folder / fmt::format("letter-{:06}.txt", i);
                text = letter_text(i);
                category = "Docs";
            } else {
                path = folder / fmt::format("IMG_{:06}.jpg", i);
                category = "Photo";
            }
            const std::string bytes = text.empty() ? fmt::format("\xFF\xD8\xFF\xE0 photo {}", i) : text;
            write_old_file(path, bytes);
            const bool image = text.empty();
            checked(db.execute(
                "INSERT INTO files (path, name, ext, kind, category, size, modified, hash, text, seen_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1600000000, lower(hex(randomblob(16))), NULLIF(?7, ''), 1600000000)",
                path.native(), path.filename().native(), image ? "jpg" : "txt", image ? "image" : "document", category,
                static_cast<int64_t>(bytes.size()), text));
        }
        checked(
            db.exec("INSERT INTO files_fts (rowid, name, category, vendor, project, text, path) "
                    "SELECT id, name, category, vendor, project, text, path FROM files"));
        checked(db.exec("COMMIT"));
        // The loose files: half letters, half invoices of the firms.
        for (int i = 0; i < stored_files() / 50; ++i) {
            const bool bill = i % 2 == 0;
            write_old_file(m_home / "Downloads" / fmt::format("{}-{:05}.txt", bill ? "bill" : "note", i),
                           bill ? invoice_text(1'000'000 + i) : letter_text(i));
        }
        m_state = std::make_shared<AppState>(std::move(db), settings);
        app::install_institution_sources();
    }
    ~AdoptionHome() {
        m_state.reset();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    const fs::path& home() const { return m_home; }
    AppState& app() const { return *m_state; }
    const std::shared_ptr<AppState>& state() const { return m_state; }

    void set_institutions(bool on) { m_state->lock_settings()->auto_institutions = on; }

private:
    fs::path m_root;
    fs::path m_home;
    std::shared_ptr<AppState> m_state;
};

AdoptionHome& adoption_home() {
    static AdoptionHome home;
    return home;
}

struct Onboarded {
    double pass_cpu = 0;
    double adoption_cpu = 0;
    size_t adopted = 0;
    uint64_t offered = 0;
};

// The onboarding pass, its institutions step measured on its own.
const Onboarded& onboard() {
    static const Onboarded done = [] {
        AdoptionHome& home = adoption_home();
        Onboarded result;
        home.set_institutions(false);
        double before = cpu_seconds();
        run_organize_pass(home.state(), std::nullopt);
        join_follow_ups();
        result.pass_cpu = cpu_seconds() - before;
        home.set_institutions(true);
        before = cpu_seconds();
        const std::vector<InstitutionFolder> adopted =
            adopt_institutions(home.app(), current_settings(home.app()), home.home());
        result.adoption_cpu = cpu_seconds() - before;
        result.adopted = adopted.size();
        auto pending = checked(home.app().lock_db()->query("SELECT COUNT(*) FROM proposals WHERE status = 'pending'"));
        if (checked(pending.step())) result.offered = static_cast<uint64_t>(pending.int64(0));
        bench::wait_for_trim();
        return result;
    }();
    return done;
}

void BM_OnboardingAdoption(benchmark::State& bench) {
    const Onboarded& done = onboard();
    for (auto _ : bench) benchmark::DoNotOptimize(done.adopted);
    bench.counters["stored_files"] = stored_files();
    bench.counters["firms"] = firm_count();
    bench.counters["pass_cpu_s"] = done.pass_cpu;
    bench.counters["adoption_cpu_s"] = done.adoption_cpu;
    bench.counters["adopted"] = static_cast<double>(done.adopted);
    bench.counters["pending"] = static_cast<double>(done.offered);
}
BENCHMARK(BM_OnboardingAdoption)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PassAfterOneFile(benchmark::State& bench) {
    (void)onboard();
    AdoptionHome& home = adoption_home();
    const bool moved = bench.range(0) == 1;
    static int next = 0;
    double cpu = 0;
    for (auto _ : bench) {
        ++next;
        fs::path file;
        if (moved) {
            const fs::path from = home.home() / "Downloads" / fmt::format("note-{:05}.txt", 2 * next - 1);
            file = home.home() / "Downloads" / "Kept" / from.filename();
            fs::create_directories(file.parent_path());
            fs::rename(from, file);
        } else {
            file = home.home() / "Downloads" / fmt::format("dropped {}.txt", next);
            write_old_file(file, fmt::format("shopping list {}: bread, milk, eggs", next));
        }
        const double before = cpu_seconds();
        run_organize_pass(home.state(), std::vector<fs::path>{file});
        cpu += cpu_seconds() - before;
        bench::wait_for_trim();
    }
    bench.counters["stored_files"] = stored_files();
    bench.counters["cpu_s_per_pass"] = cpu / static_cast<double>(bench.iterations());
    bench.counters["resident_mb"] = resident_mb();
}
BENCHMARK(BM_PassAfterOneFile)
    ->ArgName("moved")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
