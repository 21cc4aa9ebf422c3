// The folder watcher: a change watcher over the watched folders that records
// each file created or changed in them, with the time of its last event, in
// AppState's changed-paths map. It never organizes anything itself; the
// watcher loop (watcher_loop.h) decides when a recorded file has settled.
//
// Watches are not recursive: activity in a subfolder of Downloads (a project,
// an unpacked archive) records nothing. A folder that does not exist when the
// watcher is built is skipped silently and watched only from the next
// start_watcher (the next saved settings or the next start).
#pragma once

#include <atomic>
#include <memory>

#include "base/error.h"
#include "core/app_state.h"
#include "platform/change_watcher.h"

namespace vantoli {

// The watcher as AppState's watcher slot holds it. Dropping it stops every
// watch and its thread.
class FolderWatcher final : public RunningWatcher {
public:
    FolderWatcher(std::unique_ptr<ChangeWatcher> watcher, std::shared_ptr<std::atomic<bool>> changes_lost)
        : m_watcher(std::move(watcher)), m_changes_lost(std::move(changes_lost)) {}

    // The folders that could be watched.
    std::vector<std::filesystem::path> watched() const { return m_watcher->watched(); }
    // True once after the kernel dropped events: the map is incomplete until
    // the next walk of the folders.
    bool take_changes_lost() { return m_changes_lost->exchange(false); }

private:
    std::unique_ptr<ChangeWatcher> m_watcher;
    std::shared_ptr<std::atomic<bool>> m_changes_lost;
};

// Puts a new watcher over the current settings' watched folders in the slot
// and drops the old one. Never fails towards its caller: when no watcher can
// be made the slot is left empty, and folders that cannot be watched are
// skipped. Calls are serialised from the settings copy to the store, so of two
// quick saves the later list is the one watched.
void start_watcher(AppState& state);

// The change watcher's handler: create and modify events put each of their
// paths in `changes` with the current steady-clock time (inserting it or
// renewing its time); errors and every other kind are dropped, except that a
// lost-changes error sets `changes_lost`.
void record_watch_event(WatchedChanges& changes, std::atomic<bool>& changes_lost, const Result<ChangeEvent>& event);

}  // namespace vantoli
