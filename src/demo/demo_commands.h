// The demo sandbox's commands. Until the sandbox lands, only `demo_reveal`:
// it shows the sandbox's Downloads folder in the file manager (the sandbox
// folder, when it has no Downloads folder yet) and answers null.
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli {

void register_demo_commands(CommandTable& table);

}  // namespace vantoli
