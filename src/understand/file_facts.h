// What the analysis knows of one candidate path before it looks inside: its
// names, its times and its size. The planner and folder understanding read it.
// Which file, in which state, a regular file's analysis read is its
// FileIdentity (core/file_identity.h): when all of it is as a pass last
// recorded, the file has not been written since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/file_identity.h"

namespace vantoli {

struct FileFacts {
    // As text: a pass holds one for every file, and a path's list of its
    // components would cost several times the text.
    std::string path;
    std::string name;      // last path component, invalid characters replaced; empty when none
    std::string stem;      // the name without its extension, case kept
    std::string ext;       // lower case, no dot; empty when none
    int64_t modified = 0;  // last write, Unix seconds
    int64_t arrived = 0;   // when the item arrived, Unix seconds (folders: equal to modified)
    uint64_t size = 0;     // bytes; for a folder, the total of the counted files

    bool operator==(const FileFacts&) const = default;
};

}  // namespace vantoli
