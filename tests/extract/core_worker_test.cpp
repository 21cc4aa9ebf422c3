/*
 * Tests text extraction in separate worker processes: run_extract_worker hands a WorkerJob to a
 * worker, waits, and reports how it ended, together with the worker's pid. Workers outlive a
 * document that goes well and are reused, so tests compare pids to see which process served which
 * job, and call stop_extract_workers where they need a fresh start. An environment variable makes
 * a worker hang, spin, crash or allocate, and ScopedEnv sets it for one scope. Tests that change
 * the log file or the processor affinity do so in a child process, which keeps the change from the
 * other tests.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "core/child_process.h"
#include "core/log.h"
#include "core/threads.h"
#include "extract/extract_fixtures.h"
#include "extract/pdf.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

// Every test of this binary finds the workers in the build tree (a test may
// still point elsewhere for a while with ScopedEnv).
[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

}  // namespace
}  // namespace vantoli

#if defined(__SANITIZE_ADDRESS__)
// Leaks inside system libraries are theirs to fix; ours are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";  // the scanned-PDF fixtures render with Poppler, whose fontconfig keeps its
                                       // configuration
}
#endif

namespace vantoli {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::testdata_document;

const std::filesystem::path BOOKMARKS_PDF = testdata_document("pdf-with-a-text-layer/testPDF_bookmarks.pdf");

// The deadline counts processor time, and the backstop is left at its default; with_backstop sets
// it where a test needs one.
WorkerJob text_layer_job(std::chrono::milliseconds deadline = 4s) {
    WorkerJob job;
    job.kind = WorkerKind::PdfText;
    job.path = BOOKMARKS_PDF;
    job.deadline = deadline;
    return job;
}

// Signal 0 delivers nothing and just asks whether the pid exists. A zombie still exists, so ESRCH
// shows that the worker has been reaped as well as ended.
bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Two conditions must hold: 6,000 characters that aren't white space, the most finish_text keeps,
// and 30 ASCII letters or digits, which has_enough_text would accept. Counting less than those
// functions do merely makes the worker read more pages; counting more would stop it before the
// result is fixed.
TEST(TextLayerProgress, SettlesOnlyWhenLaterPagesCannotChangeTheResult) {
    struct Case {
        const char* name;
        std::string text;
        bool settled;
    };
    const std::string letters(6'000, 'a');
    const Case cases[] = {
        {"6,000 visible characters with letters", letters, true},
        {"one short", letters.substr(1), false},
        {"white space does not count", std::string(3'000, 'a') + std::string(5'000, ' ') + "\u3000\u00A0\u2028", false},
        {"6,000 visible but only 29 letters or digits", std::string(29, 'a') + std::string(5'971, '.'), false},
        {"only ASCII letters count towards the 30: the worker reads on",
         std::string(5'970, '.') +
             [] {
                 // Built in a loop because std::string(n, c) repeats a single byte and this letter
                 // takes two in UTF-8.
                 std::string s;
                 for (int i = 0; i < 30; ++i) s += "ж";
                 return s;
             }(),
         false},
        {"multi-byte characters count once each",
         [] {
             // 30 + 5,970 = 6,000 characters in 11,970 bytes, so counting bytes would settle too
             // early.
             std::string s(30, 'a');
             for (int i = 0; i < 5'970; ++i) s += "ж";
             return s;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayerProgress progress;
        progress.add(c.text);
        EXPECT_EQ(progress.settled(), c.settled);
    }
}

TEST(ExtractWorker, ReadsATextLayerFromAFileAndFromMemory) {
    const WorkerOutcome from_file = run_extract_worker(text_layer_job());
    ASSERT_EQ(from_file.end, WorkerEnd::Text);
    EXPECT_NE(from_file.text->find("This is a page about France"), std::string::npos);
    EXPECT_NE(from_file.text->find("This is a page about Denmark"), std::string::npos);
    EXPECT_FALSE(process_gone(from_file.pid)) << "the worker stays up for the next document";

    const auto in_memory = pdf_bytes_text(read_file(BOOKMARKS_PDF));
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(*in_memory, *from_file.text);

    EXPECT_FALSE(pdf_bytes_text("not a PDF at all"));
    EXPECT_FALSE(pdf_bytes_text(read_file(BOOKMARKS_PDF).substr(0, 1'000))) << "cut before its pages";
    EXPECT_FALSE(pdf_bytes_text(""));
}

WorkerJob with_backstop(WorkerJob job, std::chrono::milliseconds backstop) {
    job.backstop = backstop;
    return job;
}

TEST(ExtractWorker, AHangingWorkerIsStoppedAtTheBackstopAndReaped) {
    ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "hang");
    const auto started = std::chrono::steady_clock::now();
    // A hanging worker uses no processor time, so the 30 s deadline can't end it and the backstop
    // must.
    const WorkerOutcome outcome = run_extract_worker(with_backstop(text_layer_job(30s), 300ms));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(outcome.end, WorkerEnd::TimedOut);
    EXPECT_FALSE(outcome.text);
    // WORKER_TIME_STRETCH scales the limits, so the expected wait is scaled too. The lower bound
    // shows that the worker wasn't stopped early, and the 10 s on top allow for a slow machine.
    EXPECT_GE(waited, 300ms * WORKER_TIME_STRETCH);
    EXPECT_LT(waited, 300ms * WORKER_TIME_STRETCH + 10s) << "the caller waits for the backstop, not for the worker";
    EXPECT_TRUE(process_gone(outcome.pid)) << "killed and reaped, not left as a zombie";
}

// The deadline is the worker's processor time: a worker that a busy machine
// keeps waiting (here one that sleeps past its deadline) still reads the
// document, one that spends its time is stopped, and one that waits without
// end is stopped by the backstop.
TEST(ExtractWorker, TheDeadlineCountsTheWorkersProcessorTime) {
    struct Case {
        const char* name;
        const char* hook;
        std::chrono::milliseconds backstop;
        WorkerEnd end;
    };
    // If the idle hook slept for less than the deadline, the first case would pass even with a
    // deadline on elapsed time.
    static_assert(WORKER_IDLE_HOOK > 300ms);
    // A backstop of 0ms is no limit of zero: the idle case has it and still gets its text.
    const Case cases[] = {
        {"waits longer than its deadline without using the processor, then reads", "idle", 0ms, WorkerEnd::Text},
        {"uses the processor past its deadline", "spin", 0ms, WorkerEnd::TimedOut},
        {"waits for ever", "hang", 1s, WorkerEnd::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, c.hook);
        const WorkerOutcome outcome = run_extract_worker(with_backstop(text_layer_job(300ms), c.backstop));
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.text.has_value(), c.end == WorkerEnd::Text);
        EXPECT_EQ(process_gone(outcome.pid), c.end != WorkerEnd::Text);
    }
}

TEST(ExtractWorker, CrashesAndRunawayAllocationsEndWithoutText) {
    struct Case {
        const char* name;
        const char* hook;
        WorkerEnd end;
    };
    // A plain hook applies to the text jobs run here; a suffix such as :pdf-ocr limits it to one
    // kind. An allocation that fails ends as Failed and not as Crashed, which is for a worker
    // ended by a signal.
    const Case cases[] = {
        {"abort", "crash", WorkerEnd::Crashed},
        {"allocation past the address-space limit", "allocate", WorkerEnd::Failed},
        {"a hook for another kind of job leaves this one alone", "crash:pdf-ocr", WorkerEnd::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, c.hook);
        const WorkerOutcome outcome = run_extract_worker(text_layer_job(30s));
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.text.has_value(), c.end == WorkerEnd::Text);
        EXPECT_EQ(process_gone(outcome.pid), c.end != WorkerEnd::Text) << "only a worker that failed is gone";
    }
}

TEST(ExtractWorker, AMissingExecutableIsReportedNotStarted) {
    TempDir empty;
    // The folder exists but has no worker in it, so starting fails; pdf_bytes_text turns that into
    // no value, like its other failures.
    ScopedEnv folder(WORKER_FOLDER_VARIABLE, empty.path().string());
    const WorkerOutcome outcome = run_extract_worker(text_layer_job());
    EXPECT_EQ(outcome.end, WorkerEnd::NotStarted);
    EXPECT_FALSE(pdf_bytes_text(read_file(BOOKMARKS_PDF)));
}

TEST(ExtractWorker, AbnormalEndsWriteOneLogLineEach) {
    TempDir dir;
    const auto log = dir.path() / "vantoli.log";
    // Run in a child process, so that the log path and the hooks set here end with it. The
    // lambda's return value becomes the exit code.
    const auto end = testing::run_in_child(dir.path() / "stderr.txt", [&] {
        log_file_path.set(log);
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "crash");
        (void)run_extract_worker(text_layer_job());
        // The hooks are nested in one scope: each new ScopedEnv replaces the value of the one
        // before.
        ScopedEnv spin(WORKER_TEST_HOOK_VARIABLE, "spin");
        (void)run_extract_worker(text_layer_job(100ms));
        ScopedEnv hang(WORKER_TEST_HOOK_VARIABLE, "hang");
        (void)run_extract_worker(with_backstop(text_layer_job(30s), 200ms));
        ScopedEnv none(WORKER_TEST_HOOK_VARIABLE, std::nullopt);
        (void)run_extract_worker(text_layer_job());  // a normal end logs nothing
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    std::istringstream lines(read_file(log));
    std::vector<std::string> entries;
    for (std::string line; std::getline(lines, line);) entries.push_back(line);
    ASSERT_EQ(entries.size(), 3u) << read_file(log);
    EXPECT_NE(entries[0].find("(pdf-text) was ended by signal 6 (SIGABRT) on " + BOOKMARKS_PDF.string()),
              std::string::npos)
        << entries[0];
    // The message carries the limit after scaling, 100 ms times the stretch here and 200 ms below.
    EXPECT_NE(
        entries[1].find(fmt::format("used its {} ms of processor time and was stopped", 100 * WORKER_TIME_STRETCH)),
        std::string::npos)
        << entries[1];
    EXPECT_NE(entries[2].find(fmt::format("gave no answer in {} ms and was stopped", 200 * WORKER_TIME_STRETCH)),
              std::string::npos)
        << entries[2];
}

// What /proc shows of a running process.
std::string proc_text(int pid, const char* what) {
    // Files under /proc report a size of 0, so the text is streamed instead of read by size. If
    // the process is gone the result is empty.
    std::ifstream in(fmt::format("/proc/{}/{}", pid, what));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<int> find_child_named(const std::string& comm) {
    DIR* proc = opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<int> found;
    while (dirent* entry = readdir(proc)) {
        // Entries that aren't processes, such as "self", give 0 and are skipped.
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = proc_text(pid, "stat");
        // The line reads pid (name) state ppid. The name may itself contain spaces or parentheses,
        // so its end is the last ')', and the state starts two characters after it.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find('(') == std::string::npos) continue;
        const std::string name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        int ppid = 0;
        char state = 0;
        std::istringstream rest(stat.substr(close + 2));
        rest >> state >> ppid;
        // The last match wins, so the other workers have to be stopped before a particular one is
        // looked for.
        if (ppid == getpid() && name == comm) found = pid;
    }
    closedir(proc);
    return found;
}

std::set<std::string> open_descriptors(int pid) {
    std::set<std::string> fds;
    if (DIR* dir = opendir(fmt::format("/proc/{}/fd", pid).c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') fds.insert(entry->d_name);
        closedir(dir);
    }
    return fds;
}

TEST(ExtractWorker, StartsWithItsLimitsNoInheritedDescriptorsAndStopSignalsUnblocked) {
    // Only the worker started below may be found among our children.
    stop_extract_workers();
    // As in the app: the stop signals blocked on the calling thread, and a
    // descriptor left open without close-on-exec.
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before std::async, because a new thread inherits the mask of the one that creates
    // it, and restored in this thread right after. The job's thread therefore starts its worker
    // with the stop signals blocked.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &old), 0);
    // Opened without O_CLOEXEC, so it would survive into the worker if nothing closed it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "hang");
    auto running = std::async(std::launch::async, [] { return run_extract_worker(text_layer_job(60s)); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // Wait until the worker has set its limits (nice comes last) and hangs.
    std::optional<int> pid;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
        // The kernel keeps 15 characters of a process name, and this one has exactly 15.
        pid = find_child_named("vantoli-extract");
        // State S means sleeping. That could also be a short wait during the start, so the
        // niceness is checked as well.
        if (pid && proc_text(*pid, "stat").find(") S ") != std::string::npos) {
            std::istringstream fields(proc_text(*pid, "stat").substr(proc_text(*pid, "stat").rfind(')') + 2));
            std::string field;
            // Reading starts at the state, field 3 of the line, so the 17th word read is field 19,
            // the niceness.
            for (int i = 0; i < 17 && fields >> field; ++i) {
            }
            if (field == std::to_string(WORKER_NICENESS)) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(pid) << "the worker never showed up";

    // Just the standard streams: the descriptor opened above did not get through.
    EXPECT_EQ(open_descriptors(*pid), (std::set<std::string>{"0", "1", "2"}));
    const std::string status = proc_text(*pid, "status");
    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    const std::string limits = proc_text(*pid, "limits");
    // The soft limit is the document's allowance on top of what the worker
    // has used so far: its own start, over a second on a loaded machine.
    std::istringstream cpu_line(limits.substr(limits.find("Max cpu time") + std::string_view("Max cpu time").size()));
    long long soft_cpu = 0;
    cpu_line >> soft_cpu;
    const long long allowance = WORKER_CPU_SECONDS_TEXT * WORKER_TIME_STRETCH;
    EXPECT_GE(soft_cpu, allowance) << limits;
    EXPECT_LE(soft_cpu, allowance + 5) << limits;
    EXPECT_NE(limits.find("Max core file size        0"), std::string::npos) << limits;
#if !defined(__SANITIZE_ADDRESS__)
    // Left out under AddressSanitizer, which itself reserves far more address space than an
    // ordinary limit allows.
    EXPECT_NE(limits.find(fmt::format("Max address space         {}", WORKER_ADDRESS_SPACE_LIMIT)), std::string::npos)
        << limits;
#endif

    ::kill(*pid, SIGTERM);
    const WorkerOutcome outcome = running.get();
    EXPECT_EQ(outcome.end, WorkerEnd::Crashed) << "SIGTERM reaches the worker and ends it";
    EXPECT_EQ(outcome.pid, *pid);
    ::close(leaked);
}

// A copy of the bookmarks PDF whose path holds `marker`, so that a test hook
// with "@<marker>" fires for it alone.
std::filesystem::path marked_copy(const TempDir& dir, std::string_view marker) {
    const auto path = dir.path() / fmt::format("{}.pdf", marker);
    std::filesystem::copy_file(BOOKMARKS_PDF, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

WorkerJob job_for(const std::filesystem::path& path, std::chrono::milliseconds deadline = 30s) {
    WorkerJob job = text_layer_job(deadline);
    job.path = path;
    return job;
}

TEST(ExtractWorkerPool, OneWorkerServesConsecutiveDocumentsFromFilesAndMemory) {
    // A worker left from an earlier test could reach its document count in the middle and change
    // the pid.
    stop_extract_workers();
    const std::string bytes = read_file(BOOKMARKS_PDF);
    WorkerJob in_memory = text_layer_job();
    in_memory.bytes = bytes;
    const WorkerOutcome first = run_extract_worker(text_layer_job());
    const WorkerOutcome second = run_extract_worker(in_memory);
    const WorkerOutcome third = run_extract_worker(text_layer_job());
    ASSERT_EQ(first.end, WorkerEnd::Text);
    ASSERT_EQ(second.end, WorkerEnd::Text);
    ASSERT_EQ(third.end, WorkerEnd::Text);
    EXPECT_EQ(*second.text, *first.text);
    EXPECT_EQ(*third.text, *first.text);
    EXPECT_EQ(second.pid, first.pid);
    EXPECT_EQ(third.pid, first.pid);

    stop_extract_workers();
    EXPECT_TRUE(process_gone(first.pid)) << "stopped and reaped";
}

TEST(ExtractWorkerPool, ADocumentThatCrashesHangsOrExhaustsMemoryCostsThatDocumentOnly) {
    struct Case {
        const char* name;
        const char* hook;
        std::chrono::milliseconds deadline;
        std::chrono::milliseconds backstop;
        WorkerEnd end;
    };
    // The part after @ must occur in the document's path, so the hook spares the jobs before and
    // after; :pdf-text narrows it to the kind as well.
    const Case cases[] = {
        {"crash", "crash@poison", 30s, 0ms, WorkerEnd::Crashed},
        {"hang past the backstop", "hang@poison", 30s, 500ms, WorkerEnd::TimedOut},
        {"spend the processor past the deadline", "spin@poison", 500ms, 0ms, WorkerEnd::TimedOut},
        {"allocation past the address-space limit", "allocate:pdf-text@poison", 30s, 0ms, WorkerEnd::Failed},
    };
    TempDir dir;
    const auto poison = marked_copy(dir, "poison");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, c.hook);
        // Run first so that an idle worker is up and its pid known: the bad document must land on
        // it, not on one started for the purpose.
        const WorkerOutcome before = run_extract_worker(text_layer_job());
        const WorkerOutcome bad = run_extract_worker(with_backstop(job_for(poison, c.deadline), c.backstop));
        const WorkerOutcome after = run_extract_worker(text_layer_job());
        ASSERT_EQ(before.end, WorkerEnd::Text);
        EXPECT_EQ(bad.end, c.end);
        EXPECT_FALSE(bad.text);
        EXPECT_EQ(bad.pid, before.pid) << "the worker that read the document before met the bad one";
        EXPECT_TRUE(process_gone(bad.pid));
        ASSERT_EQ(after.end, WorkerEnd::Text) << "the next document is read";
        EXPECT_EQ(*after.text, *before.text);
        EXPECT_NE(after.pid, bad.pid) << "by a fresh worker";
    }
}

TEST(ExtractWorkerPool, AWorkerIsRecycledAfterItsDocumentCountAndAfterItsPeakMemory) {
    stop_extract_workers();
    const WorkerOutcome first = run_extract_worker(text_layer_job());
    ASSERT_EQ(first.end, WorkerEnd::Text);
    // Starts at 1 because the first document has been read already, so exactly
    // WORKER_RECYCLE_AFTER_DOCUMENTS have been read when the loop ends.
    for (unsigned i = 1; i < WORKER_RECYCLE_AFTER_DOCUMENTS; ++i) {
        const WorkerOutcome outcome = run_extract_worker(text_layer_job());
        ASSERT_EQ(outcome.end, WorkerEnd::Text) << "document " << i;
        ASSERT_EQ(outcome.pid, first.pid) << "document " << i;
    }
    // Checked right after the last result, so the worker has to be stopped before
    // run_extract_worker returns, not when the next job arrives.
    EXPECT_TRUE(process_gone(first.pid)) << "stopped and reaped after its last document";
    const WorkerOutcome next = run_extract_worker(text_layer_job());
    ASSERT_EQ(next.end, WorkerEnd::Text);
    EXPECT_NE(next.pid, first.pid);

    // A small peak of its own: touching the real one (4 GiB under the
    // sanitizers) is slow and heavy on a machine busy with other tests.
    TempDir dir;
    const auto bloated = marked_copy(dir, "bloat");
    ScopedEnv peak(WORKER_PEAK_TEST_VARIABLE, "192");
    ScopedEnv hook(WORKER_TEST_HOOK_VARIABLE, "bloat@bloat");
    const WorkerOutcome warm = run_extract_worker(text_layer_job());
    // Touching that much memory is slow on a loaded machine: a deadline well past it.
    const WorkerOutcome large = run_extract_worker(job_for(bloated, 120s));
    const WorkerOutcome after = run_extract_worker(text_layer_job());
    ASSERT_EQ(large.end, WorkerEnd::Text) << "the document itself is still read";
    EXPECT_EQ(large.pid, warm.pid);
    EXPECT_TRUE(process_gone(large.pid)) << "recycled once its peak memory passed the limit";
    ASSERT_EQ(after.end, WorkerEnd::Text);
    EXPECT_NE(after.pid, large.pid);
}

TEST(ExtractWorkerPool, AWorkersPeakMemoryIsItsOwnNotThatOfTheProgramThatStartedIt) {
    ScopedEnv peak(WORKER_PEAK_TEST_VARIABLE, "192");
    stop_extract_workers();
    {
        // The starting program's own peak passes the worker's limit.
        std::vector<char> held(std::size_t{256} << 20, 1);
        // The empty assembly claims to read the buffer, so the compiler can't drop the vector. Its
        // bytes are written on construction, which puts 256 MiB into this process's peak; leaving
        // the block frees them, but a peak doesn't go down again.
        asm volatile("" : : "r"(held.data()) : "memory");
    }
    const WorkerOutcome first = run_extract_worker(text_layer_job());
    // A wrongly inherited peak would get the first worker recycled after its document and show as
    // a new pid here.
    const WorkerOutcome second = run_extract_worker(text_layer_job());
    ASSERT_EQ(first.end, WorkerEnd::Text);
    ASSERT_EQ(second.end, WorkerEnd::Text);
    EXPECT_EQ(second.pid, first.pid) << "not recycled for memory the worker never used";
    stop_extract_workers();
}

TEST(ExtractWorkerPool, OnOneCoreTextLayersAndRecognitionInTurnKeepOneWorkerOfEachKind) {
    TempDir dir;
    const std::filesystem::path not_an_image = dir.path() / "notes.png";
    testing::write_file(not_an_image, "plain text, nothing to decode");
    // Recognition of a file that does not decode answers without loading a language.
    WorkerJob recognition;
    recognition.kind = WorkerKind::ImageOcr;
    recognition.path = not_an_image;
    recognition.extra_args = {(dir.path() / "tessdata").string(), "eng"};
    recognition.deadline = 30s;

    // Narrowing the affinity in a child leaves this process's cores alone. The exit code tells
    // what went wrong: 1 for too many workers, 2 for the affinity, 3 for an unexpected outcome.
    const testing::ChildEnd end = testing::run_in_child(dir.path() / "stderr", [&] {
        // A pool made in this child, sized for the one core it may use.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return 2;
        std::set<int> text_workers, recognition_workers;
        // Three rounds in turn: if starting one kind pushed out the other, each set would collect
        // a new pid per round.
        for (int round = 0; round < 3; ++round) {
            const WorkerOutcome text = run_extract_worker(text_layer_job(30s));
            const WorkerOutcome recognised = run_extract_worker(recognition);
            if (text.end != WorkerEnd::Text || recognised.end != WorkerEnd::NoText) return 3;
            text_workers.insert(text.pid);
            recognition_workers.insert(recognised.pid);
        }
        std::fprintf(stderr, "%zu text workers, %zu recognition workers\n", text_workers.size(),
                     recognition_workers.size());
        return text_workers.size() == 1 && recognition_workers.size() == 1 ? 0 : 1;
    });
    EXPECT_TRUE(end.exited_with(0)) << end.describe() << ": " << read_file(dir.path() / "stderr");
}

TEST(ExtractWorkerPool, SeveralThreadsAtOnceEachGetTheirOwnDocumentsText) {
    stop_extract_workers();
    TempDir dir;
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 12;
    std::vector<std::filesystem::path> documents;
    for (int i = 0; i < THREADS * PER_THREAD; ++i) {
        documents.push_back(dir.path() / fmt::format("document-{}.pdf", i));
        testing::write_file(documents.back(), testing::text_pdf(1, 3, [i](int, int line) {
                                return fmt::format("Document {} line {} code {}", i, line, i * 7919 + line);
                            }));
    }
    std::vector<std::future<std::vector<int>>> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop goes on changing it while the threads run; the vector of
        // documents is only read and outlives them.
        threads.push_back(std::async(std::launch::async, [&, t] {
            std::vector<int> pids;
            for (int k = 0; k < PER_THREAD; ++k) {
                // Thread t owns documents t * 12 to t * 12 + 11, so thread 2 reads 24 to 35 and no
                // two threads share one.
                const int i = t * PER_THREAD + k;
                const WorkerOutcome outcome = run_extract_worker(job_for(documents[i]));
                EXPECT_EQ(outcome.end, WorkerEnd::Text) << documents[i];
                if (outcome.text) {
                    EXPECT_NE(outcome.text->find(fmt::format("Document {} line 3 code {}", i, i * 7919 + 3)),
                              std::string::npos)
                        << *outcome.text;
                }
                pids.push_back(outcome.pid);
            }
            return pids;
        }));
    }
    std::set<int> workers;
    for (auto& thread : threads)
        for (int pid : thread.get()) workers.insert(pid);
    // The set counts pids over the whole run, so a replacement for a recycled worker would count
    // too; more documents per thread may reach that.
    EXPECT_LE(workers.size(), usable_cores()) << "never more workers than cores";
    EXPECT_LE(workers.size(), static_cast<size_t>(THREADS)) << "one worker per calling thread at most";
}

}  // namespace
}  // namespace vantoli
