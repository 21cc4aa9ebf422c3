// Where the demo sandbox lives and the settings its passes run with: a
// folder of its own in the data folder, with its database beside it (so
// removing the tree never removes the open database, and the sandbox's file
// listing never shows it), apart from the user's folders and database.
#pragma once

#include <filesystem>

#include "core/settings.h"

namespace vantoli {

struct DemoPaths {
    std::filesystem::path root;      // data folder / "demo-sandbox"
    std::filesystem::path database;  // data folder / "demo.db"
};

// Only computes the paths; nothing is created.
DemoPaths demo_paths();

// The user's settings with what would keep the demo from working or would
// reach outside the sandbox replaced: watched = root/Downloads and
// root/Desktop, no protected folders, the archive in root/Documents/Vantoli
// Archive, no stability wait, no quiet time for folders (the seed made them
// all just now), not paused. Everything else stays the user's.
Settings demo_settings(const Settings& settings, const std::filesystem::path& root);

}  // namespace vantoli
