// The app's side of the extraction workers: a process-wide pool of long-lived
// workers that callers check out one at a time, the exchange of one document
// with a deadline, and stopping and reaping a worker that crashed, overran,
// is due for recycling or sat idle too long.
//
// Workers are started by the pool's keeper thread, which lives as long as the
// app: a worker asks to be killed when the thread that started it ends
// (PR_SET_PDEATHSIG follows the thread, not the process), and the callers'
// threads may come and go.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/bounded_child.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "core/log.h"
#include "core/threads.h"
#include "extract/worker.h"
#include "extract/worker_protocol.h"

extern char** environ;

namespace vantoli {
namespace {

using Clock = std::chrono::steady_clock;

std::string describe_signal(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? fmt::format("signal {} (SIG{})", sig, abbrev) : fmt::format("signal {}", sig);
}

void log_worker_end(const WorkerJob& job, std::string_view what) {
    const std::string subject = job.bytes ? std::string("a document in memory") : job.path.string();
    // The caller decides what becomes of the document: read again later, or read without this worker.
    write_log(fmt::format("Text extraction worker ({}) {} on {}", worker_kind_name(job.kind), what, subject));
}

// One running worker process and the app's end of its socket.
struct Worker {
    BoundedChild process;
    UniqueFd socket;  // non-blocking on this side
    std::filesystem::path executable;
    std::string hook;  // the test hook's value it was started with
    unsigned documents = 0;
    Clock::time_point idle_since;
};
using WorkerPtr = std::unique_ptr<Worker>;

enum class StopMode {
    Close,  // close its socket (it exits at the end of its requests), kill it after the grace
    Kill,
};

// Ends the worker and reaps it: its wait status.
int stop_worker(Worker& worker, StopMode mode) {
    worker.socket.reset();
    const bool ended =
        mode == StopMode::Close && wait_for_end(worker.process, Clock::now() + WORKER_STOP_GRACE * WORKER_TIME_STRETCH);
    const int status = ended ? reap_child(worker.process.pid) : kill_and_reap_child(worker.process.pid);
    worker.process.exit_watch.reset();
    return status;
}

// Whether an idle worker is still there to serve: an idle worker writes
// nothing, so a readable or hung-up socket means it has ended.
bool still_up(const Worker& worker) {
    pollfd watched{worker.socket.get(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 0;
}

// Starts `executable --serve` with the socket on its descriptors 0 and 1.
std::expected<WorkerPtr, std::string> start_worker(const std::filesystem::path& executable, const std::string& hook) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(fmt::format("socketpair: {}", std::strerror(errno)));
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    const int flags = ::fcntl(ours.get(), F_GETFL);
    if (flags < 0 || ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(fmt::format("fcntl: {}", std::strerror(errno)));

    const std::string program = executable.string();
    const std::string argv[] = {program, std::string(WORKER_SERVE_ARGUMENT)};

    // Recognition libraries start a thread per core unless told otherwise;
    // one worker per calling thread is enough parallelism.
    std::string thread_limit = "OMP_THREAD_LIMIT=1";
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0) envp.push_back(*e);
    envp.push_back(thread_limit.data());
    envp.push_back(nullptr);

    auto started = start_bounded_child(argv, envp.data(), {.input = theirs.get(), .output = theirs.get()});
    if (!started) {
        if (started.error().step == ChildStartFailure::Step::OpenNull) return std::unexpected(std::string("/dev/null"));
        return std::unexpected(fmt::format("{}: {}", program, std::strerror(started.error().code)));
    }
    auto worker = std::make_unique<Worker>();
    worker->process = std::move(*started);
    worker->socket = std::move(ours);
    worker->executable = executable;
    worker->hook = hook;
    return worker;
}

// At most `capacity` workers serve at once, one per calling thread. An idle
// worker of the other executable keeps its place beside them, so that a pass
// that reads text layers and recognises images in turn does not stop one kind
// to start the other for every document; past that, the longest idle worker
// makes way.
constexpr size_t WORKER_KINDS = 2;  // vantoli-extract and vantoli-ocr

class WorkerPool {
public:
    explicit WorkerPool(size_t capacity) : m_capacity(capacity) {}

    // A worker of `executable` started with `hook`: the most recently used
    // idle one, else a new one. Waits while `capacity` workers are busy.
    std::expected<WorkerPtr, std::string> check_out(const std::filesystem::path& executable, const std::string& hook) {
        std::vector<WorkerPtr> to_stop;
        WorkerPtr chosen;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_closing) return std::unexpected(std::string("the app is closing"));
                if (m_busy >= m_capacity) {
                    m_changed.wait(lock);
                    continue;
                }
                for (size_t i = m_idle.size(); i-- > 0;) {
                    if (m_idle[i]->executable != executable || m_idle[i]->hook != hook) continue;
                    chosen = std::move(m_idle[i]);
                    m_idle.erase(m_idle.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
                if (chosen && still_up(*chosen)) {
                    ++m_busy;
                    break;
                }
                // A worker that ended while idle, or the longest idle one
                // when every place is taken, gives its place to a new one.
                if (chosen) {
                    to_stop.push_back(std::move(chosen));
                } else if (m_live < m_capacity * WORKER_KINDS) {
                    ++m_live;
                } else if (!m_idle.empty()) {
                    to_stop.push_back(std::move(m_idle.front()));
                    m_idle.erase(m_idle.begin());
                } else {
                    m_changed.wait(lock);
                    continue;
                }
                ++m_busy;
                break;
            }
        }
        if (chosen) return chosen;
        for (WorkerPtr& worker : to_stop) stop_worker(*worker, StopMode::Close);
        auto started = start(executable, hook);
        if (!started) check_in(nullptr);
        return started;
    }

    // Takes back a worker that may serve again, or, for null, the place of
    // one the caller has stopped and reaped.
    void check_in(WorkerPtr worker) {
        std::unique_lock lock(m_mutex);
        --m_busy;
        if (worker && !m_closing) {
            worker->idle_since = Clock::now();
            m_idle.push_back(std::move(worker));
            m_keeper_wake.notify_one();
            m_changed.notify_all();
            return;
        }
        m_changed.notify_all();
        lock.unlock();
        if (worker) stop_worker(*worker, StopMode::Close);
        lock.lock();
        --m_live;
        m_changed.notify_all();
    }

    // Stops every idle worker, waiting for each.
    void stop_idle() {
        std::vector<WorkerPtr> idle;
        {
            std::lock_guard lock(m_mutex);
            idle.swap(m_idle);
        }
        stop_all(std::move(idle));
    }

    // At exit: no new worker, the idle ones stopped, the keeper ended (which
    // kills, through their death signal, workers still busy).
    void shut_down() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            m_keeper_wake.notify_all();
            m_changed.notify_all();
        }
        stop_idle();
        if (m_keeper.joinable()) m_keeper.join();
    }

private:
    void stop_all(std::vector<WorkerPtr> workers) {
        if (workers.empty()) return;
        for (WorkerPtr& worker : workers) stop_worker(*worker, StopMode::Close);
        std::lock_guard lock(m_mutex);
        m_live -= workers.size();
        m_changed.notify_all();
    }

