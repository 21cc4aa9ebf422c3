// The count of recognition runs still allowed. The document reader takes
// from the one it is handed; the organizing pass owns it (through the
// analysis memory it keeps between passes) and refills it as it starts.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantoli {

inline constexpr std::uint64_t OCR_BUDGET_PER_PASS = 150;

class RecognitionBudget {
public:
    RecognitionBudget() = default;
    RecognitionBudget(const RecognitionBudget&) = delete;
    RecognitionBudget& operator=(const RecognitionBudget&) = delete;

    // Takes one unit: true when one was left. Two threads never take the
    // same unit, and the count never wraps below zero.
    bool take();
    // Back to the runs a pass allows; the organizing pass calls this at its start.
    void refill() { set(m_per_pass.load(std::memory_order_acquire)); }
    void set(std::uint64_t left) { m_left.store(left, std::memory_order_release); }
    // The runs every refill allows from now on: OCR_BUDGET_PER_PASS unless
    // told otherwise (a test's small home that outlasts its budget).
    void set_per_pass(std::uint64_t runs) { m_per_pass.store(runs, std::memory_order_release); }
    // Runs left: the runs a pass allows when made and after every refill, never below zero.
    std::uint64_t left() const { return m_left.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_left{OCR_BUDGET_PER_PASS};
    std::atomic<std::uint64_t> m_per_pass{OCR_BUDGET_PER_PASS};
};

}  // namespace vantoli
