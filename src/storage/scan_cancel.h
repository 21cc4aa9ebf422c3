// The disk scan's cancel flag. Raised by the front end's cancel command; the
// scan lowers it when it starts (an exchange to false) and its walkers stop
// when they see it raised. Lock-free, one per process.
#pragma once

#include <atomic>

namespace vantoli {

inline constinit std::atomic<bool> disk_scan_cancel{false};

}  // namespace vantoli