    struct StartOrder {
        std::filesystem::path executable;
        std::string hook;
        std::promise<std::expected<WorkerPtr, std::string>> result;
    };

    // Has the keeper start a worker.
    std::expected<WorkerPtr, std::string> start(const std::filesystem::path& executable, const std::string& hook) {
        StartOrder order{executable, hook, {}};
        auto result = order.result.get_future();
        {
            std::lock_guard lock(m_mutex);
            if (m_closing) return std::unexpected(std::string("the app is closing"));
            if (!m_keeper.joinable()) {
                // The keeper takes no signal meant for the app.
                sigset_t all, old;
                sigfillset(&all);
                pthread_sigmask(SIG_SETMASK, &all, &old);
                m_keeper = std::thread([this] { keep(); });
                pthread_sigmask(SIG_SETMASK, &old, nullptr);
            }
            m_orders.push_back(&order);
            m_keeper_wake.notify_one();
        }
        return result.get();
    }

    // The keeper: starts workers on order and stops those idle too long.
    void keep() {
        pthread_setname_np(pthread_self(), "vantoli-workers");
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_orders.empty()) {
                StartOrder* order = m_orders.front();
                m_orders.pop_front();
                lock.unlock();
                order->result.set_value(start_worker(order->executable, order->hook));
                lock.lock();
                continue;
            }
            if (m_closing) return;
            const auto now = Clock::now();
            std::vector<WorkerPtr> expired;
            for (size_t i = 0; i < m_idle.size();) {
                if (m_idle[i]->idle_since + WORKER_IDLE_STOP <= now) {
                    expired.push_back(std::move(m_idle[i]));
                    m_idle.erase(m_idle.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
            if (!expired.empty()) {
                lock.unlock();
                stop_all(std::move(expired));
                lock.lock();
                continue;
            }
            if (m_idle.empty()) {
                m_keeper_wake.wait(lock);
            } else {
                auto oldest = m_idle.front()->idle_since;
                for (const WorkerPtr& worker : m_idle) oldest = std::min(oldest, worker->idle_since);
                m_keeper_wake.wait_until(lock, oldest + WORKER_IDLE_STOP);
            }
        }
    }

    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;      // a worker came back or a place came free
    std::condition_variable m_keeper_wake;  // an order, a worker gone idle, or closing
    std::vector<WorkerPtr> m_idle;          // oldest first
    size_t m_live = 0;                      // idle, busy and starting workers
    size_t m_busy = 0;                      // checked out, starting included
    std::deque<StartOrder*> m_orders;
    std::thread m_keeper;
    bool m_closing = false;
};

// The pool of this process. A child forked from it (tests do) starts its own:
// the parent's workers are not its children, and the parent's keeper and
// locks did not come along.
std::atomic<WorkerPool*> current_pool{nullptr};

void forget_pool_in_child() { current_pool.store(nullptr); }

void shut_down_pool() {
    if (WorkerPool* pool = current_pool.load()) pool->shut_down();
}

WorkerPool& pool() {
    WorkerPool* existing = current_pool.load(std::memory_order_acquire);
    if (existing) return *existing;
    static std::atomic<bool> hooks_registered{false};
    if (!hooks_registered.exchange(true)) {
        pthread_atfork(nullptr, nullptr, forget_pool_in_child);
        std::atexit(shut_down_pool);
    }
    auto* fresh = new WorkerPool(usable_cores());
    if (current_pool.compare_exchange_strong(existing, fresh)) return *fresh;
    delete fresh;
    return *existing;
}

enum class Exchange {
    Reply,     // a whole reply frame arrived
    Closed,    // the worker closed its end: it has ended
    TimedOut,  // the worker spent its processor time first
    Stalled,   // the backstop passed first
    Broken,    // a frame that cannot be read, or a failing socket
};

// How often a waiting caller looks at the worker's processor time.
constexpr std::chrono::milliseconds CPU_LOOK_INTERVAL{100};

// One document's time: the processor time its worker spends from the request
// on, read from the worker's own CPU clock, and a backstop on the wall clock.
// Without that CPU clock the deadline counts on the wall clock instead.
class DocumentClock {
public:
    DocumentClock(pid_t worker, std::chrono::milliseconds allowed, std::chrono::milliseconds backstop)
        : m_allowed(allowed), m_started(Clock::now()), m_backstop(m_started + backstop) {
        m_has_cpu_clock = ::clock_getcpuclockid(worker, &m_cpu_clock) == 0;
        if (m_has_cpu_clock) m_cpu_at_start = cpu_time();
    }

