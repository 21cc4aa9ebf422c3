#include "core/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "core/events.h"
#include "core/log.h"
#include "core/threads.h"

namespace vantoli {
namespace {

constexpr int MAX_FRAMES = 128;

struct FatalSignal {
    int number;
    const char* description;  // strsignal's text, which the handler may not ask for
};

constexpr FatalSignal FATAL_SIGNALS[] = {
    {SIGSEGV, "Segmentation fault"}, {SIGBUS, "Bus error"}, {SIGFPE, "Floating point exception"},
    {SIGILL, "Illegal instruction"}, {SIGABRT, "Aborted"},
};
constexpr size_t FATAL_SIGNAL_COUNT = std::size(FATAL_SIGNALS);

// Written once by install_crash_hook before g_installed is raised, read-only after.
std::atomic<bool> g_installed{false};
char g_version[64];
char g_arch[sizeof(utsname::machine)];
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[FATAL_SIGNAL_COUNT];

// Only one fatal signal is reported: the report is built in static storage,
// and the process ends right after it anyway.
std::atomic<bool> g_signal_report_taken{false};
char g_signal_text[16384];

// Set while the terminate handler runs: the abort() at its end raises SIGABRT,
// which must not replace the report just written with a poorer one.
thread_local bool t_in_terminate = false;

// A small text builder over a fixed buffer, for the signal handler.
struct FixedText {
    char* data;
    size_t capacity;
    size_t length = 0;

    void add(std::string_view s) noexcept {
        size_t n = std::min(s.size(), capacity - length);
        std::memcpy(data + length, s.data(), n);
        length += n;
    }
    void add_number(unsigned long long value) noexcept {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && length < capacity) data[length++] = digits[--n];
    }
    // NUL-terminated; the last byte of the buffer is kept for it.
    const char* c_str() noexcept {
        data[std::min(length, capacity)] = '\0';
        return data;
    }
};

// A temporary file beside the crash file, renamed over it once complete, so
// that a reader never sees half a report and concurrent crashes leave one whole.
void add_temp_crash_path(FixedText& text, const char* crash_file) noexcept {
    text.add(crash_file);
    text.add(".");
    text.add_number(static_cast<unsigned long long>(gettid()));
    text.add(".partial");
}

std::string capture_backtrace() {
    void* frames[MAX_FRAMES];
    int count = backtrace(frames, MAX_FRAMES);
    std::string text;
    char** symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) return text;
    for (int i = 0; i < count; ++i) {
        text += symbols[i];
        text += '\n';
    }
    std::free(symbols);
    return text;
}

void write_crash_file(const std::string& report) {
    const std::filesystem::path* crash_file = crash_file_path.get();
    if (crash_file == nullptr) return;
    (void)write_file_atomically(*crash_file, report, 0600);
}

// The report of one failure through the ordinary door: log line, crash file, event.
void record_crash(std::string_view thread, std::string_view message, std::string_view location,
                  std::string_view backtrace_text) {
    const std::string report = crash_report_text({.version = g_version,
                                                  .os = CRASH_OS_NAME,
                                                  .arch = g_arch,
                                                  .thread = thread,
                                                  .message = message,
                                                  .location = location,
                                                  .backtrace = backtrace_text});
    write_log(fmt::format("crash on {}: {} at {}", thread, message, location));
    write_crash_file(report);
    emit_issue(CRASH_ISSUE_TITLE, report);
}

