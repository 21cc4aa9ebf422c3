// The workers' own side: limits first, then requests served one at a time
// (or the one job of the command line), each document under its own CPU limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "base/bounded_child.h"
#include "base/fd_io.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"

namespace vantoli {
namespace {

unsigned cpu_seconds_per_document(WorkerKind kind) {
    return (kind == WorkerKind::PdfText ? WORKER_CPU_SECONDS_TEXT : WORKER_CPU_SECONDS_OCR) * WORKER_TIME_STRETCH;
}

// The limits of the process, set once, with a CPU limit that only a worker
// past its recycling could reach (a process may lower its hard limit but
// never raise it again, so the per-document limit is the soft one).
void apply_process_limits(std::initializer_list<WorkerKind> served, unsigned documents) {
    unsigned most = 0;
    for (WorkerKind kind : served) most = std::max(most, cpu_seconds_per_document(kind));
    limit_this_process({.cpu_seconds = std::uint64_t{most} * documents,
                        .address_space = WORKER_ADDRESS_SPACE_LIMIT,
                        .niceness = WORKER_NICENESS});
}

// The soft CPU limit for the next document: what the process has used so far
// plus the document's own seconds, so each document gets its full allowance
// and a runaway one is ended by SIGXCPU.
void set_document_cpu_limit(WorkerKind kind) {
    rusage usage{};
    rlimit limit{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || getrlimit(RLIMIT_CPU, &limit) != 0) return;
    const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    rlim_t soft = static_cast<rlim_t>(std::llround(used)) + cpu_seconds_per_document(kind);
    if (limit.rlim_max != RLIM_INFINITY && soft >= limit.rlim_max) soft = limit.rlim_max - 1;
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_CPU, &limit);
}

// This process's own peak resident memory (VmHWM). Not getrusage's ru_maxrss:
// a process started by posix_spawn carries its parent's peak in that figure
// across the exec, so a large app would see every worker as bloated.
std::uint64_t peak_memory_kib() {
    UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!status) return 0;
    char buffer[4096];
    size_t filled = 0;
    while (filled < sizeof buffer - 1) {
        const ssize_t got = ::read(status.get(), buffer + filled, sizeof buffer - 1 - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    const std::string_view text(buffer, filled);
    constexpr std::string_view KEY = "\nVmHWM:";
    const size_t at = text.find(KEY);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = text.substr(at + KEY.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    std::uint64_t kib = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    return kib;
}

// Test hook: "hang", "spin", "idle", "crash", "allocate" or "bloat", optionally ":<kind>",
// optionally "@<marker>" (only documents whose path contains it).
void run_test_hook(WorkerKind kind, std::string_view path) {
    const char* hook = std::getenv(WORKER_TEST_HOOK_VARIABLE);
    if (!hook || !*hook) return;
    std::string_view action = hook;
    if (const size_t at = action.find('@'); at != std::string_view::npos) {
        if (path.find(action.substr(at + 1)) == std::string_view::npos) return;
        action = action.substr(0, at);
    }
    if (const size_t colon = action.find(':'); colon != std::string_view::npos) {
        if (action.substr(colon + 1) != worker_kind_name(kind)) return;
        action = action.substr(0, colon);
    }
    if (action == "hang") {
        for (;;) pause();
    } else if (action == "spin") {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
    } else if (action == "idle") {
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(WORKER_IDLE_HOOK);
        timespec wait{static_cast<time_t>(whole.count()),
                      static_cast<long>(std::chrono::nanoseconds(WORKER_IDLE_HOOK - whole).count())};
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    } else if (action == "crash") {
        std::abort();
    } else if (action == "allocate") {
        // Runs into the address-space limit; where there is none (sanitizer
        // builds) it gives up by itself after a few blocks.
        std::vector<std::unique_ptr<char[]>> hoard;
        constexpr size_t BLOCK = 64 << 20;
        for (size_t total = 0;; total += BLOCK) {
            if (!ADDRESS_SPACE_LIMITED && total >= 4 * BLOCK) throw std::bad_alloc();
            hoard.emplace_back(new char[BLOCK]);
        }
    } else if (action == "bloat") {
        const size_t size = worker_recycle_peak_memory() + (32 << 20);
        std::unique_ptr<char[]> block(new char[size]);
        std::memset(block.get(), 1, size);
        // The compiler may not drop the block as unused: it is to be resident.
        asm volatile("" : : "r"(block.get()) : "memory");
    }
}

bool serves(std::initializer_list<WorkerKind> served, WorkerKind kind) {
    return std::find(served.begin(), served.end(), kind) != served.end();
}

JobEnd run_document(std::initializer_list<WorkerKind> served, const DocumentJob& job, const WorkerRequest& request,
                    int document_fd) {
    if (!serves(served, request.kind)) return {WORKER_EXIT_USAGE, {}};
    set_document_cpu_limit(request.kind);
    try {
        run_test_hook(request.kind, request.path);
        return job(request, document_fd);
    } catch (const std::bad_alloc&) {
        return {WORKER_EXIT_OUT_OF_MEMORY, {}};
    } catch (...) {
        return {WORKER_EXIT_NO_TEXT, {}};
    }
}

// Reads exactly `size` bytes from the socket, keeping the first descriptor
// that arrives with them (any others are closed). False at the end of the
// stream or on an error.
bool receive(int socket, char* data, size_t size, int& passed_fd) {
    while (size > 0) {
        iovec io{data, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); n >= 0 && c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (passed_fd < 0)
                    passed_fd = fd;
                else
                    ::close(fd);
            }
        }
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The long-lived form: one request, one reply, until the app closes the socket.
int serve(std::initializer_list<WorkerKind> served, const DocumentJob& job) {
    for (;;) {
        int passed_fd = -1;
        std::uint32_t length = 0;
        const bool got_length = receive(STDIN_FILENO, reinterpret_cast<char*>(&length), sizeof length, passed_fd);
        std::string body;
        bool whole = got_length && length <= WORKER_REQUEST_LIMIT;
        if (whole) {
            body.resize(length);
            whole = receive(STDIN_FILENO, body.data(), body.size(), passed_fd);
        }
        std::optional<WorkerRequest> request;
        if (whole) request = decode_request(body);
        if (!request) {
            if (passed_fd >= 0) ::close(passed_fd);
            // The end of the stream is the app saying goodbye; anything else
            // means the two sides no longer agree on where a frame starts.
            return got_length || length != 0 ? WORKER_EXIT_USAGE : WORKER_EXIT_TEXT;
        }
        JobEnd end;
        if ((request->source == DocumentSource::Descriptor) != (passed_fd >= 0))
            end.code = WORKER_EXIT_USAGE;
        else
            end = run_document(served, job, *request, passed_fd);
        if (passed_fd >= 0) ::close(passed_fd);
        const int code = end.code;
        const std::string reply = encode_reply(code, peak_memory_kib(), end.text);
        end = {};
        if (!write_all(STDOUT_FILENO, reply)) return WORKER_EXIT_TEXT;
        if (code == WORKER_EXIT_OUT_OF_MEMORY) return WORKER_EXIT_OUT_OF_MEMORY;
    }
}

}  // namespace

JobEnd text_end(std::optional<std::string> text) {
    if (!text) return {WORKER_EXIT_NO_TEXT, {}};
    return {WORKER_EXIT_TEXT, std::move(*text)};
}

std::optional<std::string> read_document(const WorkerRequest& request, int document_fd) {
    const bool handed_over = request.source == DocumentSource::Descriptor;
    const int fd =
        handed_over ? document_fd : ::open(request.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

int run_worker(int argc, char** argv, std::initializer_list<WorkerKind> served, const DocumentJob& job) {
    if (argc == 2 && argv[1] == WORKER_SERVE_ARGUMENT) {
        apply_process_limits(served, WORKER_RECYCLE_AFTER_DOCUMENTS + 1);
        set_document_cpu_limit(*served.begin());
        return serve(served, job);
    }
    if (argc < 3) return WORKER_EXIT_USAGE;
    const auto kind = parse_worker_kind(argv[1]);
    if (!kind || !serves(served, *kind)) return WORKER_EXIT_USAGE;
    apply_process_limits({*kind}, 1);
    WorkerRequest request;
    request.kind = *kind;
    const bool handed_over = std::strcmp(argv[2], "-") == 0;
    request.source = handed_over ? DocumentSource::Descriptor : DocumentSource::Path;
    if (!handed_over) request.path = argv[2];
    for (int i = 3; i < argc; ++i) request.args.emplace_back(argv[i]);
    const JobEnd end = run_document(served, job, request, handed_over ? 3 : -1);
    if (end.code != WORKER_EXIT_TEXT) return end.code;
    return write_all(STDOUT_FILENO, cut_at_character(end.text, WORKER_TEXT_LIMIT)) ? WORKER_EXIT_TEXT
                                                                                   : WORKER_EXIT_NO_TEXT;
}

int extract_worker_main(int argc, char** argv) {
    return run_worker(argc, argv, {WorkerKind::PdfText}, [](const WorkerRequest& request, int document_fd) {
        auto document = read_document(request, document_fd);
        if (!document) return JobEnd{};
        return text_end(poppler_text_layer(*document, WORKER_TEXT_LIMIT));
    });
}

}  // namespace vantoli