    // Reply while there is time left, else why there is none. `wait_ms` is
    // how long to wait before asking again.
    Exchange check(int& wait_ms) const {
        const auto now = Clock::now();
        const auto until_backstop = std::chrono::ceil<std::chrono::milliseconds>(m_backstop - now);
        if (until_backstop.count() <= 0) return Exchange::Stalled;
        const auto spent = m_has_cpu_clock ? cpu_time() - m_cpu_at_start : now - m_started;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_allowed - spent);
        if (left.count() <= 0) return Exchange::TimedOut;
        // Processor time passes no faster than the clock.
        const auto next = m_has_cpu_clock ? std::min(left, CPU_LOOK_INTERVAL) : left;
        wait_ms = static_cast<int>(std::min(next, until_backstop).count());
        return Exchange::Reply;
    }

private:
    std::chrono::nanoseconds cpu_time() const {
        timespec used{};
        if (::clock_gettime(m_cpu_clock, &used) != 0) return m_cpu_at_start;
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }

    std::chrono::milliseconds m_allowed;
    Clock::time_point m_started;
    Clock::time_point m_backstop;
    clockid_t m_cpu_clock{};
    bool m_has_cpu_clock = false;
    std::chrono::nanoseconds m_cpu_at_start{0};
};

// Waits until the socket is ready for `events` or the document's time is up.
Exchange wait_ready(int socket, short events, const DocumentClock& clock) {
    for (;;) {
        int wait_ms = 0;
        if (const Exchange time = clock.check(wait_ms); time != Exchange::Reply) return time;
        pollfd watched{socket, events, 0};
        const int ready = ::poll(&watched, 1, std::min(wait_ms, 60'000));
        if (ready < 0 && errno != EINTR) return Exchange::Broken;
        if (ready > 0) return Exchange::Reply;
    }
}

// Sends the request frame, with the document's descriptor when there is one.
Exchange send_request(int socket, std::string_view frame, int document_fd, const DocumentClock& deadline) {
    bool descriptor_sent = document_fd < 0;
    while (!frame.empty()) {
        iovec io{const_cast<char*>(frame.data()), frame.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (!descriptor_sent) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &document_fd, sizeof(int));
        }
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Exchange ready = wait_ready(socket, POLLOUT, deadline); ready != Exchange::Reply) return ready;
            continue;
        }
        if (n < 0) return errno == EPIPE || errno == ECONNRESET ? Exchange::Closed : Exchange::Broken;
        descriptor_sent = true;
        frame.remove_prefix(static_cast<size_t>(n));
    }
    return Exchange::Reply;
}

