// vantoli-ocr's jobs: render the first pages of a PDF or decode an image, and
// recognise the text.
#include "extract/ocr.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"

namespace vantoli {

int ocr_worker_main(int argc, char** argv) {
    return run_worker(argc, argv, {WorkerKind::PdfOcr, WorkerKind::ImageOcr}, [&](WorkerKind kind) {
        if (argc < 5) return WORKER_EXIT_USAGE;
        const char* path = argv[2];
        auto engine = OcrEngine::create(argv[3], argv[4]);
        if (!engine) return WORKER_EXIT_NO_TEXT;
        if (kind == WorkerKind::ImageOcr) return send_text(engine->recognise_image_file(path, OCR_MAX_IMAGE_DIMENSION));

        // All or nothing: a page that fails loses the pages before it too.
        std::string joined;
        int pages = 0;
        const bool rendered =
            render_pdf_pages(path, OCR_PDF_PAGES, OCR_MAX_IMAGE_DIMENSION, [&](const GrayImage& page) {
                auto text = engine->recognise(page);
                if (!text) return false;
                if (pages++ > 0) joined += '\n';
                joined += *text;
                return true;
            });
        return send_text(rendered ? std::optional<std::string>(std::move(joined)) : std::nullopt);
    });
}

}  // namespace vantoli
