// Kept apart from the app's side of the workers so that the workers link
// neither it nor what it needs.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "extract/worker.h"

namespace vantoli {

// These strings are also what parse_worker_kind matches against and what the test hook compares
// after its colon, so changing one changes both.
std::string_view worker_kind_name(WorkerKind kind) {
    switch (kind) {
        case WorkerKind::PdfText:
            return "pdf-text";
        case WorkerKind::PdfOcr:
            return "pdf-ocr";
        case WorkerKind::ImageOcr:
            return "image-ocr";
    }
    return "unknown";
}

std::optional<WorkerKind> parse_worker_kind(std::string_view name) {
    // A kind missing from this list still has a name but never parses, so run_worker would refuse
    // it on the command line.
    for (WorkerKind kind : {WorkerKind::PdfText, WorkerKind::PdfOcr, WorkerKind::ImageOcr})
        if (worker_kind_name(kind) == name) return kind;
    return std::nullopt;
}

std::uint64_t worker_recycle_peak_memory() {
    const char* test_peak = std::getenv(WORKER_PEAK_TEST_VARIABLE);
    if (test_peak == nullptr) return WORKER_RECYCLE_PEAK_MEMORY;
    const std::string_view text = test_peak;
    std::uint64_t mib = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
    // The whole value must be a positive decimal number: "64" gives 67,108,864 bytes, while "64M",
    // "0" or an empty value keeps the default.
    if (error != std::errc() || end != text.data() + text.size() || mib == 0) return WORKER_RECYCLE_PEAK_MEMORY;
    return mib << 20;
}

}  // namespace vantoli
