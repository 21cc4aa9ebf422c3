// The single-instance guard around start-up: claimed before setup, so that a
// later launch never logs "started" or opens the database; served once setup
// is done, turning each later launch into second_instance.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <thread>

#include "base/error.h"
#include "core/app_state.h"
#include "platform/single_instance.h"

namespace vantoli::app {

// Claims the guard in $XDG_RUNTIME_DIR, else in the data folder (created
// here for it when needed).
Result<InstanceClaim> claim_single_instance(std::span<const std::string> args);

class LaterLaunches {
public:
    explicit LaterLaunches(std::unique_ptr<InstanceGuard> guard);
    // Stops answering and removes the socket.
    ~LaterLaunches();
    LaterLaunches(const LaterLaunches&) = delete;
    LaterLaunches& operator=(const LaterLaunches&) = delete;

    // Answers later launches from now on, on a thread of its own: each one's
    // arguments go to second_instance with `state`.
    void start(std::shared_ptr<AppState> state);

private:
    std::unique_ptr<InstanceGuard> m_guard;
    std::thread m_thread;
};

}  // namespace vantoli::app
