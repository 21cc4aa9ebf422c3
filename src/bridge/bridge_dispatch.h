// Connects the loopback bridge to the command dispatcher:
//     Dispatcher dispatcher(std::move(table), state);
//     HttpBridgeOptions options;
//     options.invoke = invoke_through(dispatcher);   // the dispatcher outlives the bridge
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/http_bridge.h"

namespace vantoli {

// Hands each call to the dispatcher and its one reply back to the waiting
// request; a name the dispatcher does not handle is answered as not found.
InvokeHandler invoke_through(Dispatcher& dispatcher);

}  // namespace vantoli
