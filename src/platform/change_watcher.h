// Changes inside chosen folders, as they happen: a watch on a folder reports
// its own entries (never those of its subfolders) to one handler, on a thread
// the watcher owns. Built on inotify.
//
// Usage:
//     auto watcher = VTL_TRY(ChangeWatcher::create([](const Result<ChangeEvent>& event) { ... }));
//     (void)watcher->watch(downloads);   // a folder that cannot be watched is skipped
//     ...
//     watcher.reset();                   // stops the thread and closes the descriptors
//
// Kinds: a new entry (created, or moved or copied in) is Create; a change of
// an entry's contents, size or times is Modify, and so is the old name of a
// rename, whose new name comes as Create; a deleted entry is Remove. When the
// kernel's queue overflows the handler gets an error instead: changes were
// lost and only a walk of the folders can tell which.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"

namespace vantoli {

enum class ChangeKind { Any, Access, Create, Modify, Remove, Other };

struct ChangeEvent {
    ChangeKind kind = ChangeKind::Any;
    std::vector<std::filesystem::path> paths;  // absolute when the watched path was
};

// Tag of the error handed over when events were lost.
inline constexpr std::string_view CHANGES_LOST = "changes-lost";

// Runs on the watcher's thread; it must not block for long, since the kernel
// queue fills while it runs.
using ChangeHandler = std::function<void(const Result<ChangeEvent>& event)>;

class ChangeWatcher {
public:
    // Fails when the kernel refuses an inotify instance (the per-user limit)
    // or the thread cannot start.
    static Result<std::unique_ptr<ChangeWatcher>> create(ChangeHandler handler);

    // Stops the thread (joined) and closes every descriptor.
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // Watches `path` (a folder, or a single file) without its subfolders.
    // Fails for a path that does not exist or that the kernel refuses (the
    // per-user watch limit, no permission); the other watches stay.
    Result<void> watch(const std::filesystem::path& path);

    // The paths currently watched, in no particular order.
    std::vector<std::filesystem::path> watched() const;

private:
    struct Impl;
    explicit ChangeWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vantoli
