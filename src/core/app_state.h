// The one application state shared by every command, pass and background
// thread: the changed-paths map, the database connection, the current
// settings, the running file-system watcher, the folder-inventory cache, the
// shell, and the organizing pass's and the disk scan's own state, each behind
// its own lock.
// core/README.md lists what each holds and who clears it.
//
// Lock order: pass, then settings, then db. The pass lock is held for the
// whole of an organizing pass, which takes the db lock only to read what it
// needs and to write what it decided; it keeps two passes from overlapping
// while commands go on between its stages. A settings saver holds the
// settings lock while it writes the row through the database lock; every
// other user takes its copy with current_settings() before it locks the
// database. Nothing locks settings while it holds db. The changed-paths map and the watcher
// slot are always locked alone. The folder cache's lock may be taken with the
// database lock held, never the other way round. The shell's lock and the
// engine and disk-scan slots' are held only to copy the pointer, so what they point to is
// always used with them released.
//
// A lock whose holder failed (threw) is released by unwinding and taken by
// the next user as usual: these locks have no poisoned state.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fair_mutex.h"
#include "core/database.h"
#include "core/folder_inventory.h"
#include "core/settings.h"
#include "core/shell.h"

namespace vantoli {

// A value that is only reached through its lock, which serves its waiters in
// turn:
//     auto db = state.lock_db();
//     VTL_TRY(db->execute("DELETE FROM never WHERE key = ?1", key));
template <class T>
class Guarded {
public:
    class Locked {
    public:
        T* operator->() const { return m_value; }
        T& operator*() const { return *m_value; }

    private:
        friend class Guarded;
        Locked(FairMutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
        std::unique_lock<FairMutex> m_lock;
        T* m_value;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked lock() { return Locked(m_mutex, m_value); }

private:
    FairMutex m_mutex;
    T m_value{};
};

// Path of each created or modified file to the steady-clock instant of its
// last event. Paths compare component by component; a path already present
// keeps its key and only its time changes. The watcher's callback keeps a
// second reference, so the map outlives a replaced watcher.
using ChangedPaths = std::map<std::filesystem::path, std::chrono::steady_clock::time_point>;
using WatchedChanges = Guarded<ChangedPaths>;

// The running file-system watcher. The watcher subsystem derives its own
// type from it; dropping it stops every watch and the watcher's thread.
class RunningWatcher {
public:
    virtual ~RunningWatcher() = default;
};

// What the last walk of the folders listed in each folder, under the
// folder's stamp (learn/inventory.cpp): a later walk lists again only the
// folders whose stamp changed.
struct FolderListings;

// The last inventory of the folders under one home folder, and when it was
// walked.
struct CachedFolderInventory {
    std::filesystem::path home;
    std::chrono::steady_clock::time_point built;
    FolderInventory inventory;
};

// The folder inventory shared by a pass, the commands it sets off and the
// company code, so that they walk the home folder once between them. The
// learning subsystem fills it (learn/inventory.h); whoever moves folders or
// changes what the next pass looks at empties it with forget(). AppState
// owns the program's one; code that runs on a database of its own (tests,
// the demo's pass) keeps its own.
class FolderCache {
public:
    struct Slot {
        std::optional<CachedFolderInventory> inventory;
        // Outlives forget(): each folder's listing knows by its stamp
        // whether it still holds.
        std::shared_ptr<const FolderListings> listings;
    };

