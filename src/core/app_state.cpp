#include "core/app_state.h"

#include <utility>

namespace vantoli {
namespace {

struct FolderCacheReset {
    std::mutex mutex;
    std::function<void()> reset;
};

FolderCacheReset& folder_cache_reset() {
    static FolderCacheReset slot;
    return slot;
}

}  // namespace

AppState::AppState(Database db, Settings settings)
    : m_pending(std::make_shared<WatchedChanges>()), m_db(std::move(db)), m_settings(std::move(settings)) {}

Settings current_settings(AppState& state) { return *state.lock_settings(); }

void forget_folder_cache() {
    std::function<void()> reset;
    {
        std::lock_guard lock(folder_cache_reset().mutex);
        reset = folder_cache_reset().reset;
    }
    if (reset) reset();
}

std::function<void()> set_folder_cache_reset(std::function<void()> reset) {
    std::lock_guard lock(folder_cache_reset().mutex);
    return std::exchange(folder_cache_reset().reset, std::move(reset));
}

}  // namespace vantoli
