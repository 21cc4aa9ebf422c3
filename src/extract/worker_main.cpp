// The workers' own side: limits first, then one job, the text on stdout, and
// an exit code that says how it went.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/fd_io.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"

namespace vantoli {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space up front.
constexpr bool LIMIT_ADDRESS_SPACE = false;
#else
constexpr bool LIMIT_ADDRESS_SPACE = true;
#endif

void apply_limits(WorkerKind kind) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlim_t cpu =
        (kind == WorkerKind::PdfText ? WORKER_CPU_SECONDS_TEXT : WORKER_CPU_SECONDS_OCR) * WORKER_TIME_STRETCH;
    const rlimit cpu_limit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpu_limit);
    if (LIMIT_ADDRESS_SPACE) {
        const rlimit memory{WORKER_ADDRESS_SPACE_LIMIT, WORKER_ADDRESS_SPACE_LIMIT};
        setrlimit(RLIMIT_AS, &memory);
    }
    // At least WORKER_NICENESS, never less nice than the app already is.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && current < WORKER_NICENESS) setpriority(PRIO_PROCESS, 0, WORKER_NICENESS);
}

// Test hook: "hang", "crash" or "allocate", optionally ":<kind>".
void run_test_hook(WorkerKind kind) {
    const char* hook = std::getenv(WORKER_TEST_HOOK_VARIABLE);
    if (!hook || !*hook) return;
    std::string_view action = hook;
    if (const size_t colon = action.find(':'); colon != std::string_view::npos) {
        if (action.substr(colon + 1) != worker_kind_name(kind)) return;
        action = action.substr(0, colon);
    }
    if (action == "hang") {
        for (;;) pause();
    } else if (action == "crash") {
        std::abort();
    } else if (action == "allocate") {
        // Runs into the address-space limit; where there is none (sanitizer
        // builds) it gives up by itself after a few blocks.
        std::vector<std::unique_ptr<char[]>> hoard;
        constexpr size_t BLOCK = 64 << 20;
        for (size_t total = 0;; total += BLOCK) {
            if (!LIMIT_ADDRESS_SPACE && total >= 4 * BLOCK) throw std::bad_alloc();
            hoard.emplace_back(new char[BLOCK]);
        }
    }
}

}  // namespace

int send_text(const std::optional<std::string>& text) {
    if (!text) return WORKER_EXIT_NO_TEXT;
    return write_all(STDOUT_FILENO, cut_at_character(*text, WORKER_TEXT_LIMIT)) ? WORKER_EXIT_TEXT
                                                                                : WORKER_EXIT_NO_TEXT;
}
// The whole document: from the file, or from descriptor 3 for "-".
std::optional<std::string> read_document(const char* path) {
    const bool handed_over = std::strcmp(path, "-") == 0;
    const int fd = handed_over ? 3 : ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string buffer;
        buffer.reserve(static_cast<size_t>(st.st_size));
        char chunk[1 << 16];
        off_t offset = 0;
        for (;;) {
            // pread: a handed-over descriptor's offset is wherever its writer left it.
            const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                buffer.clear();
                break;
            }
            if (n == 0) {
                bytes = std::move(buffer);
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            offset += n;
        }
    }
    if (!handed_over) ::close(fd);
    return bytes;
}

int run_worker(int argc, char** argv, std::initializer_list<WorkerKind> served,
               const std::function<int(WorkerKind)>& job) {
    // Ends with the app: a worker whose caller is gone has nobody to read it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 3) return WORKER_EXIT_USAGE;
    const auto kind = parse_worker_kind(argv[1]);
    if (!kind || std::find(served.begin(), served.end(), *kind) == served.end()) return WORKER_EXIT_USAGE;
    apply_limits(*kind);
    try {
        run_test_hook(*kind);
        return job(*kind);
    } catch (const std::bad_alloc&) {
        return WORKER_EXIT_OUT_OF_MEMORY;
    } catch (...) {
        return WORKER_EXIT_NO_TEXT;
    }
}

int extract_worker_main(int argc, char** argv) {
    return run_worker(argc, argv, {WorkerKind::PdfText}, [&](WorkerKind) {
        auto document = read_document(argv[2]);
        if (!document) return WORKER_EXIT_NO_TEXT;
        return send_text(poppler_text_layer(*document, WORKER_TEXT_LIMIT));
    });
}

}  // namespace vantoli
