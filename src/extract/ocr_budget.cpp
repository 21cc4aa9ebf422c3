/*
 * Takes units by compare-and-swap; a failed exchange reloads the count, so zero is seen before
 * subtracting.
 */
#include "extract/ocr_budget.h"

namespace vantoli {

bool RecognitionBudget::take() {
    std::uint64_t left = m_left.load(std::memory_order_relaxed);
    while (left > 0) {
        if (m_left.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

}  // namespace vantoli
