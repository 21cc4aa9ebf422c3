// The process-wide count of recognition runs still allowed. Every caller of
// the document reader shares it; only the organizing pass refills it.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantoli {

inline constexpr std::uint64_t OCR_BUDGET_PER_PASS = 150;

// Recognition runs left: 150 at process start, 150 again at the start of
// every organizing pass, never below zero.
inline constinit std::atomic<std::uint64_t> ocr_budget{OCR_BUDGET_PER_PASS};

// Takes one unit: true when one was left. Two threads never take the same
// unit, and the count never wraps below zero.
bool take_ocr_budget();

// The organizing pass calls this at its start.
void reset_ocr_budget();

}  // namespace vantoli
