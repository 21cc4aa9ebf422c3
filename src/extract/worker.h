// The extraction workers: PDF text, page rendering and recognition parse
// untrusted files with large third-party libraries, so they run in
// short-lived helper processes under resource limits. The app waits for them
// with a deadline; a crash, hang or runaway allocation there means "no text"
// and one log line, never a crashed or frozen app.
//
// Two executables share one protocol: `vantoli-extract` reads text layers
// (Poppler alone, so it starts fast for every PDF) and `vantoli-ocr` renders
// and recognises (Poppler, Tesseract, Leptonica, Exiv2).
// `<executable> <kind> <path> [tessdata-folder languages]`: the worker writes
// the text to its stdout (a pipe) and exits 0; exit 1 means no text. A path of
// "-" reads the document from file descriptor 3 instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

enum class WorkerKind : std::uint8_t {
    PdfText,   // "pdf-text": the PDF's own text layer
    PdfOcr,    // "pdf-ocr": render the first two pages and recognise them
    ImageOcr,  // "image-ocr": recognise one image
};

std::string_view worker_kind_name(WorkerKind kind);
std::optional<WorkerKind> parse_worker_kind(std::string_view name);

// Limits of the worker, each a named setting.
// Address space of one worker: a pathological file fails its allocation
// instead of exhausting the machine's memory.
inline constexpr std::uint64_t WORKER_ADDRESS_SPACE_LIMIT = std::uint64_t{1} << 30;
// CPU seconds of one worker, a backstop behind the caller's wall-clock wait.
inline constexpr unsigned WORKER_CPU_SECONDS_TEXT = 10;
inline constexpr unsigned WORKER_CPU_SECONDS_OCR = 120;
// How long the caller waits for the recognition of one document (two
// rendered pages, or one image) before it stops the worker.
inline constexpr std::chrono::milliseconds OCR_DEADLINE{90'000};
// Most bytes of text a worker hands back; more is cut at a character.
inline constexpr size_t WORKER_TEXT_LIMIT = 8 * 1024 * 1024;
// Images with more pixels than this (by their header) are not decoded.
inline constexpr std::uint64_t WORKER_IMAGE_PIXEL_LIMIT = 100'000'000;
// Niceness the worker gives itself.
inline constexpr int WORKER_NICENESS = 10;

// Exit codes of the worker.
inline constexpr int WORKER_EXIT_TEXT = 0;
inline constexpr int WORKER_EXIT_NO_TEXT = 1;
inline constexpr int WORKER_EXIT_USAGE = 2;
inline constexpr int WORKER_EXIT_OUT_OF_MEMORY = 3;

// Environment variables. The first names the folder holding the worker
// executables (tests and benchmarks run from the build tree); without it they
// are looked for next to the running executable. The second is a test hook
// the workers alone honour: "hang", "crash" or "allocate", optionally followed
// by ":<kind>" to affect only that kind of job.
inline constexpr const char* WORKER_FOLDER_VARIABLE = "VANTOLI_WORKER_DIR";
inline constexpr const char* WORKER_TEST_HOOK_VARIABLE = "VANTOLI_EXTRACT_WORKER_TEST";

// The executable that runs `kind`.
std::filesystem::path extract_worker_path(WorkerKind kind);

struct WorkerJob {
    WorkerKind kind = WorkerKind::PdfText;
    std::filesystem::path path;             // the document, unless `bytes` is set
    std::optional<std::string_view> bytes;  // the document's bytes, handed over in memory
    std::vector<std::string> extra_args;    // after the path
    std::chrono::milliseconds deadline{0};  // from the moment the worker is started
};

enum class WorkerEnd : std::uint8_t {
    Text,        // exited 0: `text` holds what it wrote
    NoText,      // exited 1: the document has no text of this kind
    Failed,      // another exit code (out of memory, bad usage)
    Crashed,     // ended by a signal (a crash, or its CPU limit)
    TimedOut,    // still running at the deadline: killed and reaped
    NotStarted,  // the executable could not be started
};

struct WorkerOutcome {
    WorkerEnd end = WorkerEnd::NotStarted;
    std::optional<std::string> text;  // valid UTF-8, set only for WorkerEnd::Text
    int pid = -1;                     // the reaped worker, for tests
};

// Starts the worker for `job`, reads its text until it exits or the deadline
// passes, and always reaps it before returning. Every end other than Text and
// NoText writes one log line. Safe to call from several threads at once.
WorkerOutcome run_extract_worker(const WorkerJob& job);

// The workers' main()s: each applies its limits before anything else, then
// runs the job named by its arguments. vantoli-extract serves "pdf-text",
// vantoli-ocr "pdf-ocr" and "image-ocr".
int extract_worker_main(int argc, char** argv);
int ocr_worker_main(int argc, char** argv);

}  // namespace vantoli
