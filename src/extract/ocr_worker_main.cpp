// vantoli-ocr's jobs: render the first pages of a PDF or decode an image, and
// recognise the text.
#include "extract/ocr.h"
#include "extract/worker.h"
#include "extract/worker_engines.h"

namespace vantoli {
namespace {

// The engine of the last documents, kept across them: loading the languages
// costs more than recognising a page.
struct CachedEngine {
    std::string tessdata;
    std::string languages;
    std::optional<OcrEngine> engine;
};

}  // namespace

int ocr_worker_main(int argc, char** argv) {
    CachedEngine cached;
    return run_worker(
        argc, argv, {WorkerKind::PdfOcr, WorkerKind::ImageOcr}, [&](const WorkerRequest& request, int document_fd) {
            // Recognition reads files by name only.
            if (request.args.size() < 2 || document_fd >= 0) return JobEnd{WORKER_EXIT_USAGE, {}};
            const std::string& tessdata = request.args[0];
            const std::string& languages = request.args[1];
            // The engine takes a while to load its languages: only for a
            // document that decodes.
            auto recognise = [&](auto&& image) -> std::optional<std::string> {
                if (!cached.engine || cached.tessdata != tessdata || cached.languages != languages) {
                    cached.engine.reset();
                    cached.engine = OcrEngine::create(tessdata, languages);
                    cached.tessdata = tessdata;
                    cached.languages = languages;
                }
                if (!cached.engine) return std::nullopt;
                return cached.engine->recognise(image);
            };
            if (request.kind == WorkerKind::ImageOcr) {
                PixPtr image = read_image_for_recognition(request.path, OCR_MAX_IMAGE_DIMENSION);
                return text_end(image ? recognise(image.get()) : std::nullopt);
            }

            // All or nothing: a page that fails loses the pages before it too.
            std::string joined;
            int pages = 0;
            const bool rendered =
                render_pdf_pages(request.path, OCR_PDF_PAGES, OCR_MAX_IMAGE_DIMENSION, [&](const GrayImage& page) {
                    auto text = recognise(page);
                    if (!text) return false;
                    if (pages++ > 0) joined += '\n';
                    joined += *text;
                    return true;
                });
            return text_end(rendered ? std::optional<std::string>(std::move(joined)) : std::nullopt);
        });
}

}  // namespace vantoli
