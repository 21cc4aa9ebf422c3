// Named threads. Every thread the program starts for its own work goes through
// spawn_named_thread, so that a crash report can say which work failed and a
// failure ends only that work.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace vantoli {

// The PDF text worker: its failures are left to the default handling so that
// text extraction can fall back quietly.
inline constexpr std::string_view PDF_WORKER_THREAD = "vantoli-pdf";

// The cores this process may run on: its CPU affinity (taskset, a
// container's cpuset), which std::thread::hardware_concurrency does not
// follow; at least 1. Pools and passes size themselves by it.
unsigned usable_cores() noexcept;

// Lets a group of threads be larger than the number that compute at once: a
// thread computes while it holds a turn (Turn) and gives it back while it
// waits on another process (Waiting), so that while some of the group wait
// for a helper's answer, others use the cores.
//
// Usage:
//     ComputeTurns turns(usable_cores());
//     on each of 2 * usable_cores() threads: const ComputeTurns::Turn turn(turns); ... work ...
//     deep inside the work, around a wait: const ComputeTurns::Waiting waiting; ... wait ...
class ComputeTurns {
public:
    explicit ComputeTurns(unsigned turns) : m_free(turns) {}
    ComputeTurns(const ComputeTurns&) = delete;
    ComputeTurns& operator=(const ComputeTurns&) = delete;

    class Waiting;

    // Holds one of `turns` on the calling thread while it lives.
    class Turn {
    public:
        explicit Turn(ComputeTurns& turns);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        friend class Waiting;
        ComputeTurns& m_turns;
        Turn* m_outer;
    };

    // Gives the calling thread's turn back while it lives, and takes one
    // again before it ends; nothing on a thread that holds none.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        Turn* m_held;
    };

private:
    void take();
    void give_back();

    std::mutex m_mutex;
    std::condition_variable m_freed;
    unsigned m_free;
};

// Starts `work` on a new thread named `name`. An exception escaping `work` is
// caught at the top of the thread and becomes a crash report (report_crash);
// the thread ends, the process goes on. The caller joins or detaches the thread.
Result<std::thread> spawn_named_thread(std::string name, std::move_only_function<void()> work);

// Names the calling thread: in full for crash reports, and as far as the
// kernel's 15 bytes allow for tools such as top and gdb.
void set_current_thread_name(std::string_view name) noexcept;

// The calling thread's name: the one it was given, "main" for the process's
// first thread, "unnamed" otherwise. Safe inside a signal handler; the view
// stays valid while the thread lives.
std::string_view current_thread_name() noexcept;

}  // namespace vantoli
