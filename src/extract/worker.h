// The extraction workers: PDF text, page rendering and recognition parse
// untrusted files with large third-party libraries, so they run in helper
// processes under resource limits. The app waits for each document with a
// deadline; a crash, hang or runaway allocation there means "no text" for that
// document and one log line, never a crashed or frozen app.
//
// Two executables: `vantoli-extract` reads text layers (Poppler alone, so it
// starts fast) and `vantoli-ocr` renders and recognises (Poppler, Tesseract,
// Leptonica, Exiv2). The app runs them long-lived (`<executable> --serve`):
// each reads many documents, one at a time, over a Unix socket on its
// descriptors 0 and 1 (frames in worker_protocol.h), so a document costs a
// request and a reply instead of a process start. A worker that crashes or
// overruns a document's deadline is gone, and the next document gets a fresh
// one. The one-shot form `<executable> <kind> <path> [tessdata-folder
// languages]` stays for tools and tests: the text on stdout and exit code 0,
// exit 1 for no text; a path of "-" reads the document from descriptor 3.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_child.h"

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
// CPU seconds of one document, a backstop behind the caller's own deadline:
// before each document the worker sets its soft CPU limit to what it has used
// so far plus these, so a runaway document ends by SIGXCPU.
inline constexpr unsigned WORKER_CPU_SECONDS_TEXT = 10;
inline constexpr unsigned WORKER_CPU_SECONDS_OCR = 120;
// A worker is stopped and a fresh one started after this many documents, so
// that what a parser leaks or fragments cannot pile up.
inline constexpr unsigned WORKER_RECYCLE_AFTER_DOCUMENTS = 250;
// ... or once its peak resident memory passes this (the address-space limit
// would otherwise start failing its later documents). Sanitizer builds keep
// shadow memory beside every allocation and have no address-space limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t WORKER_RECYCLE_PEAK_MEMORY = std::uint64_t{4} << 30;
#else
inline constexpr std::uint64_t WORKER_RECYCLE_PEAK_MEMORY = std::uint64_t{384} << 20;
#endif
// A worker left idle this long is stopped, so an idle app holds none.
inline constexpr std::chrono::seconds WORKER_IDLE_STOP{30};
// How long a worker that is being stopped has to exit after its socket is
// closed before it is killed.
inline constexpr std::chrono::milliseconds WORKER_STOP_GRACE{2'000};
// How much processor time the worker may spend on the recognition of one
// document (two rendered pages, or one image) before the caller stops it.
inline constexpr std::chrono::milliseconds OCR_DEADLINE{90'000};
// A job's deadline counts the processor time its worker spends, so a busy
// machine that lends the worker little of it does not fail the document. A
// worker that waits without using any is stopped once this many times its
// deadline, and at least WORKER_LEAST_BACKSTOP, has passed on the clock.
inline constexpr int WORKER_BACKSTOP_FACTOR = 4;
inline constexpr std::chrono::milliseconds WORKER_LEAST_BACKSTOP{60'000};
// Sanitizer builds run the workers several times slower; their waits and CPU
// limits stretch to match, so that the tests see the same outcomes.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int WORKER_TIME_STRETCH = 5;
#else
inline constexpr int WORKER_TIME_STRETCH = 1;
#endif
// Most bytes of text a worker hands back; more is cut at a character.
inline constexpr size_t WORKER_TEXT_LIMIT = 8 * 1024 * 1024;
// Images with more pixels than this (by their header) are not decoded.
inline constexpr std::uint64_t WORKER_IMAGE_PIXEL_LIMIT = 100'000'000;
// Niceness the worker gives itself.
inline constexpr int WORKER_NICENESS = 10;

// The argument that starts the long-lived form.
inline constexpr std::string_view WORKER_SERVE_ARGUMENT = "--serve";

// End codes of a document: the reply code of the long-lived form, the exit
// code of the one-shot form.
inline constexpr int WORKER_EXIT_TEXT = 0;
inline constexpr int WORKER_EXIT_NO_TEXT = 1;
inline constexpr int WORKER_EXIT_USAGE = 2;
inline constexpr int WORKER_EXIT_OUT_OF_MEMORY = 3;

// Environment variables. The first names the folder holding the worker
// executables (tests and benchmarks run from the build tree); without it they
// are looked for next to the running executable. The second is a test hook
// the workers alone honour: "hang" (wait for ever without using the
// processor), "spin" (use it for ever), "idle" (wait WORKER_IDLE_HOOK without
// using it, then read the document as usual), "crash", "allocate" or "bloat"
// (touch more than WORKER_RECYCLE_PEAK_MEMORY, free it, then read the
// document as usual),
// optionally followed by ":<kind>" to affect only that kind of job, and by
// "@<marker>" to affect only documents whose path contains the marker. A
// worker serves only jobs asked while the hook had the value it started with.
inline constexpr const char* WORKER_FOLDER_VARIABLE = HELPER_FOLDER_VARIABLE;
inline constexpr const char* WORKER_TEST_HOOK_VARIABLE = "VANTOLI_EXTRACT_WORKER_TEST";
inline constexpr std::chrono::milliseconds WORKER_IDLE_HOOK{2'000};
// Tests set this (in MiB) in place of WORKER_RECYCLE_PEAK_MEMORY, so that
// passing the peak costs them little memory.
inline constexpr const char* WORKER_PEAK_TEST_VARIABLE = "VANTOLI_EXTRACT_WORKER_PEAK_MIB";
// WORKER_RECYCLE_PEAK_MEMORY, or the test's own peak.
std::uint64_t worker_recycle_peak_memory();

// The executable that runs `kind`.
std::filesystem::path extract_worker_path(WorkerKind kind);

struct WorkerJob {
    WorkerKind kind = WorkerKind::PdfText;
    std::filesystem::path path;             // the document, unless `bytes` is set
    std::optional<std::string_view> bytes;  // the document's bytes, handed over in memory
    std::vector<std::string> extra_args;    // after the path
    // Processor time of the worker from the moment the request is sent
    // (× WORKER_TIME_STRETCH).
    std::chrono::milliseconds deadline{0};
    // Time on the clock from that moment, for a worker that waits without
    // using the processor (× WORKER_TIME_STRETCH); zero for the default of
    // WORKER_BACKSTOP_FACTOR and WORKER_LEAST_BACKSTOP.
    std::chrono::milliseconds backstop{0};
};

enum class WorkerEnd : std::uint8_t {
    Text,        // WORKER_EXIT_TEXT: `text` holds what it sent
    NoText,      // WORKER_EXIT_NO_TEXT: the document has no text of this kind
    Failed,      // another end code (out of memory, bad usage) or a broken reply
    Crashed,     // the worker was ended by a signal (a crash, or its CPU limit)
    TimedOut,    // still reading at the deadline or the backstop: the worker was killed and reaped
    NotStarted,  // the executable could not be started
};

// Whether the worker read the document to its end (Text or NoText); any other
// end says nothing about the document, and a later try may read it.
bool reading_finished(WorkerEnd end);

struct WorkerOutcome {
    WorkerEnd end = WorkerEnd::NotStarted;
    std::optional<std::string> text;  // valid UTF-8, set only for WorkerEnd::Text
    int pid = -1;                     // the worker that served the job, for tests
};

// Hands `job` to an idle worker of its executable (starting one when none is
// idle) and waits for the reply until the deadline. A worker that crashed,
// timed out or failed is reaped before this returns; one that answered goes
// back to the idle workers, unless it is due for recycling. Every end other
// than Text and NoText writes one log line. Safe to call from several threads
// at once: each call holds one worker at a time, and there are never more
// workers than cores (a caller waits for one to come back).
WorkerOutcome run_extract_worker(const WorkerJob& job);

// Stops every idle worker and waits for each to end; a worker busy with a
// document is stopped when its document is done. Later jobs start fresh
// workers. Also run at exit.
void stop_extract_workers();

// The workers' main()s: each applies its limits before anything else, then
// serves requests (WORKER_SERVE_ARGUMENT) or runs the one job named by its
// arguments. vantoli-extract serves "pdf-text", vantoli-ocr "pdf-ocr" and
// "image-ocr".
int extract_worker_main(int argc, char** argv);
int ocr_worker_main(int argc, char** argv);

}  // namespace vantoli
