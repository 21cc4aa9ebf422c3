// What a long shell history costs a pass over a home with loose private
// keys: a generated Downloads of mixed files (VANTOLI_HISTORY_BENCH_FILES,
// 10,000 by default) with VANTOLI_HISTORY_BENCH_KEYS loose key pairs (200 by
// default), and a ~/.bash_history of `lines` lines (0 for none) that names a
// few of the keys, many paths whole (some through links) and a few words with
// a variable unset here. Each run, for its history: the first pass (a new
// store and a new engine, the history just written), then, once the home is
// three seconds old, the pass right after it (`next`, with its processor
// time), the later pass as the program runs it on the same engine, and the
// later pass that goes through every file (the answer the last pass left
// forgotten, each decision checked against what it read). The first pass is
// taken three times, the later ones three times each (medians). Memory: the
// process's peak, and what it holds after the passes. Run one history per
// process (bench/history-passes) so the memory figures are the history's own.
//
// Two more shapes, each over a small home of its own (bench/history-shapes):
// - BM_UnsetWords: 300 files beside `keys` loose key pairs and a history of
//   `lines` lines whose every word holding a "/" holds a variable unset here
//   ("cat $NOPE12/dir/id_k3 ${UNSET12}/x"), each line its own names; the
//   first pass and the two after it, with their processor time.
// - BM_ManyPaths: 300 files beside 3 loose key pairs and a history of `lines`
//   lines naming three distinct paths each, most of them not there; the
//   first pass and the three scans after it, each with its processor time.
// Results: bench/README.md.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/database.h"
#include "core/settings.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "extract/worker.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

[[maybe_unused]] const int HISTORY_WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

int from_environment(const char* name, int otherwise) {
    const char* asked = std::getenv(name);
    return asked ? std::max(1, std::atoi(asked)) : otherwise;
}

