#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/startup.h"

namespace vantoli::app {
namespace {

std::atomic<bool> g_stop_requested{false};
// A pipe that wakes the thread waiting for a stop; written from the signal handler.
int g_stop_pipe[2] = {-1, -1};

sigset_t shutdown_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void on_stop_signal(int) { request_stop(); }

}  // namespace

void block_shutdown_signals() {
    const sigset_t set = shutdown_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC) == 0) {
        // Never block the handler: one byte waiting is enough to wake the reader.
        fcntl(g_stop_pipe[1], F_SETFL, O_NONBLOCK);
    }
    // Libraries may start threads before main runs (WebKit's JavaScript engine
    // does), and those keep both signals open. Caught there, a stop request
    // reaches the waiting shell instead of ending the process on the spot.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void request_stop() noexcept {
    g_stop_requested.store(true);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_stop_pipe[1], &byte, 1);
    errno = saved;
}

bool stop_requested() noexcept { return g_stop_requested.load(); }

void wait_for_stop_request() {
    const sigset_t set = shutdown_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    while (!stop_requested()) {
        char byte = 0;
        if (read(g_stop_pipe[0], &byte, 1) < 0 && errno != EINTR) break;
    }
}

}  // namespace vantoli::app
