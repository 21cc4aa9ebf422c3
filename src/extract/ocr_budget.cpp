#include "extract/ocr_budget.h"

namespace vantoli {

bool take_ocr_budget() {
    std::uint64_t left = ocr_budget.load(std::memory_order_relaxed);
    while (left > 0) {
        if (ocr_budget.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void reset_ocr_budget() { ocr_budget.store(OCR_BUDGET_PER_PASS, std::memory_order_release); }

}  // namespace vantoli