// Reads one reply frame into `reply`.
Exchange receive_reply(int socket, const DocumentClock& deadline, WorkerReply& reply) {
    std::string frame;
    size_t wanted = sizeof(std::uint32_t);
    bool have_length = false;
    std::array<char, 65536> buffer;
    for (;;) {
        while (frame.size() < wanted) {
            const ssize_t n = ::recv(socket, buffer.data(), std::min(buffer.size(), wanted - frame.size()), 0);
            if (n > 0) {
                frame.append(buffer.data(), static_cast<size_t>(n));
                continue;
            }
            if (n == 0) return Exchange::Closed;
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return Exchange::Closed;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Exchange::Broken;
            if (const Exchange ready = wait_ready(socket, POLLIN, deadline); ready != Exchange::Reply) return ready;
        }
        if (have_length) break;
        std::uint32_t length = 0;
        std::memcpy(&length, frame.data(), sizeof length);
        if (length < WORKER_REPLY_HEADER || length > WORKER_REPLY_HEADER + WORKER_TEXT_LIMIT) return Exchange::Broken;
        have_length = true;
        wanted += length;
        frame.reserve(wanted);
    }
    auto decoded = decode_reply(std::string_view(frame).substr(sizeof(std::uint32_t)));
    if (!decoded) return Exchange::Broken;
    reply = std::move(*decoded);
    return Exchange::Reply;
}

}  // namespace

bool reading_finished(WorkerEnd end) { return end == WorkerEnd::Text || end == WorkerEnd::NoText; }

std::filesystem::path extract_worker_path(WorkerKind kind) {
    return helper_program_path(kind == WorkerKind::PdfText ? "vantoli-extract" : "vantoli-ocr");
}

