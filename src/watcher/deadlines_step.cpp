#include "watcher/deadlines_step.h"

namespace vantoli {

// FIXME: #20 the deadlines step lands with the rest of the watcher.
void run_deadlines_step(AppState&, std::int64_t) {}

}  // namespace vantoli
