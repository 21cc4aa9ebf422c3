// The organizing pass over a generated Downloads folder of 10,000 mixed files
// (documents with text, PDFs with a text layer, images, installers, archives,
// exact copies, media and code): the first pass, which reads every document,
// and the second pass over the same unchanged folder, which reuses what the
// first one stored. Neither applies anything, so both see the same files. For
// comparison, `find <Downloads> -printf ''` over the same folder. Results:
// bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/database.h"
#include "core/settings.h"
#include "engine/engine_state.h"
#include "engine/memo_file.h"
#include "engine/organize_pass.h"
#include "engine/scan_commands.h"
#include "extract/worker.h"
#include "find_walk.h"
#include "proc_io.h"
#include "watcher/background_pass.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

[[maybe_unused]] const int PASS_WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

// VANTOLI_PASS_BENCH_FILES may ask for a smaller folder while profiling.
int file_count() {
    const char* asked = std::getenv("VANTOLI_PASS_BENCH_FILES");
    return asked ? std::max(100, std::atoi(asked)) : 10'000;
}

const char* const VENDORS[] = {"Acme Ltd", "Globex GmbH", "Initech Inc", "Umbrella plc", "Hooli LLC"};

// A one-page PDF with a text layer.
std::string text_pdf(const std::vector<std::string>& lines) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
    };
    std::string content = "BT /F1 11 Tf 50 750 Td 14 TL\n";
    for (const auto& line : lines) content += fmt::format("({}) '\n", line);
    content += "ET\n";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R >>");
    object(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    const size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
    return pdf;
}

