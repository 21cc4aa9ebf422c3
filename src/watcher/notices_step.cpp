#include "watcher/notices_step.h"

namespace vantoli {

// FIXME: #20 the notices step lands with the rest of the watcher.
void run_notices_step(AppState&, std::int64_t) {}

}  // namespace vantoli
