/*
 * Folds a database's -wal into its file on a background thread when asked. The callers set m_due
 * under m_mutex and wake run, which clears it, folds with the mutex released and then publishes
 * which asks it answered. Asks made during a fold share the next one.
 */
#include "core/wal_folder.h"

#include <utility>

#include "core/database_copy.h"
#include "core/threads.h"

namespace vantoli {

WalFolder::WalFolder(std::filesystem::path file) : m_file(std::move(file)) {
    if (m_file.empty() || m_file == ":memory:") return;
    // Without the thread the program's connection folds the -wal in itself.
    if (auto started = spawn_named_thread("vantoli-wal", [this] { run(); })) m_thread = std::move(*started);
}

WalFolder::~WalFolder() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        // What was committed since the last fold is folded in before the thread stops.
        m_due = true;
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void WalFolder::nudge() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_due = true;
        ++m_asked;
    }
    m_wake.notify_one();
}

void WalFolder::settle() {
    if (!m_thread.joinable()) return;
    std::unique_lock lock(m_mutex);
    m_due = true;
    const uint64_t mine = ++m_asked;
    m_wake.notify_one();
    m_finished.wait(lock, [&] { return m_answered >= mine; });
}

void WalFolder::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_due || m_stop; });
        // A stop with a fold still due does that fold first and leaves on the next round.
        if (!m_due) return;
        m_due = false;
        // Read before the fold begins: if ask 4 arrives while ask 3 is being folded, m_answered
        // becomes 3 and the settle holding 4 waits for the next fold.
        const uint64_t answering = m_asked;
        lock.unlock();
        (void)fold_wal_in_apart(m_file);
        lock.lock();
        m_answered = answering;
        m_finished.notify_all();
    }
}

}  // namespace vantoli