    FolderCache() = default;
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    // Held while the slot is read or refilled, a walk included, so that
    // callers arriving during a walk get its result.
    Guarded<Slot>::Locked lock() { return m_slot.lock(); }
    // Empties the slot: its next user walks the folders again (listing only
    // those whose stamp changed since they were last listed).
    void forget() { m_slot.lock()->inventory.reset(); }

private:
    Guarded<Slot> m_slot;
};

// What the organizing pass keeps between passes and the notices it gives
// after one. The engine defines it (engine/engine_state.h) and makes it on
// its first use; the state only keeps it.
struct EngineState;

// What the disk scan keeps while it runs and between scans (its progress,
// its cancel flag and the last finished scan). The storage subsystem defines
// it (storage/disk_scan.h) and makes it on its first use.
struct DiskScanState;

// Images the file manager's menu handed over for one of the image tools,
// waiting for the front end to take them (tray/menu_images.h).
struct MenuImages {
    std::string tool;
    std::vector<std::string> paths;
};

// The held settings, reached through their lock. Letting go of the lock
// makes the `paused` it leaves what AppState::organizing_paused() answers.
class HeldSettings {
public:
    Settings* operator->() const { return m_locked.operator->(); }
    Settings& operator*() const { return *m_locked; }
    HeldSettings(HeldSettings&& other) noexcept
        : m_locked(std::move(other.m_locked)), m_paused(std::exchange(other.m_paused, nullptr)) {}
    HeldSettings& operator=(HeldSettings&&) = delete;
    ~HeldSettings() {
        if (m_paused) m_paused->store(m_locked->paused);
    }

private:
    friend class AppState;
    HeldSettings(Guarded<Settings>::Locked locked, std::atomic<bool>& paused)
        : m_locked(std::move(locked)), m_paused(&paused) {}
    Guarded<Settings>::Locked m_locked;
    std::atomic<bool>* m_paused;
};

class AppState {
public:
    AppState(Database db, Settings settings);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Created with the state and never replaced, so the handle itself needs
    // no lock; the map has its own.
    std::shared_ptr<WatchedChanges> pending() const { return m_pending; }
    // Held for the whole of the caller's database work.
    Guarded<Database>::Locked lock_db() { return m_db.lock(); }
    // Held for the whole of an organizing pass.
    std::unique_lock<std::mutex> lock_pass() { return std::unique_lock(m_pass); }
    // The pass lock when no pass holds it; an empty lock otherwise.
    std::unique_lock<std::mutex> try_lock_pass() { return std::unique_lock(m_pass, std::try_to_lock); }
    // Only settings savers keep this lock; readers use current_settings().
    HeldSettings lock_settings() { return HeldSettings(m_settings.lock(), m_paused); }
    // Whether organizing is paused now, as the held settings were last left.
    // Takes no lock, so work that holds the database asks it right where it
    // would move something on its own: a pause given after that work took
    // its settings copy still holds it back.
    bool organizing_paused() const noexcept { return m_paused.load(); }
    Guarded<std::unique_ptr<RunningWatcher>>::Locked lock_watcher() { return m_watcher.lock(); }

    // Created with the state and never replaced; it has its own lock.
    FolderCache& folder_cache() { return m_folder_cache; }

    // Empty until the engine makes it (engine_state() in
    // engine/engine_state.h), then never replaced; its parts have their own locks.
    Guarded<std::shared_ptr<EngineState>>::Locked lock_engine() { return m_engine.lock(); }
    // Empty until the disk scan makes it (disk_scan_state() in
    // storage/disk_scan.h), then never replaced; its parts have their own locks.
    Guarded<std::shared_ptr<DiskScanState>>::Locked lock_disk_scan() { return m_disk_scan.lock(); }
    // Always locked alone.
    Guarded<std::optional<MenuImages>>::Locked lock_menu_images() { return m_menu_images.lock(); }

    // The shell installed at start-up (the desktop's windows or the headless
    // runner), or one that does nothing before that and in tests that
    // install none. The pointer keeps a shell that is replaced meanwhile
    // alive to the end of the call.
    std::shared_ptr<Shell> shell() const { return m_shell.get(); }
    void set_shell(std::shared_ptr<Shell> shell) { m_shell.set(std::move(shell)); }
    // The tray panel's height in logical pixels: 420 at start, then the last
    // height the panel asked for.
    double panel_height() const { return m_shell.panel_height(); }
    void set_panel_height(double height) { m_shell.set_panel_height(height); }

    // Raised once when the program starts to quit. Long work the user set off
    // (a tax pack) checks it as it goes and ends early, keeping nothing
    // half-made, so that quitting never waits for it.
    void begin_quit() noexcept { m_quitting.store(true); }
    bool quitting() const noexcept { return m_quitting.load(); }

private:
    std::shared_ptr<WatchedChanges> m_pending;
    std::mutex m_pass;
    Guarded<Database> m_db;
    std::atomic<bool> m_paused;
    Guarded<Settings> m_settings;
    Guarded<std::unique_ptr<RunningWatcher>> m_watcher;
    FolderCache m_folder_cache;
    Guarded<std::shared_ptr<EngineState>> m_engine;
    Guarded<std::shared_ptr<DiskScanState>> m_disk_scan;
    Guarded<std::optional<MenuImages>> m_menu_images;
    ShellSlot m_shell;
    std::atomic<bool> m_quitting{false};
};

// A copy of the current settings; the settings lock is held only while copying.
Settings current_settings(AppState& state);

}  // namespace vantoli