std::vector<std::string> invoice_lines(int i) {
    const char* vendor = VENDORS[i % std::size(VENDORS)];
    return {fmt::format("{}", vendor),
            fmt::format("Invoice INV-{:05}", i),
            fmt::format("Invoice date: 2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28),
            "Bill to: Jordan Example, 1 Main Street",
            fmt::format("Consulting services, {} hours", 1 + i % 40),
            fmt::format("Total due: EUR {}.{:02}", 100 + i, i % 100),
            "Payment within 30 days to the account below."};
}

std::string text_document(int i) {
    std::string text;
    switch (i % 4) {
        case 0:
            for (const auto& line : invoice_lines(i)) text += line + "\n";
            return text;
        case 1:
            return fmt::format(
                "Meeting notes {}\n\nAgenda: budget review, hiring, the roadmap for Q{}.\n"
                "Actions: send the minutes to the team by Friday.\n",
                i, 1 + i % 4);
        case 2:
            return fmt::format("date,description,amount\n2024-01-{:02},Coffee {},3.50\n2024-01-{:02},Train,{}.20\n",
                               1 + i % 28, i, 1 + i % 28, 10 + i % 50);
        default:
            return fmt::format(
                "<html><head><title>Receipt {}</title></head><body><h1>Receipt</h1>"
                "<p>Thank you for your order #{} at {}.</p><p>Total: USD {}.00</p></body></html>",
                i, 10'000 + i, VENDORS[i % std::size(VENDORS)], 5 + i % 90);
    }
}

std::string bytes_with(std::string_view magic, int i, size_t size) {
    std::string bytes(magic);
    bytes += fmt::format(" unique {} ", i);
    while (bytes.size() < size) bytes += static_cast<char>('a' + (bytes.size() * 31 + i) % 26);
    return bytes;
}

// The generated home folder and its database, removed when the run ends.
// Given `pictures_every`, every so many files is a picture of its own bytes
// and size, and no other file is one or a copy of one.
class PassBenchHome {
public:
    explicit PassBenchHome(int pictures_every = 0) : m_pictures_every(pictures_every) {
        std::string pattern = (fs::temp_directory_path() / "vantoli-pass-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        m_home = m_root / "home";
        m_downloads = m_home / "Downloads";
        for (const char* folder : {"Documents", "Pictures", "Music", "Videos", "Desktop"})
            fs::create_directories(m_home / folder);
        fs::create_directories(m_downloads);
        // The planner reads the XDG folders of the home it is given.
        setenv("HOME", m_home.c_str(), 1);
        generate();

        m_settings = default_settings();
        m_settings.watched = {m_downloads};
        m_settings.archive_dir = m_home / "Documents" / "Vantoli Archive";
        m_settings.onboarded = true;
    }
    ~PassBenchHome() {
        m_db.reset();
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    const fs::path& home() const { return m_home; }
    const fs::path& downloads() const { return m_downloads; }
    const Settings& settings() const { return m_settings; }

    // A fresh database: nothing stored yet.
    Database& fresh_db() {
        m_db.reset();
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(m_root / fmt::format("vantoli.db{}", suffix), ec);
        auto db = open_database(m_root / "vantoli.db");
        if (!db) throw std::runtime_error(db.error().full());
        m_db = std::make_unique<Database>(std::move(*db));
        return *m_db;
    }
    Database& db() { return *m_db; }
    int passes_run = 0;

private:
    void write(const std::string& name, const std::string& bytes) {
        const fs::path path = m_downloads / name;
        std::ofstream(path, std::ios::binary) << bytes;
        m_written.push_back(path);
    }

    void generate() {
        const int count = file_count();
        for (int i = 0; i < count; ++i) {
            const int slot = i % 100;
            if (m_pictures_every > 0 && i % m_pictures_every == m_pictures_every - 1) {
                write(fmt::format("picture-{:05}.png", i), bytes_with("\x89PNG\r\n\x1A\n", i, 2'000 + size_t(i)));
                continue;
            }
            if (m_pictures_every > 0 && slot >= 35 && slot < 43) {
                write(fmt::format("document {}.txt", i), text_document(i));
                continue;
            }
            if (slot < 5) {
                write(fmt::format("invoice-{:05}.pdf", i), text_pdf(invoice_lines(i)));
            } else if (slot < 35) {
                const char* ext[] = {"txt", "md", "csv", "html"};
                write(fmt::format("document {}.{}", i, ext[i % 4]), text_document(i));
            } else if (slot < 43) {
                if (i % 2)
                    write(fmt::format("IMG_{:05}.jpg", i), bytes_with("\xFF\xD8\xFF\xE0", i, 2'000 + i % 500));
                else
                    write(fmt::format("photo-{:05}.png", i), bytes_with("\x89PNG\r\n\x1A\n", i, 1'500 + i % 500));
            } else if (slot < 53) {
                const char* kinds[][2] = {{"deb", "!<arch>\n"},
                                          {"AppImage",
                                           "\x7F"
                                           "ELF"},
                                          {"exe", "MZ"},
                                          {"dmg", "koly"}};
                const auto& kind = kinds[i % 4];
                write(fmt::format("setup-tool-{}.{}", i, kind[0]), bytes_with(kind[1], i, 4'000));
            } else if (slot < 63) {
                if (i % 2)
                    write(fmt::format("backup-{}.zip", i), bytes_with("PK\x03\x04", i, 3'000));
                else
                    write(fmt::format("sources-{}.tar.gz", i), bytes_with("\x1F\x8B\x08", i, 3'000));
            } else if (slot < 68) {
                // An exact copy of a file written earlier in this block (a PDF,
                // documents, an image), as a second download gives it.
                size_t at = m_written.size() - slot + (slot - 63) * 9;
                while (m_pictures_every > 0 && at > 0 && m_written[at].extension() == ".png") --at;
                const fs::path original = m_written[at];
                const fs::path copy = m_downloads / (original.stem().native() + " (1)" + original.extension().native());
                fs::copy_file(original, copy, fs::copy_options::skip_existing);
                m_written.push_back(copy);
            } else {
                const char* kinds[][2] = {{"mp3", "ID3"},
                                          {"mp4", "ftypmp42"},
                                          {"json", "{\"a\":"},
                                          {"py", "import os\n"},
                                          {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">"}};
                const auto& kind = kinds[i % 5];
                write(fmt::format("file-{}.{}", i, kind[0]), bytes_with(kind[1], i, 1'000));
            }
        }
        // Settled three days ago, so no file counts as still being written.
        const auto settled = std::chrono::system_clock::now() - std::chrono::hours(72);
        const timespec when{std::chrono::system_clock::to_time_t(settled), 0};
        const timespec times[2] = {when, when};
        for (const fs::path& path : m_written) ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    int m_pictures_every = 0;
    fs::path m_root;
    fs::path m_home;
    fs::path m_downloads;
    std::unique_ptr<Database> m_db;
    Settings m_settings;
    std::vector<fs::path> m_written;
};

PassBenchHome& pass_home() {
    static PassBenchHome home;
    return home;
}

// Kept from run to run, as the program keeps it from pass to pass.
EngineState& pass_engine() {
    static EngineState engine;
    return engine;
}

// What the last pass wrote to storage (the database, its log and its copies).
uint64_t last_pass_written = 0;
// How long handing back the last pass's memory took, not counted in its time.
double last_give_back_ms = 0;

double peak_rss_mib(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void report(benchmark::State& state, const PassStats& stats) {
    state.counters["files_per_s"] =
        benchmark::Counter(double(stats.scanned) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["scanned"] = double(stats.scanned);
    state.counters["proposals"] = double(stats.proposals);
    state.counters["duplicates"] = double(stats.duplicates);
    state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_SELF);
    state.counters["worker_peak_rss_MiB"] = peak_rss_mib(RUSAGE_CHILDREN);
    state.counters["last_pass_written_MB"] = double(last_pass_written) / 1e6;
    state.counters["give_back_ms"] = last_give_back_ms;
}

// Whether the pass runs inside the benchmark's timed loop.
enum class Timed { No, Yes };

PassStats run_pass(benchmark::State& state, Database& db, Timed timed) {
    auto& home = pass_home();
    FolderCache folders;  // empty: every run walks the folders
    // VANTOLI_PASS_BENCH_SERIAL=1 analyses on this thread alone, for comparison.
    const char* serial = std::getenv("VANTOLI_PASS_BENCH_SERIAL");
    const PassThreads threads = serial && *serial == '1' ? PassThreads::One : PassThreads::PerCore;
    const uint64_t written_before = bench::process_write_bytes();
    auto stats = organize_pass(db, folders, pass_engine(), home.settings(), home.home(), std::nullopt, AutoApply::Never,
                               threads);
    last_pass_written = bench::process_write_bytes() - written_before;
    // The application gives the pass's memory back on a thread of its own
    // once the pass has answered; the time it takes is shown apart.
    if (timed == Timed::Yes) state.PauseTiming();
    const auto trim_started = std::chrono::steady_clock::now();
    give_back_pass_memory(pass_engine());
    last_give_back_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - trim_started).count();
    if (timed == Timed::Yes) state.ResumeTiming();
    if (!stats) {
        state.SkipWithError(stats.error().full().c_str());
        return {};
    }
    return *stats;
}

// Every file new: each document is read (PDFs in the extract worker, images
// in the recognition worker until the pass's 150 recognitions are spent),
// and every file of a size shared with another is hashed.
void BM_FirstPass(benchmark::State& state) {
    auto& home = pass_home();
    PassStats stats;
    for (auto _ : state) {
        state.PauseTiming();
        Database& db = home.fresh_db();
        state.ResumeTiming();
        stats = run_pass(state, db, Timed::Yes);
    }
    home.passes_run = 1;
    report(state, stats);
}
BENCHMARK(BM_FirstPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void ensure_first_pass(benchmark::State& state) {
    auto& home = pass_home();
    if (home.passes_run > 0) return;
    (void)run_pass(state, home.fresh_db(), Timed::No);
    home.passes_run = 1;
}

// The second pass over the unchanged folder: stored digests and texts are
// reused, and the images the first pass had no recognitions left for are
// recognised now (150 more).
void BM_SecondPass(benchmark::State& state) {
    auto& home = pass_home();
    ensure_first_pass(state);
    PassStats stats;
    for (auto _ : state) stats = run_pass(state, home.db(), Timed::Yes);
    home.passes_run = 2;
    report(state, stats);
}
BENCHMARK(BM_SecondPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Images still waiting for a recognition.
int64_t unread_images(Database& db) {
    auto row = db.query("SELECT COUNT(*) FROM files WHERE kind = 'image' AND text IS NULL");
    if (!row || !row->step().value_or(false)) return -1;
    return row->int64(0);
}

// A pass once every file was read: nothing left to read, only the walk, the
// skip checks, the stored rows, the plans and the records.
void BM_SettledPass(benchmark::State& state) {
    auto& home = pass_home();
    ensure_first_pass(state);
    for (int pass = 0; pass < 100 && unread_images(home.db()) > 0; ++pass) (void)run_pass(state, home.db(), Timed::No);
    PassStats stats;
    for (auto _ : state) {
        // A pass that goes through every file, as one does after any change:
        // the answer the last pass left for an unchanged home is forgotten.
        state.PauseTiming();
        pass_engine().ledger.lock()->reset();
        state.ResumeTiming();
        stats = run_pass(state, home.db(), Timed::Yes);
    }
    report(state, stats);
    state.counters["unread_images"] = double(unread_images(home.db()));
}
BENCHMARK(BM_SettledPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A new, empty database at `file` (none left of an earlier run), or nothing
// with the benchmark skipped.
std::optional<Database> new_database(benchmark::State& state, const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.native() + suffix, ec);
    auto db = open_database(file);
    if (!db) {
        state.SkipWithError(db.error().full().c_str());
        return std::nullopt;
    }
    return std::move(*db);
}

// A first pass over the folder on the application's state (recognition as
// the machine has it), while this thread asks for the status as the window
// does: how long each answer waits. Its own database, so the rows above are
// unaffected. With `watcher` 1, the watcher's pass runs beside it as the
// program runs it (run_organize_pass, automatic moves as the settings allow)
// over one new note written to Downloads every half second, and once more
// after the first pass, over the proposals it left pending (`after_first_*`:
// the status asked every 5 ms meanwhile).
void BM_StatusDuringFirstPass(benchmark::State& state) {
    auto& home = pass_home();
    const bool watcher = state.range(0) == 1;
    std::vector<double> waits_ms;
    std::vector<double> idle_ms;
    std::vector<double> watcher_after_ms;
    PassStats stats;
    int watcher_passes = 0;
    // A settled note written to Downloads, as the watcher meets one.
    const auto watched_note = [&] {
        const fs::path note = home.downloads() / fmt::format("watched note {}.txt", ++watcher_passes);
        std::ofstream(note) << fmt::format("shopping list {}: bread, milk, eggs\n", watcher_passes);
        const auto settled = std::chrono::system_clock::now() - std::chrono::hours(1);
        const timespec when{std::chrono::system_clock::to_time_t(settled), 0};
        const timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, note.c_str(), times, 0);
        return note;
    };
    // Asks for the status every `every`, as the window does, until `work` is done.
    const auto ask_while = [&](AppState& app, auto& work, std::chrono::milliseconds every, std::vector<double>& waits) {
        while (work.wait_for(every) != std::future_status::ready) {
            const auto asked = std::chrono::steady_clock::now();
            auto status = get_status(app, StatusSources{});
            if (!status) state.SkipWithError(status.error().full().c_str());
            waits.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        }
    };
    for (auto _ : state) {
        auto db = new_database(state, home.home().parent_path() / "status-bench.db");
        if (!db) return;
        // With an empty folder cache.
        auto shared = std::make_shared<AppState>(std::move(*db), home.settings());
        AppState& app = *shared;
        std::atomic<bool> passing{true};
        auto pass = std::async(std::launch::async, [&] {
            auto outcome = organize_pass(app, home.settings(), home.home(), std::nullopt, AutoApply::Never);
            passing = false;
            return outcome;
        });
        std::thread beside;
        if (watcher) {
            beside = std::thread([&] {
                while (passing) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    if (!passing) break;
                    (void)run_organize_pass(shared, std::vector<fs::path>{watched_note()});
                }
            });
        }
        ask_while(app, pass, std::chrono::milliseconds(20), waits_ms);
        auto outcome = pass.get();
        if (beside.joinable()) beside.join();
        if (outcome) stats = *outcome;
        // The watcher's pass right after the first, over the proposals it
        // left pending, Downloads changed by the note.
        if (watcher) {
            auto after = std::async(std::launch::async,
                                    [&] { return run_organize_pass(shared, std::vector<fs::path>{watched_note()}); });
            ask_while(app, after, std::chrono::milliseconds(5), watcher_after_ms);
            (void)after.get();
        }
        // The same question with no pass running, for reference.
        for (int i = 0; i < 5; ++i) {
            const auto asked = std::chrono::steady_clock::now();
            (void)get_status(app, StatusSources{});
            idle_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        }
    }
    std::ranges::sort(idle_ms);
    state.counters["status_idle_median_ms"] = idle_ms.empty() ? 0.0 : idle_ms[idle_ms.size() / 2];
    std::ranges::sort(waits_ms);
    const auto at = [&](double share) {
        return waits_ms.empty() ? 0.0
                                : waits_ms[std::min(waits_ms.size() - 1, size_t(share * double(waits_ms.size())))];
    };
    state.counters["status_calls"] = double(waits_ms.size());
    state.counters["status_p50_ms"] = at(0.50);
    state.counters["status_p99_ms"] = at(0.99);
    state.counters["status_max_ms"] = waits_ms.empty() ? 0.0 : waits_ms.back();
    state.counters["watcher_passes"] = double(watcher_passes);
    if (watcher) {
        state.counters["after_first_calls"] = double(watcher_after_ms.size());
        state.counters["after_first_max_ms"] = watcher_after_ms.empty() ? 0.0 : std::ranges::max(watcher_after_ms);
    }
    report(state, stats);
}
BENCHMARK(BM_StatusDuringFirstPass)
    ->ArgName("watcher")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The application's state over a database of its own, watching Downloads and
// the (empty) Desktop as the defaults do; kept from run to run, as the
// running program keeps it from scan to scan.
// The settings of the scans: Downloads and an empty Desktop watched.
Settings scan_settings() {
    auto& home = pass_home();
    Settings settings = home.settings();
    settings.watched = {home.downloads(), home.home() / "Desktop"};
    return settings;
}

AppState& scan_app() {
    static std::unique_ptr<AppState> app = [] {
        auto& home = pass_home();
        const fs::path file = home.home().parent_path() / "scan-bench.db";
        auto db = open_database(file);
        if (!db) throw std::runtime_error(db.error().full());
        return std::make_unique<AppState>(std::move(*db), scan_settings());
    }();
    return *app;
}

// Scans until nothing is left to read, as a run that has settled its home.
void scan_until_read(AppState& app) {
    for (int pass = 0; pass < 100; ++pass) {
        const bool scanned = scan(app, false, std::nullopt).has_value();
        bench::wait_for_trim();
        if (!scanned) break;
        auto db = app.lock_db();
        if (pass > 0 && unread_images(*db) <= 0) break;
    }
}

// Keeps what a scan reported; a failed one marks the benchmark failed.
bool keep_scan(benchmark::State& state, Result<PassStats> scanned, PassStats& stats) {
    if (!scanned) {
        state.SkipWithError(scanned.error().full().c_str());
        return false;
    }
    stats = std::move(*scanned);
    return true;
}

// The `scan` command as the program runs it, after a scan: on the
// application's state, stamping lastScan, its memory given back on a thread
// of its own afterwards (waited for outside the timing, as a user's next scan
// comes well after it). Nothing is applied, so every run sees the same files.
void BM_ScanAfterScan(benchmark::State& state) {
    AppState& app = scan_app();
    scan_until_read(app);
    // A user's files were not all written a moment before the scan: the
    // last scan before the timed ones meets a home a few seconds old, as
    // every scan of a small home would otherwise meet one just written.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    PassStats stats;
    if (!keep_scan(state, scan(app, false, std::nullopt), stats)) return;
    bench::wait_for_trim();
    const uint64_t kept_before = engine_state(app)->analysis.plans.kept_count();
    const uint64_t answers_before = engine_state(app)->nothing_dirty_passes;
    double cpu_ms = 0;
    for (auto _ : state) {
        const double cpu_before = bench::process_cpu_ms();
        auto scanned = scan(app, false, std::nullopt);
        state.PauseTiming();
        cpu_ms += bench::process_cpu_ms() - cpu_before;
        bench::wait_for_trim();
        state.ResumeTiming();
        if (!keep_scan(state, std::move(scanned), stats)) return;
    }
    report(state, stats);
    // Plans made afresh in the timed scans: none when every plan was kept.
    state.counters["plans_made"] =
        double(engine_state(app)->analysis.plans.kept_count() - kept_before) / double(state.iterations());
    // Timed scans answered at once, the home being as the last pass left it.
    state.counters["answered_at_once"] =
        double(engine_state(app)->nothing_dirty_passes - answers_before) / double(state.iterations());
    // Every thread's CPU per timed scan, which a loaded machine moves much less than the wall time.
    state.counters["cpu_ms"] = cpu_ms / double(state.iterations());
}
BENCHMARK(BM_ScanAfterScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The first `scan` of a new start over a home the last run settled, on an
// application state of its own: with the memos the last run saved beside the
// store (`memo_file` 1), or with none, as every start had before they were
// saved (`memo_file` 0). The last run scanned until nothing was left to read
// (`first_run` 0), or it was the home's first run, which quit after its first
// scan (`first_run` 1): its memos were planned against an empty store. The
// store is opened and the state made outside the timing; the memos are read
// inside it, as the pass reads them.
void BM_FirstScanAfterStart(benchmark::State& state) {
    const bool with_file = state.range(0) == 1;
    const bool after_first_run = state.range(1) == 1;
    auto& home = pass_home();
    const fs::path store = home.home().parent_path() / (after_first_run ? "first-run-bench.db" : "start-bench.db");
    const fs::path memos = memo_file_beside(store);
    const auto new_start = [&]() -> std::unique_ptr<AppState> {
        auto db = open_database(store);
        if (!db) {
            state.SkipWithError(db.error().full().c_str());
            return nullptr;
        }
        return std::make_unique<AppState>(std::move(*db), scan_settings());
    };
    PassStats stats;
    {
        auto last_run = new_start();
        if (!last_run) return;
        if (after_first_run) {
            // The home's first scan, on a store of its own that starts empty.
            if (!keep_scan(state, scan(*last_run, false, std::nullopt), stats)) return;
            bench::wait_for_trim();
        } else {
            scan_until_read(*last_run);
        }
        save_memos_as_quitting(*last_run);
    }
    uint64_t planned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!with_file) fs::remove(memos);
        auto app = new_start();
        if (!app) return;
        state.ResumeTiming();
        auto scanned = scan(*app, false, std::nullopt);
        state.PauseTiming();
        planned += engine_state(*app)->analysis.plans.kept_count();
        bench::wait_for_trim();
        app.reset();
        state.ResumeTiming();
        if (!keep_scan(state, std::move(scanned), stats)) return;
    }
    report(state, stats);
    state.counters["plans_made"] = double(planned) / double(state.iterations());
    std::error_code ec;
    state.counters["memo_file_MB"] = double(fs::file_size(memos, ec)) / 1e6;
}
BENCHMARK(BM_FirstScanAfterStart)
    ->ArgNames({"memo_file", "first_run"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A scan after one file of the home changed (`added` 0: a document written
// again with other text) or one file was added (`added` 1: a new document),
// on the application's state as BM_ScanAfterScan scans it: the scan that
// meets the change (`after` 0) or the one after it, meeting nothing new
// (`after` 1). The file is dated an hour back, as one the watcher has let
// settle; the change and the scans before the timed one are made outside the
// timing. The home keeps the files added, so these rows run last.
void BM_ScanAfterOneFile(benchmark::State& state) {
    const bool added = state.range(0) == 1;
    const bool after_that = state.range(1) == 1;
    AppState& app = scan_app();
    scan_until_read(app);
    PassStats stats;
    static int changes = 0;
    const auto change_one_file = [&] {
        ++changes;
        const fs::path file = added ? pass_home().downloads() / fmt::format("added note {}.txt", changes)
                                    : pass_home().downloads() / "document 5.md";
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << fmt::format("Meeting notes, version {}\n\nAgenda: the budget and the roadmap.\n", changes);
        const auto settled = std::chrono::system_clock::now() - std::chrono::hours(1);
        const timespec when{std::chrono::system_clock::to_time_t(settled), 0};
        const timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    };
    uint64_t planned = 0;
    uint64_t answered = 0;
    uint64_t followed = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        change_one_file();
        if (after_that) {
            if (!keep_scan(state, scan(app, false, std::nullopt), stats)) return;
            bench::wait_for_trim();
        }
        const uint64_t kept_before = engine_state(app)->analysis.plans.kept_count();
        const uint64_t answers_before = engine_state(app)->nothing_dirty_passes;
        const uint64_t followed_before = engine_state(app)->few_dirty_passes;
        const double cpu_before = bench::process_cpu_ms();
        state.ResumeTiming();
        bench::tell_perf("enable");
        auto scanned = scan(app, false, std::nullopt);
        bench::tell_perf("disable");
        state.PauseTiming();
        cpu_ms += bench::process_cpu_ms() - cpu_before;
        planned += engine_state(app)->analysis.plans.kept_count() - kept_before;
        answered += engine_state(app)->nothing_dirty_passes - answers_before;
        followed += engine_state(app)->few_dirty_passes - followed_before;
        bench::wait_for_trim();
        state.ResumeTiming();
        if (!keep_scan(state, std::move(scanned), stats)) return;
    }
    report(state, stats);
    state.counters["plans_made"] = double(planned) / double(state.iterations());
    state.counters["answered_at_once"] = double(answered) / double(state.iterations());
    state.counters["followed"] = double(followed) / double(state.iterations());
    // Every thread's CPU per timed scan, which a loaded machine moves much less than the wall time.
    state.counters["cpu_ms"] = cpu_ms / double(state.iterations());
}
BENCHMARK(BM_ScanAfterOneFile)
    ->ArgNames({"added", "after"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A home of which every sixth file is a picture not yet recognised (3,333 of
// 20,000 files), more than the pass's 150 recognitions can read at once.
constexpr int PICTURES_EVERY = 6;

PassBenchHome& recognising_home() {
    static PassBenchHome home(PICTURES_EVERY);
    return home;
}

// The scans of that home, on an application state of its own (recognition as
// the machine has it: the pictures are bytes no recognition reads, so a run
// costs the worker's round trip, not the reading of a picture). The first
// scan reads every file and recognises the first 150 pictures, untimed, once
// the home is three seconds old; then every scan until no picture is left is
// timed, its memory given back outside the timing. The time is their mean;
// `max_ms` the slowest, `first_ms` the first of them (the scan after one that
// went through every file, which let go of the store's readings it kept),
// `rest_max_ms` the slowest of the others, `passes` how many, `followed` the
// share of them that decided only the files changed or left for later,
// `decided_per_pass` the files they analysed, `cpu_ms` every thread's CPU
// per scan.
void BM_ScanWhileRecognising(benchmark::State& state) {
    auto& home = recognising_home();
    setenv("HOME", home.home().c_str(), 1);
    Settings settings = home.settings();
    settings.watched = {home.downloads(), home.home() / "Desktop"};
    auto db = new_database(state, home.home().parent_path() / "recognising-bench.db");
    if (!db) return;
    AppState app(std::move(*db), settings);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    PassStats stats;
    if (!keep_scan(state, scan(app, false, std::nullopt), stats)) return;
    bench::wait_for_trim();
    const auto unread = [&] {
        auto locked = app.lock_db();
        return unread_images(*locked);
    };
    state.counters["unread_after_first"] = double(unread());
    std::vector<double> wall_ms;
    double cpu_ms = 0;
    uint64_t decided = 0;
    const uint64_t followed_before = engine_state(app)->few_dirty_passes;
    for (auto _ : state) {
        while (unread() > 0 && wall_ms.size() < 100) {
            std::atomic<uint64_t> read{0};
            const double cpu_before = bench::process_cpu_ms();
            const auto began = std::chrono::steady_clock::now();
            bench::tell_perf("enable");
            auto scanned = scan(app, false, std::nullopt, [&](const ProgressStep& step) {
                if (step.task == PROGRESS_READ && step.done == 0) read += step.total;
            });
            bench::tell_perf("disable");
            wall_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
            cpu_ms += bench::process_cpu_ms() - cpu_before;
            decided += read;
            bench::wait_for_trim();
            if (!keep_scan(state, std::move(scanned), stats)) return;
        }
        double total = 0;
        for (const double ms : wall_ms) total += ms;
        state.SetIterationTime(wall_ms.empty() ? 0.0 : total / double(wall_ms.size()) / 1e3);
    }
    report(state, stats);
    const double passes = double(std::max<size_t>(wall_ms.size(), 1));
    state.counters["passes"] = double(wall_ms.size());
    state.counters["max_ms"] = wall_ms.empty() ? 0.0 : *std::ranges::max_element(wall_ms);
    state.counters["first_ms"] = wall_ms.empty() ? 0.0 : wall_ms.front();
    state.counters["rest_max_ms"] = wall_ms.size() < 2 ? 0.0 : *std::max_element(wall_ms.begin() + 1, wall_ms.end());
    state.counters["followed"] = double(engine_state(app)->few_dirty_passes - followed_before) / passes;
    state.counters["decided_per_pass"] = double(decided) / passes;
    state.counters["cpu_ms"] = cpu_ms / passes;
}
BENCHMARK(BM_ScanWhileRecognising)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// find over the watched folders of that home, as a whole process.
void BM_FindRecognisingHome(benchmark::State& state) {
    const fs::path& home = recognising_home().home();
    bench::time_find(state, {"find", (home / "Downloads").native(), (home / "Desktop").native(), "-printf", ""});
}
BENCHMARK(BM_FindRecognisingHome)->Unit(benchmark::kMillisecond)->UseRealTime();

// find over both watched folders, as a whole process.
void BM_FindDownloadsDesktop(benchmark::State& state) {
    const fs::path& home = pass_home().home();
    bench::time_find(state, {"find", (home / "Downloads").native(), (home / "Desktop").native(), "-printf", ""});
}
BENCHMARK(BM_FindDownloadsDesktop)->Unit(benchmark::kMillisecond)->UseRealTime();
// How long the store is held at a time during the same first pass, as a
// command meets it: this thread takes the database lock every 2 ms and lets
// go at once. The lock serves its waiters in turn, so a wait is at most what
// was left of one hold, and the longest wait is about the longest hold; the
// machine's load moves it much less than it moves `get_status`'s answers.
void BM_StoreHoldsDuringFirstPass(benchmark::State& state) {
    auto& home = pass_home();
    std::vector<double> waits_ms;
    PassStats stats;
    for (auto _ : state) {
        const fs::path file = home.home().parent_path() / "holds-bench.db";
        auto db = new_database(state, file);
        if (!db) return;
        AppState app(std::move(*db), home.settings());
        auto pass = std::async(std::launch::async, [&] {
            return organize_pass(app, home.settings(), home.home(), std::nullopt, AutoApply::Never);
        });
        while (pass.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            const auto asked = std::chrono::steady_clock::now();
            { auto held = app.lock_db(); }
            waits_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        }
        auto outcome = pass.get();
        if (outcome) stats = *outcome;
        // The -wal is used again from its start only after a fold that wrote all of it.
        std::error_code ec;
        state.counters["wal_MB_after"] = double(fs::file_size(file.native() + "-wal", ec)) / 1e6;
    }
    std::ranges::sort(waits_ms);
    const auto at = [&](double share) {
        return waits_ms.empty() ? 0.0
                                : waits_ms[std::min(waits_ms.size() - 1, size_t(share * double(waits_ms.size())))];
    };
    state.counters["lock_takes"] = double(waits_ms.size());
    state.counters["lock_wait_p99_ms"] = at(0.99);
    state.counters["lock_wait_p999_ms"] = at(0.999);
    state.counters["lock_wait_max_ms"] = waits_ms.empty() ? 0.0 : waits_ms.back();
    std::size_t over = 0;
    for (double wait : waits_ms) over += wait > 30.0 ? 1 : 0;
    state.counters["lock_waits_over_30ms"] = double(over);
    report(state, stats);
}
BENCHMARK(BM_StoreHoldsDuringFirstPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// find over the same folder, its output thrown away, as a whole process.
void BM_FindDownloads(benchmark::State& state) {
    bench::time_find(state, {"find", pass_home().downloads().native(), "-printf", ""});
}
BENCHMARK(BM_FindDownloads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