[[noreturn]] void on_terminate() noexcept {
    t_in_terminate = true;
    const std::string_view thread = current_thread_name();
    if (thread != PDF_WORKER_THREAD) {
        try {
            record_crash(thread, failure_message(std::current_exception()), "", capture_backtrace());
        } catch (...) {
            // Out of memory while reporting: the previous handler still ends the process.
        }
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void write_signal_report(int sig, const char* description, std::string_view thread) noexcept {
    const std::filesystem::path* log_file = log_file_path.get();
    const std::filesystem::path* crash_file = crash_file_path.get();

    // Buffer layout: [log entry][report header][temp path], each NUL-terminated.
    FixedText entry{g_signal_text, 2048};
    char time_text[signal_safe::LOG_TIME_LENGTH];
    signal_safe::format_log_time(time_text);
    entry.add(std::string_view(time_text, sizeof time_text));
    entry.add(" crash on ");
    entry.add(thread);
    entry.add(": signal ");
    entry.add_number(static_cast<unsigned>(sig));
    entry.add(" (");
    entry.add(description);
    entry.add(") at \n");
    if (log_file != nullptr) signal_safe::append_log_bytes(log_file->c_str(), entry.data, entry.length);

    if (crash_file == nullptr) return;
    FixedText header{g_signal_text + 2048, 4096};
    header.add("Vantoli ");
    header.add(g_version);
    header.add(" stopped unexpectedly (");
    header.add(CRASH_OS_NAME);
    header.add(" ");
    header.add(g_arch);
    header.add(")\nThread: ");
    header.add(thread);
    header.add("\nError: signal ");
    header.add_number(static_cast<unsigned>(sig));
    header.add(" (");
    header.add(description);
    header.add(")\nAt: \n\n");

    FixedText temp{g_signal_text + 2048 + 4096, sizeof g_signal_text - 2048 - 4096 - 1};
    add_temp_crash_path(temp, crash_file->c_str());
    const char* temp_path = temp.c_str();
    int fd = open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)write_all(fd, std::string_view(header.data, header.length));
    void* frames[MAX_FRAMES];
    int count = backtrace(frames, MAX_FRAMES);
    backtrace_symbols_fd(frames, count, fd);
    if (close(fd) != 0 || rename(temp_path, crash_file->c_str()) != 0) unlink(temp_path);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    size_t index = 0;
    while (index < FATAL_SIGNAL_COUNT && FATAL_SIGNALS[index].number != sig) ++index;
    if (index == FATAL_SIGNAL_COUNT) return;

    const std::string_view thread = current_thread_name();
    if (!t_in_terminate && thread != PDF_WORKER_THREAD && !g_signal_report_taken.exchange(true))
        write_signal_report(sig, FATAL_SIGNALS[index].description, thread);

    // Pass the signal on to the handler that was there before (a sanitizer's,
    // or the default action, which ends the process).
    const struct sigaction& previous = g_previous_actions[index];
    errno = saved_errno;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(sig);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

size_t signal_stack_size() {
    long minimum = sysconf(_SC_SIGSTKSZ);
    return std::max<size_t>(minimum > 0 ? static_cast<size_t>(minimum) : 0, 64 * 1024);
}

void copy_text(char* out, size_t capacity, std::string_view text) {
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

std::string crash_report_text(const CrashFacts& f) {
    return fmt::format("Vantoli {} stopped unexpectedly ({} {})\nThread: {}\nError: {}\nAt: {}\n\n{}", f.version, f.os,
                       f.arch, f.thread, f.message, f.location, f.backtrace);
}

std::string machine_architecture() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    return name.machine;
}

std::string failure_message(std::exception_ptr failure) {
    if (!failure) return "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text != nullptr ? text : "unknown error";
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return "unknown error";
    }
}

std::string location_text(std::string_view file, unsigned line) {
    if (auto at = file.rfind("/src/"); at != std::string_view::npos) file.remove_prefix(at + 1);
    return fmt::format("{}:{}", file, line);
}

bool crash_hook_installed() noexcept { return g_installed.load(std::memory_order_acquire); }

bool install_crash_hook(std::string_view version) {
    static std::atomic<bool> claimed{false};
    if (claimed.exchange(true)) return false;

    copy_text(g_version, sizeof g_version, version);
    copy_text(g_arch, sizeof g_arch, machine_architecture());
    signal_safe::remember_utc_offset();
    // The first backtrace() loads the unwinder, which allocates: do it now, not
    // inside a signal handler.
    void* warm_up[2];
    backtrace(warm_up, 2);
    // The first thread keeps its handler stack for the life of the process.
    static CrashSignalStack main_stack;

    g_previous_terminate = std::set_terminate(on_terminate);
    for (size_t i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(FATAL_SIGNALS[i].number, &action, &g_previous_actions[i]);
    }
    g_installed.store(true, std::memory_order_release);
    return true;
}

void report_crash(std::string_view thread, std::string_view message, std::string_view location) noexcept {
    if (!crash_hook_installed() || thread == PDF_WORKER_THREAD) return;
    try {
        record_crash(thread, message, location, capture_backtrace());
    } catch (...) {
        // Reporting is best effort; the failure it describes has already ended its work.
    }
}

CrashSignalStack::CrashSignalStack() noexcept {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const size_t size = signal_stack_size();
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size);
        return;
    }
    m_stack = memory;
    m_size = size;
}

CrashSignalStack::~CrashSignalStack() {
    if (m_stack == nullptr) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(m_stack, m_size);
}

}  // namespace vantoli
