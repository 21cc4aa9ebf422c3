#include "extract/pdf.h"

#include "extract/ocr.h"
#include "extract/ocr_budget.h"
#include "extract/worker.h"

namespace vantoli {

ExtractResult pdf_text(const std::filesystem::path& path, std::uint64_t size, RecognitionBudget& budget) {
    // The text layer; a crash, a hang past the deadline or a failure of the
    // worker all leave the document without one and send it to recognition.
    std::optional<std::string> layer;
    if (size <= PDF_TEXT_SIZE_LIMIT) {
        WorkerJob job;
        job.kind = WorkerKind::PdfText;
        job.path = path;
        job.deadline = PDF_TEXT_DEADLINE;
        layer = run_extract_worker(job).text;
    }
    if (layer && has_enough_text(*layer)) return ExtractResult::from(finish_text(layer));

    // Too thin to be real text: a scan, perhaps with a few stray characters.
    auto setup = ocr_setup();
    if (!setup) return ExtractResult::from(finish_text(layer));
    if (!budget.take()) return ExtractResult::deferred();
    if (auto recognised = finish_ocr_text(ocr_pdf_pages(*setup, path))) return ExtractResult(std::move(*recognised));
    return ExtractResult::from(finish_text(layer));
}

std::optional<std::string> pdf_bytes_text(std::string_view bytes) {
    WorkerJob job;
    job.kind = WorkerKind::PdfText;
    job.bytes = bytes;
    job.deadline = PDF_TEXT_DEADLINE;
    return run_extract_worker(job).text;
}

}  // namespace vantoli
