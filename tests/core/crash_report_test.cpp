/*
 * Checks how failures become reports: first the functions that build the text, then the installed
 * hook at work. The hook, the paths and the event sink are set once per process, so each hook test
 * forks a child that arms them, fails and ends, while the parent reads the files left in a
 * CrashFolder. An exception gives a crash file, a log line and an event; a fatal signal gives the
 * first two only. The PDF worker thread, and a process without the hook, leave none of the three.
 */
#include "core/crash_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "core/child_process.h"
#include "core/events.h"
#include "core/log.h"
#include "core/threads.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Differs from the version given to the second install_crash_hook call below, so the header shows
// which installation won.
constexpr const char* TEST_VERSION = "9.8.7";

// Splits at newlines and drops them. A last piece without a newline still counts, so "a\nb" gives
// two lines, "a\n" gives one and empty text gives none; stray output after the last full line is
// not missed by the size checks.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The report up to the blank line before the backtrace. "At: " stays empty because the failures
// raised in these tests carry no source location; the log lines end in " at " for the same reason.
std::string expected_header(std::string_view thread, std::string_view message) {
    return fmt::format("Vantoli {} stopped unexpectedly (linux {})\nThread: {}\nError: {}\nAt: \n\n", TEST_VERSION,
                       machine_architecture(), thread, message);
}

// The data folder of one crashing child: its log, crash file and the events
// its sink received (one "name<TAB>payload" line each).
class CrashFolder {
public:
    fs::path log() const { return m_dir.path() / "vantoli.log"; }
    fs::path crash() const { return m_dir.path() / "last-crash.txt"; }
    fs::path events() const { return m_dir.path() / "events.txt"; }
    fs::path stderr_file() const { return m_dir.path() / "stderr.txt"; }

    // In the child: what start-up does before its first log line.
    void arm(bool hook = true) const {
        // Both paths are set before the hook goes in, so a report always has somewhere to go.
        log_file_path.set(log());
        crash_file_path.set(crash());
        if (hook) install_crash_hook(TEST_VERSION);
        set_event_emitter([file = events()](std::string_view name, const OrderedJson& payload) {
            // Events may come from any thread of the child. The static mutex keeps their lines
            // whole, and each line is appended to the file at once, so the parent finds it even
            // when the child dies of SIGABRT straight after.
            static std::mutex lock;
            std::lock_guard guard(lock);
            std::string line = fmt::format("{}\t{}\n", name, dump_json(payload));
            signal_safe::append_log_bytes(file.c_str(), line.data(), line.size());
        });
    }

    // Returns once the child has ended, so the files are final when the parent reads them. What
    // the body changes in memory stays in the child; only files and the exit status come back.
    testing::ChildEnd run(const std::function<int()>& body) const { return testing::run_in_child(stderr_file(), body); }

    std::string child_stderr() const { return read_file(stderr_file()); }

    bool has_partial_files() const {
        for (const auto& entry : fs::directory_iterator(m_dir.path()))
            if (entry.path().filename().native().ends_with(".partial")) return true;
        return false;
    }

private:
    TempDir m_dir;
};

void expect_issue_event(const std::string& line, const std::string& report) {
    // The first tab is the separator: JSON escapes tabs and newlines inside strings, so a report
    // of many lines still travels as one event line.
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, tab), "vantoli://issue");
    auto payload = parse_json(line.substr(tab + 1));
    ASSERT_TRUE(payload) << line;
    // Both sides are compared as dumped text, which makes the order of title and detail count too.
    EXPECT_EQ(dump_json(*payload),
              dump_json(OrderedJson{{"title", "Part of Vantoli stopped unexpectedly"}, {"detail", report}}));
}

TEST(CrashReportText, FollowsTheTemplate) {
    EXPECT_EQ(crash_report_text({.version = "1.2.1",
                                 .os = "linux",
                                 .arch = "x86_64",
                                 .thread = "main",
                                 .message = "Failed to setup app: disk full",
                                 .location = "src/app/main.cpp:27",
                                 .backtrace = "frame 0\nframe 1\n"}),
              "Vantoli 1.2.1 stopped unexpectedly (linux x86_64)\nThread: main\nError: Failed to setup app: disk full\n"
              "At: src/app/main.cpp:27\n\nframe 0\nframe 1\n");
}

TEST(FailureMessage, TakesTextPayloadsOnly) {
    struct Custom {};
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string expected;
    };
    // Only exceptions with text give a message: 42 is not turned into "42". The null row matters
    // because std::rethrow_exception must not be given a null pointer, so that case has to be
    // settled before any rethrow.
    const Case cases[] = {
        {"std::exception", std::make_exception_ptr(std::runtime_error("disk on fire")), "disk on fire"},
        {"C string", std::make_exception_ptr("fixed text"), "fixed text"},
        {"owned string", std::make_exception_ptr(std::string("owned text")), "owned text"},
        {"number", std::make_exception_ptr(42), "unknown error"},
        {"other type", std::make_exception_ptr(Custom{}), "unknown error"},
        {"no failure", nullptr, "unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_message(c.failure), c.expected);
    }
}

