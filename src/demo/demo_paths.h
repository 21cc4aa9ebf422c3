// Where the demo sandbox lives: its own folder in the data folder, holding
// the sample files and a database of its own, apart from the user's.
#pragma once

#include <filesystem>

namespace vantoli {

struct DemoPaths {
    std::filesystem::path root;      // data folder / "demo-sandbox"
    std::filesystem::path database;  // root / "demo.db"
};

// Only computes the paths; nothing is created.
DemoPaths demo_paths();

}  // namespace vantoli
