// The disk scan's commands. Until the scan itself lands, only its cancel:
// `storage_cancel` raises disk_scan_cancel (scan_cancel.h) and answers null.
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli {

void register_storage_commands(CommandTable& table);

}  // namespace vantoli