TEST(LocationText, KeepsThePathFromTheSourceFolder) {
    EXPECT_EQ(location_text("/home/dev/vantoli/src/app/main.cpp", 27), "src/app/main.cpp:27");
    // The last "src" folder counts. Cutting at the first would give
    // "src/vantoli/src/core/log.cpp:3". A path without one, as in the next check, is kept whole.
    EXPECT_EQ(location_text("/work/src/vantoli/src/core/log.cpp", 3), "src/core/log.cpp:3");
    EXPECT_EQ(location_text("main.cpp", 9), "main.cpp:9");
}

[[noreturn]] void throw_owned_text() { throw std::string("owned text"); }
// Being volatile, the pointer is read at each call, so the compiler can't assume which function
// runs and fold the throw into the noexcept lambda that calls it.
void (*volatile g_throw_owned_text)() = throw_owned_text;

// An exception that nobody catches ends the process through std::terminate,
// after the hook wrote its report; the previous terminate handler still runs.
TEST(CrashHook, ReportsAnUncaughtExceptionAndEndsTheProcess) {
    struct Case {
        const char* name;
        std::function<void()> crash;
        std::string thread, message;
    };
    // Each row reaches std::terminate by a different road. An exception that leaves a std::thread
    // function does so by itself; on the first thread the lambda is noexcept, as otherwise the
    // exception would travel up into GoogleTest, which can catch it and carry on inside the child.
    const Case cases[] = {
        {"exception on a named thread",
         [] {
             std::thread([] {
                 set_current_thread_name("scanner");
                 throw std::runtime_error("disk on fire");
             }).join();
         },
         "scanner", "disk on fire"},
        {"number on a thread without a name", [] { std::thread([] { throw 42; }).join(); }, "unnamed", "unknown error"},
        {"owned text on the first thread", []() noexcept { g_throw_owned_text(); }, "main", "owned text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashFolder folder;
        const std::string before = local_timestamp(unix_now());
        const auto end = folder.run([&] {
            folder.arm();
            c.crash();
            // Reached only if the crash did not happen; the check for SIGABRT then fails.
            return 0;
        });
        const std::string after = local_timestamp(unix_now());
        ASSERT_TRUE(end.killed_by(SIGABRT)) << end.describe() << "\n" << folder.child_stderr();
        // These words come from the default terminate handler of libstdc++, which shows that the
        // hook passed control on after its report.
        EXPECT_NE(folder.child_stderr().find("terminate called"), std::string::npos) << folder.child_stderr();

        const std::string report = read_file(folder.crash());
        const std::string header = expected_header(c.thread, c.message);
        ASSERT_TRUE(report.starts_with(header)) << report;
        EXPECT_GT(report.size(), header.size()) << "the backtrace is missing";

        // One crash, one line: the abort() that ends the process adds no report of its own.
        const auto log_lines = lines_of(read_file(folder.log()));
        ASSERT_EQ(log_lines.size(), 1u) << read_file(folder.log());
        // The first 19 characters are the time. Timestamps of this fixed form sort as text, so it
        // must lie between the one taken before the fork and the one taken after the child ended.
        const std::string time = log_lines[0].substr(0, 19);
        EXPECT_LE(before, time);
        EXPECT_GE(after, time);
        EXPECT_EQ(log_lines[0].substr(19), fmt::format(" crash on {}: {} at ", c.thread, c.message));

        const auto events = lines_of(read_file(folder.events()));
        ASSERT_EQ(events.size(), 1u);
        // The event's detail must equal the crash file in full, backtrace included.
        expect_issue_event(events[0], report);

        struct stat st {};
        ASSERT_EQ(stat(folder.crash().c_str(), &st), 0);
        // The mask keeps the permission bits alone: the owner may read and write, nobody else
        // anything.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(folder.has_partial_files());
    }
}

// A failure caught at the top of a named thread ends that thread only; the
// crash file keeps the last report and the log keeps them all.
TEST(CrashHook, CaughtFailuresOfNamedThreadsLeaveTheProcessRunning) {
    CrashFolder folder;
    const auto end = folder.run([&] {
        folder.arm();
        // Each early return has its own code, so a failed run tells which step went wrong.
        if (install_crash_hook("0.0.0")) return 2;  // the first installation stays
        auto first = spawn_named_thread("first", [] { throw std::runtime_error("one"); });
        if (!first) return 3;
        // Joining before the next thread starts fixes the order: "second" is surely the last
        // report, and the log lines can be checked by index.
        first->join();
        auto second = spawn_named_thread("second", [] { throw "two"; });
        if (!second) return 4;
        second->join();
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe() << "\n" << folder.child_stderr();

    const std::string report = read_file(folder.crash());
    // The crash file begins with the second failure, so a new report replaces the old one instead
    // of being added to it.
    EXPECT_TRUE(report.starts_with(expected_header("second", "two"))) << report;
    const auto log_lines = lines_of(read_file(folder.log()));
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_TRUE(log_lines[0].ends_with(" crash on first: one at ")) << log_lines[0];
    EXPECT_TRUE(log_lines[1].ends_with(" crash on second: two at ")) << log_lines[1];
    const auto events = lines_of(read_file(folder.events()));
    ASSERT_EQ(events.size(), 2u);
    // Only the last event can be compared with the file, as the first report has been overwritten
    // by now.
    expect_issue_event(events[1], report);
    EXPECT_FALSE(folder.has_partial_files());
}

TEST(CrashHook, LeavesThePdfWorkerToTheDefaultHandling) {
    CrashFolder folder;
    const auto end = folder.run([&] {
        folder.arm();
        // The exemption goes by the thread's name and is tried on both roads: here the failure is
        // caught at the top of the thread, below it goes uncaught and ends the process. The caught
        // one has to come first, because nothing runs after the other.
        auto caught = spawn_named_thread(std::string(PDF_WORKER_THREAD), [] { throw std::runtime_error("bad xref"); });
        if (!caught) return 2;
        caught->join();
        std::thread([] {
            set_current_thread_name(PDF_WORKER_THREAD);
            throw std::runtime_error("bad stream");
        }).join();
        return 0;
    });
    ASSERT_TRUE(end.killed_by(SIGABRT)) << end.describe() << "\n" << folder.child_stderr();
    const std::string err = folder.child_stderr();
    EXPECT_NE(err.find("bad xref"), std::string::npos) << err;
    // This second message also proves that the first failure left the process running, which
    // SIGABRT alone would not show.
    EXPECT_NE(err.find("bad stream"), std::string::npos) << err;
    // The paths and the sink were set, so missing files mean that neither the terminate path nor
    // the SIGABRT that followed reported anything.
    EXPECT_FALSE(fs::exists(folder.log()));
    EXPECT_FALSE(fs::exists(folder.crash()));
    EXPECT_FALSE(fs::exists(folder.events()));
}

TEST(CrashHook, ReportsNothingBeforeItIsInstalled) {
    CrashFolder folder;
    const auto end = folder.run([&] {
        // Paths and sink are still set, so the hook is the only thing missing. The exit code 0
        // below shows that a named thread catches its failure without it.
        folder.arm(/*hook=*/false);
        auto worker = spawn_named_thread("worker", [] { throw std::runtime_error("early"); });
        if (!worker) return 2;
        worker->join();
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_FALSE(fs::exists(folder.log()));
    EXPECT_FALSE(fs::exists(folder.crash()));
    EXPECT_FALSE(fs::exists(folder.events()));
}

// A fatal signal is reported from inside its handler, then handed on, so the
// process still ends the way it would have.
TEST(CrashHook, ReportsAFatalSignal) {
    struct Case {
        const char* name;
        int sig;
        std::function<void()> crash;
        std::string message;
    };
    // raise() and abort() deliver the signal to the calling thread, so the report names the worker
    // and not "main". The abort row has no terminate before it, so here the signal itself must be
    // reported, unlike the abort that follows an uncaught exception.
    const Case cases[] = {
        {"segmentation fault", SIGSEGV, [] { raise(SIGSEGV); }, "signal 11 (Segmentation fault)"},
        {"illegal instruction", SIGILL, [] { raise(SIGILL); }, "signal 4 (Illegal instruction)"},
        {"abort outside terminate", SIGABRT, [] { std::abort(); }, "signal 6 (Aborted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashFolder folder;
        const std::string before = local_timestamp(unix_now());
        const auto end = folder.run([&] {
            folder.arm();
            auto worker = spawn_named_thread("signal-worker", c.crash);
            if (!worker) return 2;
            worker->join();
            return 0;
        });
        const std::string after = local_timestamp(unix_now());
        // A sanitizer's own handler may end the process with its exit code instead.
        ASSERT_FALSE(end.exited_with(0)) << end.describe();
        // Where a signal ended the child, it must be the one that was raised: the handler may not
        // turn it into an exit or another signal.
        if (WIFSIGNALED(end.status)) {
            EXPECT_TRUE(end.killed_by(c.sig)) << end.describe();
        }

        const std::string report = read_file(folder.crash());
        const std::string header = expected_header("signal-worker", c.message);
        ASSERT_TRUE(report.starts_with(header)) << report << "\n" << folder.child_stderr();
        EXPECT_GT(report.size(), header.size()) << "the backtrace is missing";

        const auto log_lines = lines_of(read_file(folder.log()));
        // Handing the signal on must not enter the reporter a second time, which would add another
        // line.
        ASSERT_EQ(log_lines.size(), 1u);
        const std::string time = log_lines[0].substr(0, 19);
        EXPECT_LE(before, time);
        EXPECT_GE(after, time);
        EXPECT_EQ(log_lines[0].substr(19), fmt::format(" crash on signal-worker: {} at ", c.message));
        // Nothing beyond plain system calls runs inside a signal handler: no event.
        EXPECT_FALSE(fs::exists(folder.events()));
        EXPECT_FALSE(folder.has_partial_files());
    }
}

}  // namespace
}  // namespace vantoli
