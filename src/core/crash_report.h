// The crash report: an unexpected failure on any thread is written to the
// log, to last-crash.txt (which the front end collects at its next start) and
// to the windows as an issue event.
//
// C++ has no single failure hook, so the hook is made of three doors:
// std::terminate (an exception nobody caught), the fatal signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) and report_crash, which the top of every
// named thread calls for the exceptions it catches.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace vantoli {

inline constexpr std::string_view CRASH_ISSUE_TITLE = "Part of Vantoli stopped unexpectedly";
inline constexpr std::string_view CRASH_OS_NAME = "linux";

struct CrashFacts {
    std::string_view version;
    std::string_view os;
    std::string_view arch;
    std::string_view thread;
    std::string_view message;
    std::string_view location;  // "file:line", empty when unknown
    std::string_view backtrace;
};

// "Vantoli {} stopped unexpectedly ({} {})\nThread: {}\nError: {}\nAt: {}\n\n{}"
std::string crash_report_text(const CrashFacts& facts);

// The machine field of uname ("x86_64", "aarch64").
std::string machine_architecture();

// The text a failure carries: what() of a std::exception, a thrown C string
// or std::string; "unknown error" for anything else or no exception at all.
std::string failure_message(std::exception_ptr failure);

// "src/app/main.cpp:42": the source file from the project's src folder on
// (the whole name when it lies in no src folder), a colon and the line.
std::string location_text(std::string_view file, unsigned line);
inline std::string location_text(const std::source_location& where) {
    return location_text(where.file_name(), where.line());
}

// Installs the crash hook for the rest of the process's life, with the
// version text for its reports. Only the first call installs; later calls
// return false. The hook reads crash_file_path and log_file_path when it runs.
bool install_crash_hook(std::string_view version);
bool crash_hook_installed() noexcept;

// Reports a failure the program caught itself; the caller's work ends but the
// process goes on. Does nothing before install_crash_hook and on a thread named
// "vantoli-pdf". Never fails towards the caller.
void report_crash(std::string_view thread, std::string_view message, std::string_view location) noexcept;

// Gives the calling thread its own stack for the crash handler while the object
// lives, so that a stack overflow can still be reported. Keeps a stack that the
// thread already has.
class CrashSignalStack {
public:
    CrashSignalStack() noexcept;
    ~CrashSignalStack();
    CrashSignalStack(const CrashSignalStack&) = delete;
    CrashSignalStack& operator=(const CrashSignalStack&) = delete;

private:
    void* m_stack = nullptr;
    size_t m_size = 0;
};

}  // namespace vantoli
