// A small tmpfs mounted for one test, in a mount namespace of the test
// process's own: the second file system that cross-device moves and
// top-folder Trash folders need.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vantoli::testing {

// A mount left behind by a crashed test dies with the process instead of
// staying on the machine: whether the calling thread (and the threads it
// starts later) now has a mount namespace of its own that shares nothing.
inline bool use_private_mount_namespace() {
    static const bool done = [] {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return done;
}

class ScratchMount {
public:
    // Null when mounting is not allowed here; `why` then says why.
    static std::unique_ptr<ScratchMount> tmpfs(const std::filesystem::path& at, std::string_view size,
                                               std::string& why) {
        use_private_mount_namespace();
        std::filesystem::create_directories(at);
        const std::string options = "size=" + std::string(size) + ",mode=0755";
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
            return nullptr;
        }
        return std::unique_ptr<ScratchMount>(new ScratchMount(at));
    }
    ~ScratchMount() { ::umount2(m_at.c_str(), MNT_DETACH); }
    const std::filesystem::path& at() const { return m_at; }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // Permission bits do not stop root, a read-only mount does.
    bool make_read_only() {
        return ::mount(nullptr, m_at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    explicit ScratchMount(std::filesystem::path at) : m_at(std::move(at)) {}
    std::filesystem::path m_at;
};

}  // namespace vantoli::testing
