// The disk-space commands: storage_scan, storage_cancel, storage_folder,
// storage_clear, storage_overview and trash_archive.
#pragma once

#include "bridge/dispatcher.h"

namespace vantoli {

void register_storage_commands(CommandTable& table);

}  // namespace vantoli
