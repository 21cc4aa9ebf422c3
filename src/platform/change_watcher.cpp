/*
 * Reports changes in watched paths from a background thread that sleeps in poll on two
 * descriptors: inotify for events and an eventfd for the request to stop. Adding a watch stores
 * its path under the kernel's watch descriptor, and the thread looks it up there to turn an event
 * into a path for the handler. That map is changed from both sides, so a mutex guards it. On
 * destruction the thread is woken and joined before the shared state goes away.
 */
#include "platform/change_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/fd_io.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

// IN_Q_OVERFLOW and IN_IGNORED are not listed because the kernel sends them unasked.
constexpr uint32_t WATCH_MASK =
    IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF;

// Tests bits instead of comparing the whole mask, since the kernel may add flags such as IN_ISDIR.
// The removal of the watched path itself falls through to Other.
ChangeKind kind_of(uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return ChangeKind::Create;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM)) return ChangeKind::Modify;
    if (mask & IN_DELETE) return ChangeKind::Remove;
    return ChangeKind::Other;
}

}  // namespace

struct ChangeWatcher::Impl {
    UniqueFd inotify;
    UniqueFd stop;
    ChangeHandler handler;
    mutable std::mutex mutex;  // guards `watches`, shared by watch() and the thread
    std::unordered_map<int, fs::path> watches;
    std::thread thread;

    void run();
    void deliver(const inotify_event& event);
};

void ChangeWatcher::Impl::run() {
    // Large enough for many events per read; the kernel never splits one.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{.fd = inotify.get(), .events = POLLIN, .revents = 0},
                     {.fd = stop.get(), .events = POLLIN, .revents = 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the events, so a stop request wins over changes still waiting in the
        // queue.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) {
            if (fds[0].revents != 0) return;  // the descriptor broke: nothing more will come
            continue;
        }
        const ssize_t got = read(inotify.get(), buffer, sizeof buffer);
        if (got < 0) {
            // The descriptor does not block, so a read that finds nothing gives EAGAIN and the
            // loop returns to poll.
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            deliver(*event);
            // Records vary in length: a 16-byte header with a 16-byte name field puts the next one
            // 32 bytes further on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void ChangeWatcher::Impl::deliver(const inotify_event& event) {
    // Has to come before the lookup, because an overflow event belongs to no watch and carries the
    // descriptor -1.
    if (event.mask & IN_Q_OVERFLOW) {
        handler(fail(Error::tagged(std::string(CHANGES_LOST), "Too many changes at once; some were lost")));
        return;
    }
    fs::path path;
    {
        // The lock ends with this block, before the handler runs, so a handler may call watch() or
        // watched() without a deadlock.
        std::lock_guard lock(mutex);
        // The kernel has dropped this watch, for instance because its folder was deleted. The
        // entry goes and the handler is not called.
        if (event.mask & IN_IGNORED) {
            watches.erase(event.wd);
            return;
        }
        auto found = watches.find(event.wd);
        if (found == watches.end()) return;
        path = found->second;
    }
    // The name is padded with NULs to the record's length.
    if (event.len > 0) path /= std::string(event.name, strnlen(event.name, event.len));
    ChangeEvent change{.kind = kind_of(event.mask), .paths = {}};
    change.paths.push_back(std::move(path));
    handler(change);
}

ChangeWatcher::ChangeWatcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Result<std::unique_ptr<ChangeWatcher>> ChangeWatcher::create(ChangeHandler handler) {
    auto impl = std::make_unique<Impl>();
    impl->inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!impl->inotify) return fail(Error::from_errno("inotify_init1", errno));
    impl->stop.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!impl->stop) return fail(Error::from_errno("eventfd", errno));
    impl->handler = std::move(handler);
    try {
        // The handler must be in place before this line, as the thread may use it at once. The raw
        // pointer stays valid because Impl lives on the heap and the destructor joins the thread
        // before freeing it.
        impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return fail(Error::from_exception(e).context("Could not start the change watcher's thread"));
    }
    return std::unique_ptr<ChangeWatcher>(new ChangeWatcher(std::move(impl)));
}

ChangeWatcher::~ChangeWatcher() {
    const uint64_t one = 1;
    // An 8-byte eventfd write only fails when the counter would overflow,
    // which one write never does.
    [[maybe_unused]] const ssize_t woke = write(m_impl->stop.get(), &one, sizeof one);
    // A thread cannot join itself, so the watcher must not be destroyed from within its own
    // handler.
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

Result<void> ChangeWatcher::watch(const fs::path& path) {
    const int wd = inotify_add_watch(m_impl->inotify.get(), path.c_str(), WATCH_MASK);
    if (wd < 0) return fail(Error::from_errno("inotify_add_watch " + path.native(), errno));
    std::lock_guard lock(m_impl->mutex);
    // Watching the same folder twice gives the same descriptor; the later
    // spelling names the events from now on.
    m_impl->watches[wd] = path;
    return {};
}

std::vector<fs::path> ChangeWatcher::watched() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<fs::path> paths;
    paths.reserve(m_impl->watches.size());
    for (const auto& [wd, path] : m_impl->watches) paths.push_back(path);
    return paths;
}

}  // namespace vantoli
