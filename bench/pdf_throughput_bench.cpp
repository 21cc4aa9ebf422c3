// Throughput of PDF text over many small documents, as an organizing pass reads
// them: pdf_text called from N threads at once (each served by a long-lived
// vantoli-extract worker) against `xargs -0 -P N -I{} pdftotext -q {} -` over
// the same files, N = 1, 2, 4, 8. Each iteration starts with no worker running
// and ends with the workers stopped, so their start-up and all of their CPU
// time are counted (a child's CPU time is known once it is reaped).
// bench/pdf-throughput turns the results into a table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/pdf.h"
#include "extract/worker.h"
// The test fixtures' PDF writer.
#include "../tests/extract/extract_fixtures.h"

// The two benchmark functions walk one shared corpus, which corpus() writes to disk on its first
// call and hands out as const, and both end in set_counters. Each iteration reads CPU time and the
// clock, does the work, reaps its child processes and only then reads both again, since a child's
// time is missing from the figures until it has been waited for. The wall time is handed to the
// library by hand, and the sums over the iterations feed the counters. Two namespace-scope
// constants do their work in their initializers: one sets the worker folder variable, the other
// registers the benchmarks.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

// The last argument 0 keeps a value already set in the environment, so a run can be pointed at
// another worker folder.
[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

constexpr int DOCUMENTS = 1'000;

struct Corpus {
    fs::path folder;
    std::vector<fs::path> files;
    std::vector<std::uint64_t> sizes;
    fs::path list;  // the paths, each ended by a NUL, for xargs -0
};

// 1,000 distinct one-page text PDFs (about 2.5 KB each) in a temporary folder,
// written once per run and removed at exit.
const Corpus& corpus() {
    // A function-local static is built once, by the first caller. Both benchmarks call corpus()
    // ahead of their timed loop, so writing the files is not measured.
    static const Corpus made = [] {
        Corpus c;
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/vantoli-pdf-throughput-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        c.folder = pattern;
        std::string list;
        for (int i = 0; i < DOCUMENTS; ++i) {
            const fs::path path = c.folder / fmt::format("invoice-{:04}.pdf", i);
            // The numbers come from i and line alone, so each run writes the same texts. For i = 1
            // and line = 2 the text has 33 units of item 9 at 3.02 EUR, due 2024-02-03. The day
            // stays within 1 to 28, which exists in each month.
            const std::string pdf = testing::text_pdf(1, 20, [i](int, int line) {
                return fmt::format("Invoice {} line {}: {} units of item {} at {}.{:02} EUR, due 2024-{:02}-{:02}", i,
                                   line, (i * 31 + line) % 97, (i * 7 + line) % 1000, (i + line) % 500, line % 100,
                                   1 + i % 12, 1 + line % 28);
            });
            // The temporary stream is flushed and closed at the end of this statement, so the file
            // is complete before anything reads it.
            std::ofstream(path, std::ios::binary) << pdf;
            c.files.push_back(path);
            c.sizes.push_back(pdf.size());
            list += path.string();
            // Appended as a char: a "\0" literal would count as an empty string and add nothing.
            list += '\0';
        }
        c.list = c.folder / "list";
        std::ofstream(c.list, std::ios::binary) << list;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(corpus().folder, ec);
        });
        return c;
    }();
    return made;
}

// User and system time are added, whole seconds apart from microseconds: 1 s + 2 s and 300,000 +
// 900,000 µs give 4.2.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The children's share also takes in their own reaped children, which is how pdftotext processes
// started by xargs get counted.
double total_cpu_seconds() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }

// The times and the document count must cover the same iterations. 1,000 documents in 2 s of wall
// time and 8 s of CPU time give 30,000 per minute, 7,500 per core minute and 8 ms each.
void set_counters(benchmark::State& state, int threads, double wall, double cpu, size_t documents) {
    state.counters["pdfs_per_min"] = static_cast<double>(documents) / (wall / 60.0);
    state.counters["pdfs_per_core_min"] = static_cast<double>(documents) / (cpu / 60.0);
    state.counters["cpu_ms_per_pdf"] = cpu * 1000.0 / static_cast<double>(documents);
    state.counters["threads"] = threads;
}

