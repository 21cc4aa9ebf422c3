#include "extract/pdf.h"

#include "extract/ocr.h"
#include "extract/ocr_budget.h"
#include "extract/worker.h"

namespace vantoli {

ExtractResult pdf_text(const std::filesystem::path& path, std::uint64_t size, RecognitionBudget& budget,
                       OnReaderFault on_fault) {
    // The text layer. A worker that crashed or ran out of time says nothing
    // about the document: it is read again later, unless this is the last
    // try, which goes on to recognition as for a document without a layer.
    std::optional<std::string> layer;
    if (size <= PDF_TEXT_SIZE_LIMIT) {
        WorkerJob job;
        job.kind = WorkerKind::PdfText;
        job.path = path;
        job.deadline = PDF_TEXT_DEADLINE;
        WorkerOutcome read = run_extract_worker(job);
        if (!reading_finished(read.end) && on_fault == OnReaderFault::Failed) return ExtractResult::failed();
        layer = std::move(read.text);
    }
    if (layer && has_enough_text(*layer)) return ExtractResult::from(finish_text(layer));

    // Too thin to be real text: a scan, perhaps with a few stray characters.
    auto setup = ocr_setup();
    if (!setup) return ExtractResult::from(finish_text(layer));
    if (!budget.take()) return ExtractResult::deferred();
    WorkerOutcome recognised = ocr_pdf_pages(*setup, path);
    if (!reading_finished(recognised.end) && on_fault == OnReaderFault::Failed) return ExtractResult::failed();
    if (auto text = finish_ocr_text(recognised.text)) return ExtractResult(std::move(*text));
    return ExtractResult::from(finish_text(layer));
}

PdfBytesReading read_pdf_bytes(std::string_view bytes) {
    WorkerJob job;
    job.kind = WorkerKind::PdfText;
    job.bytes = bytes;
    job.deadline = PDF_TEXT_DEADLINE;
    WorkerOutcome read = run_extract_worker(job);
    return {std::move(read.text), reading_finished(read.end)};
}

std::optional<std::string> pdf_bytes_text(std::string_view bytes) { return read_pdf_bytes(bytes).text; }

}  // namespace vantoli
