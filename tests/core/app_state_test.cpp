/*
 * Exercises the one object that the program's parts share: settings, database, pending changes,
 * watcher, folder cache, shell and panel height. Every test gets its own AppState over a database
 * opened in a temporary home. The lock calls return handles that hold their lock for as long as
 * they live, so the scopes and the order of the handles are part of what is tested.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/settings_rows.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// The state sits in an optional because it can only be built once the database is open and the
// settings are read from it; both are then moved in.
class AppStateTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        auto db = open_database(home() / "v.db");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so state() is never called
        // on an empty optional.
        ASSERT_TRUE(db) << db.error().full();
        auto settings = load_settings(*db);
        ASSERT_TRUE(settings) << settings.error().full();
        m_state.emplace(std::move(*db), std::move(*settings));
    }
    void TearDown() override {
        // The state goes first, so that it lets go of its database before the base class tears
        // down the home that holds the file.
        m_state.reset();
        TempHome::TearDown();
    }
    AppState& state() { return *m_state; }

private:
    std::optional<AppState> m_state;
};

TEST_F(AppStateTest, ChangingACopyLeavesTheHeldRecordAndTheRowAlone) {
    Settings copy = current_settings(state());
    copy.watched = {"/elsewhere"};
    copy.paused = true;

    Settings held = current_settings(state());
    EXPECT_EQ(held, default_settings());
    auto db = state().lock_db();
    // value() unwraps a read that succeeded; the nullopt inside means there is no such row.
    // Loading default settings therefore writes nothing.
    EXPECT_EQ(get_setting(*db, "settings").value(), std::nullopt);
}

TEST_F(AppStateTest, SaverHoldsSettingsThenDatabase) {
    {
        auto settings = state().lock_settings();
        settings->paused = true;
        // Settings first, then database: a second path taking them the other way round could
        // deadlock with this one. The block ends both holds before the checks below lock again.
        auto db = state().lock_db();
        ASSERT_TRUE(save_settings_row(*db, *settings));
    }
    EXPECT_TRUE(current_settings(state()).paused);
    auto db = state().lock_db();
    EXPECT_TRUE(load_settings(*db)->paused);
}

TEST_F(AppStateTest, LockIsTakenAgainAfterItsHolderFailed) {
    std::thread failing([&] {
        // The catch has to be inside the thread, since an exception leaving a thread's function
        // ends the process. Unwinding destroys the handle and so frees the lock.
        try {
            auto db = state().lock_db();
            throw std::runtime_error("failed while holding the database");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();
    auto db = state().lock_db();
    EXPECT_TRUE(db->execute("INSERT INTO never (key, created_at) VALUES ('k', 1)"));
}

TEST_F(AppStateTest, PendingMapIsSharedAndKeyedByPath) {
    auto watcher_side = state().pending();
    const auto t1 = std::chrono::steady_clock::now();
    const auto t2 = t1 + std::chrono::seconds(1);
    {
        auto changes = watcher_side->lock();
        (*changes)[fs::path("/h/Downloads/a.pdf")] = t1;
        (*changes)[fs::path("/h/Downloads//a.pdf")] = t2;  // the same path, written differently
    }
    auto changes = state().pending()->lock();
    ASSERT_EQ(changes->size(), 1u);
    // Paths compare by element, so the doubled slash names the same key. The second write finds
    // the first entry, keeps its spelling and replaces only the time.
    EXPECT_EQ(changes->begin()->first.native(), "/h/Downloads/a.pdf");
    EXPECT_EQ(changes->begin()->second, t2);
}

struct RecordingWatcher : RunningWatcher {
    explicit RecordingWatcher(std::atomic<int>& stopped) : stopped(stopped) {}
    ~RecordingWatcher() override { ++stopped; }
    std::atomic<int>& stopped;
};

TEST_F(AppStateTest, ReplacingTheWatcherStopsTheOldOne) {
    std::atomic<int> stopped = 0;
    *state().lock_watcher() = std::make_unique<RecordingWatcher>(stopped);
    *state().lock_watcher() = std::make_unique<RecordingWatcher>(stopped);
    // The first assignment fills an empty slot and destroys nothing; the second destroys the first
    // watcher, which makes one.
    EXPECT_EQ(stopped, 1);
    state().lock_watcher()->reset();
    EXPECT_EQ(stopped, 2);
}

TEST_F(AppStateTest, TheFolderCacheKeepsWhatWasPutInUntilForgotten) {
    FolderCache& cache = state().folder_cache();
    EXPECT_FALSE(cache.lock()->inventory.has_value());
    cache.lock()->inventory =
        CachedFolderInventory{.home = home(), .built = std::chrono::steady_clock::now(), .inventory = {}};
    EXPECT_TRUE(cache.lock()->inventory.has_value());
    cache.forget();
    EXPECT_FALSE(cache.lock()->inventory.has_value());
    cache.forget();  // an empty cache stays empty
    EXPECT_FALSE(cache.lock()->inventory.has_value());
}

class CountingShell final : public Shell {
public:
    void show_main_window() override { ++shown; }
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override {}
    void show_notice(const Notice&) override {}
    void quit(int) override {}
    int shown = 0;
};

TEST_F(AppStateTest, TheShellIsOneThatDoesNothingUntilOneIsInstalled) {
    state().shell()->show_main_window();  // nothing installed: nothing happens, nothing breaks
    EXPECT_EQ(state().panel_height(), 420);

    auto installed = std::make_shared<CountingShell>();
    state().set_shell(installed);
    EXPECT_EQ(state().shell(), installed);
    state().shell()->show_main_window();
    EXPECT_EQ(installed->shown, 1);

    // A caller that took the shell before it was replaced keeps a live one.
    const std::shared_ptr<Shell> taken = state().shell();
    // Null brings back the shell that does nothing: shell() can still be called through, and the
    // count stays at 2.
    state().set_shell(nullptr);
    taken->show_main_window();
    EXPECT_EQ(installed->shown, 2);
    state().shell()->show_main_window();
    EXPECT_EQ(installed->shown, 2);

    state().set_panel_height(512);
    EXPECT_EQ(state().panel_height(), 512);
}

}  // namespace
}  // namespace vantoli
