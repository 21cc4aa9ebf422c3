// What kind of file system holds a folder, as far as reading it goes: asked
// of statfs, by the file system's magic number.
#pragma once

#include <string>

namespace vantoli {

enum class FileSystemKind {
    Local,    // a disk of this machine
    Remote,   // network and FUSE file systems: they answer slowly or hang
              // while their server is away, and their stamps are the
              // server's, perhaps cached
    MadeUp,   // entries made up as they are asked (processes, devices, the
              // kernel's state): their stamps tell nothing, their links are
              // not what their text says
    Unknown,  // the folder could not be asked
};

FileSystemKind file_system_kind(const std::string& folder);

}  // namespace vantoli
