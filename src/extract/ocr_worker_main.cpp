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
        // The engine takes a while to load its languages: only for a
        // document that decodes.
        std::optional<OcrEngine> engine;
        auto recognise = [&](auto&& image) -> std::optional<std::string> {
            if (!engine) engine = OcrEngine::create(argv[3], argv[4]);
            if (!engine) return std::nullopt;
            return engine->recognise(image);
        };
        if (kind == WorkerKind::ImageOcr) {
            PixPtr image = read_image_for_recognition(path, OCR_MAX_IMAGE_DIMENSION);
            return send_text(image ? recognise(image.get()) : std::nullopt);
        }

        // All or nothing: a page that fails loses the pages before it too.
        std::string joined;
        int pages = 0;
        const bool rendered =
            render_pdf_pages(path, OCR_PDF_PAGES, OCR_MAX_IMAGE_DIMENSION, [&](const GrayImage& page) {
                auto text = recognise(page);
                if (!text) return false;
                if (pages++ > 0) joined += '\n';
                joined += *text;
                return true;
            });
        return send_text(rendered ? std::optional<std::string>(std::move(joined)) : std::nullopt);
    });
}

}  // namespace vantoli
