// A mutex that serves its waiters in the order they came. A thread that lets
// go and takes it straight back queues behind the threads already waiting,
// so a long task working in short holds (a pass recording in chunks) never
// keeps a short one (a command) waiting through all of them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vantoli {

class FairMutex {
public:
    void lock() {
        std::unique_lock guard(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(m_mutex);
            ++m_serving;
        }
        m_turn.notify_all();
    }
    // The threads waiting for their turn, besides the holder.
    std::size_t waiting() const {
        std::lock_guard guard(m_mutex);
        const std::uint64_t queued = m_next - m_serving;
        return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next = 0;     // the ticket the next caller takes
    std::uint64_t m_serving = 0;  // the ticket whose turn it is
};

}  // namespace vantoli
