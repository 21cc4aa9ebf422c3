// The one application state shared by every command, pass and background
// thread: the changed-paths map, the database connection, the current
// settings and the running file-system watcher, each behind its own lock.
//
// Lock order: pass, then settings, then db. The pass lock is held for the
// whole of an organizing pass, which takes the db lock only to read what it
// needs and to write what it decided; it keeps two passes from overlapping
// while commands go on between its stages. A settings saver holds the
// settings lock while it writes the row through the database lock; every
// other user takes its copy with current_settings() before it locks the
// database. Nothing locks settings while it holds db. The changed-paths map and the watcher
// slot are always locked alone.
//
// A lock whose holder failed (threw) is released by unwinding and taken by
// the next user as usual: std::mutex has no poisoned state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/database.h"
#include "core/settings.h"

namespace vantoli {

// A value that is only reached through its lock:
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
        Locked(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked lock() { return Locked(m_mutex, m_value); }

private:
    std::mutex m_mutex;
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
    // Only settings savers keep this lock; readers use current_settings().
    Guarded<Settings>::Locked lock_settings() { return m_settings.lock(); }
    Guarded<std::unique_ptr<RunningWatcher>>::Locked lock_watcher() { return m_watcher.lock(); }

private:
    std::shared_ptr<WatchedChanges> m_pending;
    std::mutex m_pass;
    Guarded<Database> m_db;
    Guarded<Settings> m_settings;
    Guarded<std::unique_ptr<RunningWatcher>> m_watcher;
};

// A copy of the current settings; the settings lock is held only while copying.
Settings current_settings(AppState& state);

// Empties the learning subsystem's cached inventory of the home folder, so
// its next user walks the folders again. Takes only the cache's own lock and
// may be called with or without the database lock held.
void forget_folder_cache();
// Installed once by the learning subsystem, which owns the cache; until then
// forget_folder_cache() does nothing. Answers the reset it replaces, so a
// test that counts resets can put the real one back.
std::function<void()> set_folder_cache_reset(std::function<void()> reset);

}  // namespace vantoli
