// Legacy Office reading: our reader in process against the peer tools catdoc
// and antiword as whole processes, on the same .doc files, plus the costly
// paths (the readable-run scan at its 8 MiB cap, a .doc at the 40 MiB cap). Results and ratios: bench/README.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extract/ole.h"
#include "extract/text_decoding.h"
#include "extract/text_runs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

// The shared test documents: $VANTOLI_TESTDATA, else next to the checkout.
fs::path documents_dir() {
    if (const char* dir = std::getenv("VANTOLI_TESTDATA")) return fs::path(dir) / "documents";
    return fs::path(VANTOLI_TESTDATA) / "documents";
}

const std::vector<std::string> DOC_FILES = {"legacy-word-doc/simple.doc", "legacy-word-doc/testWORD_features.doc"};

DisguisedDocumentReaders no_other_readers() {
    return {
        .rtf_to_text = [](std::string_view) { return std::string(); },
        .markup_text = [](std::string_view) { return std::string(); },
        .office_zip_text = [](const fs::path&, std::string_view) -> std::optional<std::string> { return std::nullopt; },
    };
}

void BM_OleTextDoc(benchmark::State& state, const std::string& file) {
    const fs::path path = documents_dir() / file;
    const auto readers = no_other_readers();
    for (auto _ : state) {
        auto text = finish_text(ole_text(path, "doc", readers));
        if (!text) state.SkipWithError("no text");
        benchmark::DoNotOptimize(text);
    }
}

// One run of a tool with its output thrown away, as an indexer would run
// it; the child's CPU time in microseconds, or a negative value when it
// could not be started.
double run_quietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    auto micros = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void BM_PeerProcess(benchmark::State& state, const std::string& tool, const std::string& file) {
    const std::string path = file.empty() ? "" : (documents_dir() / file).string();
    std::vector<std::string> argv = {tool};
    if (!path.empty()) argv.push_back(path);
    double child_cpu = 0;
    for (auto _ : state) {
        double cpu = run_quietly(argv);
        if (cpu < 0) {
            state.SkipWithError((tool + " is not installed").c_str());
            break;
        }
        child_cpu += cpu;
    }
    // The benchmark's own CPU column is this process's; the tool's is here.
    state.counters["child_cpu_us"] = benchmark::Counter(child_cpu, benchmark::Counter::kAvgIterations);
}

// The fallback at its cap: 8 MiB of text-like bytes with a break every
// 40 bytes, the most runs a stream can give.
void BM_ScanTextRuns8MiB(benchmark::State& state) {
    std::string bytes;
    bytes.reserve(8 << 20);
    for (int i = 0; bytes.size() < (8u << 20); ++i)
        bytes += "Words of a sentence, number " + std::to_string(i) + ".\x01";
    bytes.resize(8 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(scan_text_runs(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// A .doc at the size cap (a real document padded with zeros to 40 MiB):
// reading it whole and opening it is what the largest accepted file costs
// before any text is read.
void BM_OleTextDoc40MiB(benchmark::State& state) {
    std::string bytes;
    {
        std::ifstream in(documents_dir() / DOC_FILES[0], std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        bytes = ss.str();
    }
    bytes.resize(41'943'040, '\0');
    std::string path = (fs::temp_directory_path() / "vantoli-bench-XXXXXX").string();
    int fd = mkstemp(path.data());
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("cannot write the temporary file");
        if (fd >= 0) close(fd);
        return;
    }
    close(fd);
    const auto readers = no_other_readers();
    for (auto _ : state) benchmark::DoNotOptimize(ole_text(path, "doc", readers));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    unlink(path.c_str());
}

[[maybe_unused]] const bool registered = [] {
    for (const auto& file : DOC_FILES) {
        std::string name = fs::path(file).filename().string();
        benchmark::RegisterBenchmark(("ole_text/" + name).c_str(), BM_OleTextDoc, file)->Unit(benchmark::kMicrosecond);
        for (const char* tool : {"catdoc", "antiword"})
            benchmark::RegisterBenchmark((std::string(tool) + "/" + name).c_str(), BM_PeerProcess, tool, file)
                ->Unit(benchmark::kMicrosecond);
    }
    // The cost of starting any process, to read the peers' rows against.
    benchmark::RegisterBenchmark("process_start/true", BM_PeerProcess, "true", "")->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("scan_text_runs/8MiB", BM_ScanTextRuns8MiB)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ole_text/40MiB.doc", BM_OleTextDoc40MiB)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
