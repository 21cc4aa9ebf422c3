#include "platform/file_systems.h"

#include <sys/vfs.h>

namespace vantoli {

FileSystemKind file_system_kind(const std::string& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return FileSystemKind::Unknown;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x9FA0UL:      // proc
        case 0x62656572UL:  // sysfs
        case 0x27E0EBUL:    // cgroup
        case 0x63677270UL:  // cgroup2
        case 0x64626720UL:  // debugfs
        case 0x74726163UL:  // tracefs
        case 0x73636673UL:  // securityfs
        case 0x1CD1UL:      // devpts
        case 0x62656570UL:  // configfs
        case 0xCAFE4A11UL:  // bpf
            return FileSystemKind::MadeUp;
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE
        case 0x73757245UL:  // Coda
        case 0x5346414FUL:  // AFS
        case 0x01021997UL:  // 9P
        case 0x00C36400UL:  // Ceph
        case 0x0187UL:      // autofs
        case 0x564CUL:      // NCP
            return FileSystemKind::Remote;
        default:
            return FileSystemKind::Local;
    }
}

}  // namespace vantoli
