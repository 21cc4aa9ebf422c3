// Waiting on a condition with a deadline, instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vantoli::testing {

// How long a wait on a program's work lasts by default. A machine busy with
// other work runs it many times slower than a quiet one (a half-second pass
// has taken 40 s), and a wait that holds ends as soon as its condition does.
inline constexpr std::chrono::seconds WAIT_DEADLINE{90};

// Polls `done` until it holds or `deadline` passes; false at the deadline.
inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds deadline = WAIT_DEADLINE) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vantoli::testing