double rss_mib_now() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    statm >> size >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The processor time of every thread of the process so far, in milliseconds.
double cpu_ms_now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void settle(const fs::path& path) {
    const auto settled = std::chrono::system_clock::now() - std::chrono::hours(72);
    const timespec when{std::chrono::system_clock::to_time_t(settled), 0};
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The generated home, removed when the run ends.
class HistoryBenchHome {
public:
    HistoryBenchHome(int files, int keys) : m_files(files), m_keys(keys) {
        std::string pattern = (fs::temp_directory_path() / "vantoli-history-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        m_home = m_root / "home";
        m_downloads = m_home / "Downloads";
        for (const char* folder : {"Documents", "Pictures", "Music", "Videos", "Desktop", "src", "Downloads"})
            fs::create_directories(m_home / folder);
        setenv("HOME", m_home.c_str(), 1);
        generate();
        m_settings = default_settings();
        m_settings.watched = {m_downloads};
        m_settings.archive_dir = m_home / "Documents" / "Vantoli Archive";
        m_settings.onboarded = true;
    }
    ~HistoryBenchHome() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    const fs::path& root() const { return m_root; }
    const fs::path& home() const { return m_home; }
    const Settings& settings() const { return m_settings; }
    int keys() const { return m_keys; }

    // A ~/.bash_history of `text`, none when it is empty; written anew each time.
    void write_history(const std::string& text) const {
        const fs::path file = m_home / ".bash_history";
        std::error_code ec;
        fs::remove(file, ec);
        if (text.empty()) return;
        std::ofstream(file, std::ios::binary) << text;
        settle(file);
    }

    // The history of the pass benchmark: `lines` lines, none for 0.
    void write_history(int lines) const {
        std::string text;
        for (int i = 0; i < lines; ++i) {
            switch (i % 10) {
                case 0:
                    text += fmt::format("cd ~/src/project-{}\n", i % 700);
                    break;
                case 1:
                    text += fmt::format("git commit -am 'change {} of the parser'\n", i);
                    break;
                case 2:
                    text += fmt::format("vim src/module_{}/file_{}.cpp\n", i % 300, i % 5'000);
                    break;
                case 3:
                    text += fmt::format("ls -la /usr/lib/x86_64-linux-gnu/lib{}.so\n", i % 900);
                    break;
                case 4:
                    text += "make -j8 && ./build/app --verbose\n";
                    break;
                case 5:
                    text += fmt::format("cp ~/Documents/report-{}.pdf /tmp/out-{}/\n", i % 2'000, i % 50);
                    break;
                case 6:
                    // A few of the keys, each named several times.
                    text += fmt::format("ssh -i ~/Downloads/id_loose_{} deploy@host{}\n", (i / 10) % 8, i % 30);
                    break;
                case 7:
                    text += fmt::format("cd $BUILD_ROOT/variant-{}\n", i % 20);
                    break;
                case 8:
                    text += fmt::format("cat /etc/hosts | grep box{}\n", i % 100);
                    break;
                default:
                    text += fmt::format("python3 tools/run.py --out ~/Desktop/run-{} --in data/{}.csv\n", i % 400,
                                        i % 3'000);
                    break;
            }
        }
        write_history(text);
    }

private:
    void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
        settle(path);
    }

    void generate() {
        for (int i = 0; i < m_files; ++i) {
            switch (i % 5) {
                case 0:
                    write(m_downloads / fmt::format("notes {}.txt", i),
                          fmt::format("Meeting notes {}\nAgenda: budget, hiring, roadmap.\n", i));
                    break;
                case 1:
                    write(m_downloads / fmt::format("table-{}.csv", i),
                          fmt::format("date,what,amount\n2024-01-{:02},coffee {},3.50\n", 1 + i % 28, i));
                    break;
                case 2:
                    write(m_downloads / fmt::format("setup-{}.deb", i), fmt::format("!<arch>\nunique {}\n", i));
                    break;
                case 3:
                    write(m_downloads / fmt::format("photo-{}.png", i),
                          fmt::format("\x89PNG\r\n\x1A\nunique {}{}", i, std::string(500, 'x')));
                    break;
                default:
                    write(m_downloads / fmt::format("script-{}.py", i), fmt::format("import os\nprint({})\n", i));
                    break;
            }
        }
        for (int i = 0; i < m_keys; ++i) {
            const fs::path key = m_downloads / fmt::format("id_loose_{}", i);
            write(key,
                  fmt::format("-----BEGIN OPENSSH PRIVATE KEY-----\nkey {}\n-----END OPENSSH PRIVATE KEY-----\n", i));
            write(fs::path(key.native() + ".pub"), fmt::format("ssh-ed25519 AAAAC3Nza{} me@box\n", i));
        }
        // Folders the history names, some through a link.
        for (int i = 0; i < 700; ++i) fs::create_directories(m_home / fmt::format("src/project-{}", i));
        for (int i = 0; i < 300; ++i) fs::create_directories(m_home / fmt::format("src/module_{}", i));
        fs::create_directory_symlink(m_home / "src", m_home / "code");
    }

    fs::path m_root;
    fs::path m_home;
    fs::path m_downloads;
    Settings m_settings;
    int m_files = 0;
    int m_keys = 0;
};

HistoryBenchHome& history_home() {
    static HistoryBenchHome home(from_environment("VANTOLI_HISTORY_BENCH_FILES", 10'000),
                                 from_environment("VANTOLI_HISTORY_BENCH_KEYS", 200));
    return home;
}

// One pass: its wall time in milliseconds, and its processor time in `cpu_ms`.
double pass_ms(Database& db, EngineState& engine, const HistoryBenchHome& home, PassStats* stats = nullptr,
               double* cpu_ms = nullptr) {
    FolderCache folders;
    const double cpu_before = cpu_ms_now();
    const auto started = std::chrono::steady_clock::now();
    auto outcome = organize_pass(db, folders, engine, home.settings(), home.home(), std::nullopt, AutoApply::Never,
                                 PassThreads::PerCore);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    give_back_pass_memory(engine);
    if (cpu_ms) *cpu_ms = cpu_ms_now() - cpu_before;
    if (!outcome) throw std::runtime_error(outcome.error().full());
    if (stats) *stats = *outcome;
    return ms;
}

// A new store in the home's root folder, the earlier one removed.
std::optional<Database> fresh_store(const HistoryBenchHome& home, benchmark::State& state) {
    const fs::path file = home.root() / "history-bench.db";
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.native() + suffix, ec);
    auto opened = open_database(file);
    if (!opened) {
        state.SkipWithError(opened.error().full().c_str());
        return std::nullopt;
    }
    return std::move(*opened);
}

// One history: its first pass, then later passes over the unchanged home.
void BM_PassWithHistory(benchmark::State& state) {
    auto& home = history_home();
    const int lines = static_cast<int>(state.range(0));
    double first = 0;
    double later = 0;
    double every_file = 0;
    double next = 0;
    double next_cpu = 0;
    PassStats stats;
    for (auto _ : state) {
        std::unique_ptr<EngineState> engine;
        std::optional<Database> db;
        // Three first passes, each with the history written anew (so read
        // and prepared inside the pass); the last one's store goes on.
        std::vector<double> firsts;
        for (int i = 0; i < 3; ++i) {
            home.write_history(lines);
            engine.reset();
            db.reset();
            db = fresh_store(home, state);
            if (!db) return;
            engine = std::make_unique<EngineState>();
            firsts.push_back(pass_ms(*db, *engine, home, &stats));
        }
        std::ranges::sort(firsts);
        first = firsts[1];
        // A home whose files were written a moment ago is not one a later pass meets.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        next = pass_ms(*db, *engine, home, nullptr, &next_cpu);
        std::vector<double> laters;
        std::vector<double> every;
        for (int i = 0; i < 3; ++i) {
            laters.push_back(pass_ms(*db, *engine, home));
            engine->ledger.lock()->reset();
            every.push_back(pass_ms(*db, *engine, home));
        }
        std::ranges::sort(laters);
        std::ranges::sort(every);
        later = laters[1];
        every_file = every[1];
        state.SetIterationTime(first / 1000.0);
        engine.reset();
        db.reset();
    }
    state.counters["first_ms"] = first;
    state.counters["next_ms"] = next;
    state.counters["next_cpu_ms"] = next_cpu;
    state.counters["later_ms"] = later;
    state.counters["every_file_ms"] = every_file;
    state.counters["scanned"] = double(stats.scanned);
    state.counters["review"] = double(stats.review);
    state.counters["keys"] = double(home.keys());
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["rss_after_MiB"] = rss_mib_now();
}
BENCHMARK(BM_PassWithHistory)
    ->ArgName("lines")
    ->Arg(0)
    ->Arg(2'000)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The history of BM_UnsetWords: every word holding a "/" holds a variable
// unset here, each line its own names. Most words name no key of the home
// (another last name, or a folder before it no key here lies in); one line
// of fifty names one of four keys by its name alone.
std::string unset_words_history(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        switch (i % 5) {
            case 0:
                text += fmt::format("cat $NOPE{}/dir/id_k{} ${{UNSET{}}}/x\n", i, i % 50, i);
                break;
            case 1:
                text += fmt::format("ssh -i ${{KEYS{}}}/box-{}/id_loose_{} deploy@host{}\n", i, i, i % 7, i % 30);
                break;
            case 2:
                text += fmt::format("cp $OUT{}/report-{}.pdf $DEST{}/\n", i, i, i);
                break;
            case 3:
                text += i % 50 == 3 ? fmt::format("ssh-add $VAULT{}/id_loose_{}\n", i, (i / 50) % 4)
                                    : fmt::format("tar xf $ARCHIVE{}/backup-{}.tar -C $WORK{}/restore\n", i, i, i);
                break;
            default:
                text += fmt::format("vim ${{PROJECT{}}}/src/module_{}/main.c\n", i, i % 300);
                break;
        }
    }
    return text;
}

// The history of BM_ManyPaths: three distinct paths a line, in folders of
// the home (200 of them there), outside it and relative to it, most of
// them not there.
std::string many_paths_history(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += fmt::format("cp ~/work/w{}/f{}.txt /srv/data/d{}/{}.csv && vim notes/n{}.md\n", i % 200, 3 * i, i % 500,
                            3 * i + 1, 3 * i + 2);
    return text;
}

// A small home's passes with a history: the first (a new store and engine,
// the home and the history just written), then, three seconds later, `after`
// passes one after another on the same engine, each with its wall and
// processor time.
struct SmallHomePasses {
    double first_ms = 0;
    double first_cpu_ms = 0;
    std::vector<double> after_ms;
    std::vector<double> after_cpu_ms;
    PassStats stats;
};

std::optional<SmallHomePasses> small_home_passes(benchmark::State& state, const HistoryBenchHome& home,
                                                 const std::string& history, int after) {
    home.write_history(history);
    std::optional<Database> db = fresh_store(home, state);
    if (!db) return std::nullopt;
    auto engine = std::make_unique<EngineState>();
    SmallHomePasses passes;
    passes.first_ms = pass_ms(*db, *engine, home, &passes.stats, &passes.first_cpu_ms);
    // The first pass met a home just written; the scans after it meet one
    // that has not changed for a few seconds.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int i = 0; i < after; ++i) {
        double cpu = 0;
        passes.after_ms.push_back(pass_ms(*db, *engine, home, nullptr, &cpu));
        passes.after_cpu_ms.push_back(cpu);
    }
    return passes;
}

void count_small_home(benchmark::State& state, const HistoryBenchHome& home, const SmallHomePasses& passes) {
    state.counters["first_ms"] = passes.first_ms;
    state.counters["first_cpu_ms"] = passes.first_cpu_ms;
    double after_cpu = 0;
    for (size_t i = 0; i < passes.after_ms.size(); ++i) {
        state.counters[fmt::format("after{}_ms", i + 1)] = passes.after_ms[i];
        state.counters[fmt::format("after{}_cpu_ms", i + 1)] = passes.after_cpu_ms[i];
        after_cpu += passes.after_cpu_ms[i];
    }
    state.counters["after_cpu_ms"] = after_cpu;
    state.counters["review"] = double(passes.stats.review);
    state.counters["keys"] = double(home.keys());
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["rss_after_MiB"] = rss_mib_now();
}

// Words with variables unset here beside `keys` loose key pairs.
void BM_UnsetWords(benchmark::State& state) {
    HistoryBenchHome home(300, static_cast<int>(state.range(0)));
    const std::string history = unset_words_history(static_cast<int>(state.range(1)));
    std::optional<SmallHomePasses> passes;
    for (auto _ : state) {
        passes = small_home_passes(state, home, history, 2);
        if (!passes) return;
        state.SetIterationTime(passes->first_ms / 1000.0);
    }
    count_small_home(state, home, *passes);
}
BENCHMARK(BM_UnsetWords)
    ->ArgNames({"keys", "lines"})
    ->ArgsProduct({{10, 40}, {0, 4'096, 10'000}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// A history naming many distinct paths, most of them not there, beside 3
// loose key pairs: the scans after the first pass.
void BM_ManyPaths(benchmark::State& state) {
    HistoryBenchHome home(300, 3);
    const std::string history = many_paths_history(static_cast<int>(state.range(0)));
    for (int i = 0; i < 200; ++i) fs::create_directories(home.home() / fmt::format("work/w{}", i));
    std::optional<SmallHomePasses> passes;
    for (auto _ : state) {
        passes = small_home_passes(state, home, history, 3);
        if (!passes) return;
        state.SetIterationTime(passes->first_ms / 1000.0);
    }
    count_small_home(state, home, *passes);
}
BENCHMARK(BM_ManyPaths)
    ->ArgName("lines")
    ->Arg(0)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
