#include "watcher/folder_watcher.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "core/skip_rules.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

// Held from the settings copy to the store, so a rebuild that copied older
// settings can never replace one that copied newer ones.
std::mutex g_rebuild;

}  // namespace

void record_watch_event(WatchedChanges& changes, std::atomic<bool>& changes_lost, const Result<ChangeEvent>& event) {
    if (!event) {
        if (event.error().has_tag(CHANGES_LOST)) changes_lost.store(true);
        return;
    }
    if (event->kind != ChangeKind::Create && event->kind != ChangeKind::Modify) return;
    auto map = changes.lock();
    for (const fs::path& path : event->paths) (*map)[path] = std::chrono::steady_clock::now();
}

void start_watcher(AppState& state) {
    std::lock_guard rebuild(g_rebuild);
    const Settings settings = current_settings(state);
    auto changes_lost = std::make_shared<std::atomic<bool>>(false);
    auto created = ChangeWatcher::create([changes = state.pending(), changes_lost](const Result<ChangeEvent>& event) {
        record_watch_event(*changes, *changes_lost, event);
    });

    std::unique_ptr<RunningWatcher> next;
    if (created) {
        for (const fs::path& folder : watched_folders(settings)) (void)(*created)->watch(folder);
        next = std::make_unique<FolderWatcher>(std::move(*created), std::move(changes_lost));
    }
    std::unique_ptr<RunningWatcher> old;
    {
        auto slot = state.lock_watcher();
        old = std::exchange(*slot, std::move(next));
    }
    // The old watcher's thread is joined here, outside the slot's lock.
    old.reset();
}

}  // namespace vantoli
