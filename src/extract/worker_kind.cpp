// Kept apart from the app's side of the workers so that the workers link
// neither it nor what it needs.
#include "extract/worker.h"

namespace vantoli {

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
    for (WorkerKind kind : {WorkerKind::PdfText, WorkerKind::PdfOcr, WorkerKind::ImageOcr})
        if (worker_kind_name(kind) == name) return kind;
    return std::nullopt;
}

}  // namespace vantoli
