// One new file in Downloads, organized by the watcher's pass as the running
// program runs it (run_organize_pass over that one path, institutions
// installed, automatic moves allowed), over a store of VANTOLI_MOVE_BENCH_FILES
// stored files (20,000 unless asked): a quarter invoices with their text and
// a "Bill to" line, each on disk, five known companies that issued some of
// them, and one pending proposal per hundred files.
// The figure is the process's CPU time per move (getrusage, every thread).
// Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/institution_sources.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/database.h"
#include "core/proposal.h"
#include "core/settings.h"
#include "engine/proposals.h"
#include "entities/companies.h"
#include "watcher/background_pass.h"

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

class MoveBenchHome {
public:
    MoveBenchHome() {
        std::string pattern = (fs::temp_directory_path() / "vantoli-move-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        m_home = m_root / "home";
        fs::create_directories(m_home / "Downloads");
        ::setenv("HOME", m_home.c_str(), 1);
        const int rows = stored_count();
        Settings settings = default_settings();
        settings.onboarded = true;
        settings.watched = {m_home / "Downloads"};
        settings.stability_secs = 0;
        Database db = checked(open_database(m_root / "vantoli.db"));
        checked(db.exec("BEGIN"));
        for (int i = 0; i < rows; ++i) {
            const bool invoice = i % 4 == 0;
            const fs::path path = m_home / "Documents" / fmt::format("Batch {}", i / 100) /
                                  fmt::format("{}-{}.txt", invoice ? "invoice" : "notes", i);
            const std::string text =
                invoice ? fmt::format(
                              "Vendor {} Ltd\nInvoice INV-{}\nBill to: Jordan Example, {} Main Street\n"
                              "Total due: EUR {}.00\n",
                              i % 97, i, i % 50, 100 + i % 900)
                        : fmt::format("Meeting notes {}: budget review, hiring, the roadmap.", i);
            if (invoice) write_old_file(path, text);
            checked(db.execute(
                "INSERT INTO files (path, name, ext, kind, category, vendor, size, modified, hash, text, seen_at) "
                "VALUES (?1, ?2, 'txt', 'document', ?3, ?4, ?5, 1600000000, lower(hex(randomblob(16))), ?6, "
                "1600000000)",
                path.native(), path.filename().native(), invoice ? "Invoice" : "Notes",
                invoice ? fmt::format("Vendor {} Ltd", i % 97) : std::string(), static_cast<int64_t>(text.size()),
                text));
        }
        checked(
            db.exec("INSERT INTO files_fts (rowid, name, category, vendor, project, text, path) "
                    "SELECT id, name, category, vendor, project, text, path FROM files"));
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
        // A few known companies, the invoices' issuers among them, so that
        // the own-business detection has companies to look for.
        for (int c = 1; c <= 5; ++c) {
            const std::string name = fmt::format("Vendor {} Ltd", c);
            checked(upsert_company(db, name, (m_home / "Work" / name).native()));
        }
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
    static int next = 0;
    // The first pass reads what a started program has already read.
    const auto one_move = [&] {
        const fs::path file = home.home() / "Downloads" / fmt::format("notes {}.txt", ++next);
        write_old_file(file, fmt::format("shopping list {}: bread, milk, eggs", next));
        run_organize_pass(home.state(), std::vector<fs::path>{file});
        return file;
    };
    (void)one_move();
    double cpu = 0;
    int64_t left = 0;
    for (auto _ : bench) {
        const double before = cpu_seconds();
        const fs::path file = one_move();
        cpu += cpu_seconds() - before;
        left += fs::exists(file) ? 1 : 0;
    }
    bench.counters["stored_files"] = stored_count();
    bench.counters["cpu_s_per_move"] = cpu / static_cast<double>(bench.iterations());
    bench.counters["left_in_downloads"] = static_cast<double>(left);
}
BENCHMARK(BM_WatcherMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