void BM_ReaderThroughput(benchmark::State& state, int threads) {
    const Corpus& c = corpus();
    // Workers left from an earlier run would spare the first iteration their start-up.
    stop_extract_workers();
    double wall_total = 0, cpu_total = 0;
    size_t read = 0;
    for (auto _ : state) {
        const double cpu_before = total_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        // The threads draw indexes from this counter rather than getting fixed shares, so a slow
        // document holds up one thread only.
        std::atomic<size_t> next{0};
        std::atomic<size_t> failures{0};
        RecognitionBudget budget;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                // fetch_add returns the value before the addition, so no two threads get the same
                // index. Each thread stops at its first index past the end: with 1,000 files and 4
                // threads the counter finishes at 1,004.
                for (size_t i; (i = next.fetch_add(1)) < c.files.size();)
                    if (!pdf_text(c.files[i], c.sizes[i], budget).is_text()) failures.fetch_add(1);
            });
        // The threads use this iteration's locals by reference, and must be done before the
        // workers are stopped.
        for (auto& thread : pool) thread.join();
        stop_extract_workers();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpu = total_cpu_seconds() - cpu_before;
        state.SetIterationTime(wall);
        wall_total += wall;
        cpu_total += cpu;
        read += c.files.size();
        if (failures.load() > 0) state.SkipWithError(fmt::format("{} documents gave no text", failures.load()).c_str());
    }
    set_counters(state, threads, wall_total, cpu_total, read);
}

// xargs -0 -P N -I{} pdftotext -q {} -, its output read through a pipe.
void BM_PdftotextThroughput(benchmark::State& state, int threads) {
    const Corpus& c = corpus();
    const std::string parallel = std::to_string(threads);
    double wall_total = 0, cpu_total = 0;
    size_t read = 0;
    for (auto _ : state) {
        const double cpu_before = total_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        int fds[2];
        // Close-on-exec keeps both pipe ends out of xargs, apart from the copy made for its
        // standard output: dup2 clears the flag on the copy.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child in the order they are added. xargs reads the path list as
        // its standard input.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, c.list.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"xargs", "-0", "-P", parallel, "-I{}", "pdftotext", "-q", "{}", "-"};
        // The pointers lead into the strings of args, which must stay unchanged until the spawn
        // call returns. The array has to end in a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int failed = posix_spawnp(&pid, "xargs", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must be closed before reading, or the loop below would never see
        // the end of the output.
        close(fds[1]);
        size_t total = 0;
        char buffer[65536];
        // Reading to the end also keeps the pipe from filling up, which would block the pdftotext
        // processes. The text is only counted, and nothing is read when the spawn failed.
        for (ssize_t n; !failed && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
        close(fds[0]);
        int status = 0;
        // Reaping comes before the second CPU reading, and yields the exit status checked below.
        if (!failed) waitpid(pid, &status, 0);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpu = total_cpu_seconds() - cpu_before;
        state.SetIterationTime(wall);
        wall_total += wall;
        cpu_total += cpu;
        read += c.files.size();
        // xargs exits with a non-zero status when one of its commands fails, so a single bad
        // document fails the run. The byte count catches a run that ended well but printed
        // nothing.
        if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || total == 0)
            state.SkipWithError("xargs pdftotext failed (is poppler-utils installed?)");
    }
    set_counters(state, threads, wall_total, cpu_total, read);
}

// Runs during static initialization, so the benchmarks are known before main starts. For each
// thread count the two are registered one after the other, which puts the rows to compare side by
// side. Manual time makes the library use the value given to SetIterationTime.
[[maybe_unused]] const bool REGISTERED = [] {
    for (int threads : {1, 2, 4, 8}) {
        benchmark::RegisterBenchmark(fmt::format("PdfThroughput/reader/threads:{}", threads).c_str(),
                                     BM_ReaderThroughput, threads)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(fmt::format("PdfThroughput/pdftotext/threads:{}", threads).c_str(),
                                     BM_PdftotextThroughput, threads)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
