#include "demo/demo_commands.h"

#include "demo/demo_paths.h"
#include "platform/desktop_open.h"

namespace vantoli {

void register_demo_commands(CommandTable& table) {
    table.add("demo_reveal", CommandKind::Sync, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        VTL_TRY(reveal_in_file_manager(demo_paths().root / "Downloads"));
        return nullptr;
    });
}

}  // namespace vantoli
