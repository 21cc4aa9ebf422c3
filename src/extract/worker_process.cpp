// The app's side of the extraction worker: start it, read its text with a
// deadline, stop it when the deadline passes, always reap it.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd_io.h"
#include "base/text.h"
#include "core/log.h"
#include "extract/worker.h"

extern char** environ;

namespace vantoli {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string describe_signal(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? fmt::format("signal {} (SIG{})", sig, abbrev) : fmt::format("signal {}", sig);
}

void log_worker_end(const WorkerJob& job, std::string_view what) {
    const std::string subject = job.bytes ? std::string("a document in memory") : job.path.string();
    write_log(fmt::format("Text extraction worker ({}) {} on {}; the document is read as having no text",
                          worker_kind_name(job.kind), what, subject));
}

pid_t wait_for(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

std::filesystem::path extract_worker_path(WorkerKind kind) {
    const char* name = kind == WorkerKind::PdfText ? "vantoli-extract" : "vantoli-ocr";
    if (const char* folder = std::getenv(WORKER_FOLDER_VARIABLE); folder && *folder)
        return std::filesystem::path(folder) / name;
    static const std::filesystem::path beside_us = [] {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : self.parent_path();
    }();
    return beside_us / name;
}

WorkerOutcome run_extract_worker(const WorkerJob& job) {
    WorkerOutcome outcome;
    const std::filesystem::path worker = extract_worker_path(job.kind);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        log_worker_end(job, fmt::format("could not be started (pipe: {})", std::strerror(errno)));
        return outcome;
    }
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    Fd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    Fd document;
    if (job.bytes) {
        document.reset(::memfd_create("vantoli-document", MFD_CLOEXEC));
        if (!document || !write_all(document.get(), *job.bytes)) {
            log_worker_end(job, fmt::format("could not be started (memfd: {})", std::strerror(errno)));
            return outcome;
        }
    }
    if (!dev_null) {
        log_worker_end(job, "could not be started (/dev/null)");
        return outcome;
    }

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, dev_null.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, dev_null.get(), STDERR_FILENO);
    if (document) posix_spawn_file_actions_adddup2(&setup.actions, document.get(), 3);
    // Nothing else of the app's reaches the worker, even a descriptor another
    // thread opened without O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, document ? 4 : 3);

    // The app blocks the stop signals on every thread and may ignore others;
    // the worker starts with none blocked and every one at its default.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGXCPU, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = {worker.string(), std::string(worker_kind_name(job.kind)),
                                     job.bytes ? std::string("-") : job.path.string()};
    args.insert(args.end(), job.extra_args.begin(), job.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Recognition libraries start a thread per core unless told otherwise;
    // one worker per document is enough parallelism.
    std::string thread_limit = "OMP_THREAD_LIMIT=1";
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0) envp.push_back(*e);
    envp.push_back(thread_limit.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const auto started = std::chrono::steady_clock::now();
    const int spawn_error = ::posix_spawn(&pid, worker.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    write_end.reset();
    document.reset();
    if (spawn_error != 0) {
        log_worker_end(job, fmt::format("could not be started ({}: {})", worker.string(), std::strerror(spawn_error)));
        return outcome;
    }
    outcome.pid = pid;
    const auto allowed = job.deadline * WORKER_TIME_STRETCH;
    const auto deadline = started + allowed;

    Fd exit_watch(open_pidfd(pid));
    std::string text;
    bool end_of_output = false;
    bool exited = false;
    bool timed_out = false;
    std::array<char, 65536> buffer;
    // Without a pidfd the end of the output stands for the end of the worker.
    while (!end_of_output || (exit_watch && !exited)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        std::array<pollfd, 2> watched{};
        nfds_t count = 0;
        if (!end_of_output) watched[count++] = {read_end.get(), POLLIN, 0};
        if (exit_watch && !exited) watched[count++] = {exit_watch.get(), POLLIN, 0};
        const int ready = ::poll(watched.data(), count, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            timed_out = true;  // cannot wait any more: stop the worker
            break;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (watched[i].revents == 0) continue;
            if (watched[i].fd == read_end.get()) {
                const ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
                if (n > 0) {
                    const size_t room = WORKER_TEXT_LIMIT - std::min(text.size(), WORKER_TEXT_LIMIT);
                    text.append(buffer.data(), std::min(static_cast<size_t>(n), room));
                } else if (n == 0 || errno != EINTR) {
                    end_of_output = true;
                }
            } else {
                exited = true;
            }
        }
    }

    int status = 0;
    if (timed_out) {
        ::kill(pid, SIGKILL);
        wait_for(pid, &status);
        log_worker_end(job, fmt::format("ran past its {} ms and was stopped", allowed.count()));
        outcome.end = WorkerEnd::TimedOut;
        return outcome;
    }
    if (wait_for(pid, &status) < 0) {
        outcome.end = WorkerEnd::Failed;
        return outcome;
    }
    if (WIFSIGNALED(status)) {
        log_worker_end(job, fmt::format("was ended by {}", describe_signal(WTERMSIG(status))));
        outcome.end = WorkerEnd::Crashed;
        return outcome;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == WORKER_EXIT_TEXT) {
        if (!is_valid_utf8(text)) text = to_valid_utf8(text);
        outcome.end = WorkerEnd::Text;
        outcome.text = std::move(text);
    } else if (code == WORKER_EXIT_NO_TEXT) {
        outcome.end = WorkerEnd::NoText;
    } else {
        log_worker_end(job, code == WORKER_EXIT_OUT_OF_MEMORY ? std::string("ran out of memory")
                                                              : fmt::format("exited with code {}", code));
        outcome.end = WorkerEnd::Failed;
    }
    return outcome;
}

}  // namespace vantoli
