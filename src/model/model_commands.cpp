#include "model/model_commands.h"

#include "model/model_status.h"

namespace vantoli {

void register_model_commands(CommandTable& table) {
    // Runs on the worker pool: a probe may wait for the server's list, and
    // it touches no database.
    table.add("ai_status", CommandKind::Async,
              [](ArgReader&, const CommandContext&) -> Result<OrderedJson> { return OrderedJson(probe_ai_engine()); });
}

}  // namespace vantoli
