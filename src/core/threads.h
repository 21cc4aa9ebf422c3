// Named threads. Every thread the program starts for its own work goes through
// spawn_named_thread, so that a crash report can say which work failed and a
// failure ends only that work.
#pragma once

#include <functional>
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
