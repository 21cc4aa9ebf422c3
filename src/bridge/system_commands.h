// The bridge's own commands: settings and folder suggestions, opening and
// showing files, the archive's size, what this machine can do, start at
// login, quitting, the terms, the crash report, the about box, a test
// notification and the tray panel. All synchronous. The disk scan's cancel,
// the menu's images and the demo sandbox's folder are their subsystems'
// commands (storage/, tray/, demo/).
#pragma once

#include <cstdint>
#include <filesystem>

#include "bridge/dispatcher.h"

namespace vantoli {

void register_system_commands(CommandTable& table);

struct FolderTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool operator==(const FolderTotals&) const = default;
};

// Files and bytes under `folder`, all levels down. Links of every kind count
// as one file of their own size and are never followed; hidden entries count
// like others; whatever cannot be listed or examined counts as nothing.
FolderTotals folder_totals(const std::filesystem::path& folder);

// True when the compiled-in service address list holds an address, so that
// this copy can send usage pings and problem reports at all.
bool usage_pings_configured();

}  // namespace vantoli
