#include "storage/storage_commands.h"

#include "storage/scan_cancel.h"

namespace vantoli {

void register_storage_commands(CommandTable& table) {
    table.add("storage_cancel", CommandKind::Sync, [](ArgReader&, const CommandContext&) -> Result<OrderedJson> {
        disk_scan_cancel.exchange(true);
        return nullptr;
    });
}

}  // namespace vantoli
