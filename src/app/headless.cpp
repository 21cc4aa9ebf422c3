#include <signal.h>

#include "app/startup.h"

namespace vantoli::app {
namespace {

sigset_t shutdown_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void block_shutdown_signals() {
    const sigset_t set = shutdown_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run_headless(const Started&) {
    const sigset_t set = shutdown_signals();
    int received = 0;
    while (sigwait(&set, &received) != 0) {
    }
    return 0;
}

}  // namespace vantoli::app
