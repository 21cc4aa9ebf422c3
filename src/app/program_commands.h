// Every subsystem's commands in one table, as the running program's bridge
// serves them (bridge_wiring.h) and as the tests that drive the whole
// program call them. Each subsystem registers its own; this hands in only
// what start-up owns: the watcher's start and start at login for the
// settings commands, the folder cache for the company list.
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli::app {

void register_program_commands(CommandTable& table);

}  // namespace vantoli::app