WorkerOutcome run_extract_worker(const WorkerJob& job) {
    // Waiting for a place and for the answer, the caller computes nothing.
    const ComputeTurns::Waiting waiting;
    WorkerOutcome outcome;
    const std::filesystem::path executable = extract_worker_path(job.kind);
    const char* hook = std::getenv(WORKER_TEST_HOOK_VARIABLE);

    UniqueFd document;
    if (job.bytes) {
        document.reset(::memfd_create("vantoli-document", MFD_CLOEXEC));
        if (!document || !write_all(document.get(), *job.bytes)) {
            log_worker_end(job, fmt::format("could not be started (memfd: {})", std::strerror(errno)));
            return outcome;
        }
    }
    WorkerRequest request;
    request.kind = job.kind;
    request.source = job.bytes ? DocumentSource::Descriptor : DocumentSource::Path;
    if (!job.bytes) request.path = job.path.string();
    request.args = job.extra_args;
    const std::string frame = encode_request(request);
    if (frame.size() - sizeof(std::uint32_t) > WORKER_REQUEST_LIMIT || (!job.bytes && request.path.empty())) {
        log_worker_end(job, "could not be asked (the request is too long or names no document)");
        outcome.end = WorkerEnd::Failed;
        return outcome;
    }

    WorkerPool& workers = pool();
    auto checked_out = workers.check_out(executable, hook ? hook : "");
    if (!checked_out) {
        log_worker_end(job, fmt::format("could not be started ({})", checked_out.error()));
        return outcome;
    }
    WorkerPtr worker = std::move(*checked_out);
    outcome.pid = worker->process.pid;

    const auto allowed = job.deadline * WORKER_TIME_STRETCH;
    const auto backstop =
        (job.backstop.count() > 0 ? job.backstop
                                  : std::max(job.deadline * WORKER_BACKSTOP_FACTOR, WORKER_LEAST_BACKSTOP)) *
        WORKER_TIME_STRETCH;
    const DocumentClock deadline(worker->process.pid, allowed, backstop);
    WorkerReply reply;
    Exchange exchange = send_request(worker->socket.get(), frame, document.get(), deadline);
    document.reset();
    if (exchange == Exchange::Reply) exchange = receive_reply(worker->socket.get(), deadline, reply);

    switch (exchange) {
        case Exchange::TimedOut:
        case Exchange::Stalled:
            stop_worker(*worker, StopMode::Kill);
            workers.check_in(nullptr);
            log_worker_end(job, exchange == Exchange::TimedOut
                                    ? fmt::format("used its {} ms of processor time and was stopped", allowed.count())
                                    : fmt::format("gave no answer in {} ms and was stopped", backstop.count()));
            outcome.end = WorkerEnd::TimedOut;
            return outcome;
        case Exchange::Broken:
            stop_worker(*worker, StopMode::Kill);
            workers.check_in(nullptr);
            log_worker_end(job, "sent a reply that could not be read and was stopped");
            outcome.end = WorkerEnd::Failed;
            return outcome;
        case Exchange::Closed: {
            // It ended before answering: how it ended is the document's end.
            const int status = stop_worker(*worker, StopMode::Close);
            workers.check_in(nullptr);
            if (WIFSIGNALED(status)) {
                log_worker_end(job, fmt::format("was ended by {}", describe_signal(WTERMSIG(status))));
                outcome.end = WorkerEnd::Crashed;
                return outcome;
            }
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            log_worker_end(job, code == WORKER_EXIT_OUT_OF_MEMORY ? std::string("ran out of memory")
                                                                  : fmt::format("exited with code {}", code));
            outcome.end = WorkerEnd::Failed;
            return outcome;
        }
        case Exchange::Reply:
            break;
    }

    ++worker->documents;
    const bool answered = reply.code == WORKER_EXIT_TEXT || reply.code == WORKER_EXIT_NO_TEXT;
    const bool recycle = !answered || worker->documents >= WORKER_RECYCLE_AFTER_DOCUMENTS ||
                         reply.peak_memory_kib * 1024 >= worker_recycle_peak_memory();
    if (recycle) stop_worker(*worker, StopMode::Close);
    workers.check_in(recycle ? nullptr : std::move(worker));

    if (reply.code == WORKER_EXIT_TEXT) {
        if (!is_valid_utf8(reply.text)) reply.text = to_valid_utf8(reply.text);
        outcome.end = WorkerEnd::Text;
        outcome.text = std::move(reply.text);
    } else if (reply.code == WORKER_EXIT_NO_TEXT) {
        outcome.end = WorkerEnd::NoText;
    } else {
        log_worker_end(job, reply.code == WORKER_EXIT_OUT_OF_MEMORY ? std::string("ran out of memory")
                                                                    : fmt::format("ended with code {}", reply.code));
        outcome.end = WorkerEnd::Failed;
    }
    return outcome;
}

void stop_extract_workers() { pool().stop_idle(); }

}  // namespace vantoli
