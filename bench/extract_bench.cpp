// PDF text: our reader (a long-lived vantoli-extract worker serving one
// document after another, as the app runs it) against pdftotext on the same
// files, both through a pipe, in wall-clock time. bench/extract-compare turns the results into ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extract/pdf.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"
// The test fixtures' PDF writer.
#include "../tests/extract/extract_fixtures.h"

// POSIX leaves this declaration to the program. run_pdftotext hands it to posix_spawnp, so the
// child gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantoli;

// Runs during static initialization, ahead of main and so of any benchmark body. The final 0 tells
// setenv not to overwrite, so a value already in the environment wins over the build tree's
// folder.
[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A long text PDF: `pages` pages of prose.
fs::path generated_pdf(int pages) {
    // The name depends only on the page count, so a later run overwrites the same file instead of
    // adding another.
    const fs::path path = fs::temp_directory_path() / fmt::format("vantoli-bench-{}-pages.pdf", pages);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << testing::text_pdf(pages, 55, [](int page, int line) {
        return fmt::format("Page {} line {}: the quick brown fox jumps over the lazy dog, invoice 2024-{:03}.", page,
                           line, line);
    });
    return path;
}

struct Corpus {
    std::string name;
    fs::path path;
};

std::vector<Corpus> corpus() {
    const fs::path docs = fs::path(VANTOLI_TESTDATA) / "documents";
    return {
        {"fake-memo", docs / "pdf-with-a-text-layer/fake-memo.pdf"},
        {"bookmarks-2p", docs / "pdf-with-a-text-layer/testPDF_bookmarks.pdf"},
        {"right-to-left", docs / "pdf-with-a-text-layer/right_to_left_02.pdf"},
        {"invoice-azure", docs / "personal-documents-for-t/AzureInterior.pdf"},
        {"invoice-lines", docs / "personal-documents-for-t/SammyMaystoneLinesTest.pdf"},
        {"generated-200p", generated_pdf(200)},
    };
}

// pdftotext FILE - with its output read through a pipe, as our reader's is.
size_t run_pdftotext(const fs::path& path) {
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of the child; the copy that dup2 puts on its
    // stdout does not carry the flag and survives.
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string file = path.string();
    char program[] = "pdftotext";
    char dash[] = "-";
    char* argv[] = {program, file.data(), dash, nullptr};
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "pdftotext", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before reading starts: while it is open, read would
    // never report end of file and the loop below would hang.
    close(fds[1]);
    size_t total = 0;
    char buffer[65536];
    // A failed spawn skips the loop and leaves the total at 0, which BM_Pdftotext reports as an
    // error.
    for (ssize_t n; !failed && (n = read(fds[0], buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
    close(fds[0]);
    int status = 0;
    // Reaps the child, so repeated iterations leave no zombies and the measured time runs to the
    // process's exit.
    if (!failed) waitpid(pid, &status, 0);
    return total;
}

void BM_ReaderPdfText(benchmark::State& state, fs::path path) {
    const auto size = fs::file_size(path);
    RecognitionBudget budget;
    for (auto _ : state) {
        ExtractResult result = pdf_text(path, size, budget);
        if (!result.is_text()) state.SkipWithError("no text");
        benchmark::DoNotOptimize(result);
    }
}

void BM_Pdftotext(benchmark::State& state, fs::path path) {
    for (auto _ : state) {
        const size_t bytes = run_pdftotext(path);
        if (bytes == 0) state.SkipWithError("pdftotext gave nothing (is poppler-utils installed?)");
        benchmark::DoNotOptimize(bytes);
    }
}

// The text layer alone, in this process: what the worker does after it starts.
void BM_PopplerLayerInProcess(benchmark::State& state, fs::path path) {
    // Loaded ahead of the loop, so reading the file is not part of this figure.
    const std::string bytes = slurp(path);
    for (auto _ : state) benchmark::DoNotOptimize(poppler_text_layer(bytes, WORKER_TEXT_LIMIT));
}

// Registers at static initialization because the cases come from a run-time list; building that
// list also writes the generated PDF. Wall-clock time is chosen since this process's own CPU time
// would miss work done in a child process.
[[maybe_unused]] const bool REGISTERED = [] {
    for (const Corpus& c : corpus()) {
        benchmark::RegisterBenchmark(("PdfText/reader/" + c.name).c_str(), BM_ReaderPdfText, c.path)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PdfText/pdftotext/" + c.name).c_str(), BM_Pdftotext, c.path)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PdfText/in-process/" + c.name).c_str(), BM_PopplerLayerInProcess, c.path)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
