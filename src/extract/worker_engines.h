// What the extraction workers run: Poppler for a PDF's text layer and for
// rendering pages, Tesseract with Leptonica for recognition, and the frame
// every worker shares. Only the worker processes call these; the app reaches
// them through run_extract_worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "extract/worker.h"
#include "extract/worker_protocol.h"

namespace tesseract {
class TessBaseAPI;
}
struct Pix;

namespace vantoli {

// What a worker's job gives back for one document.
struct JobEnd {
    int code = WORKER_EXIT_NO_TEXT;
    std::string text;  // for WORKER_EXIT_TEXT
};
// Text, or no text when there is none.
JobEnd text_end(std::optional<std::string> text);
// One document's job: the request, and the descriptor of a document handed
// over in memory (-1 for one named by its path).
using DocumentJob = std::function<JobEnd(const WorkerRequest&, int document_fd)>;

// The frame of a worker's main(): applies the limits, then serves requests on
// descriptors 0 and 1 (WORKER_SERVE_ARGUMENT) or runs the one job named by
// argv. Before each document it sets that document's CPU limit and runs the
// test hook; a kind this executable does not serve ends as WORKER_EXIT_USAGE,
// an allocation failure as WORKER_EXIT_OUT_OF_MEMORY (and then the worker
// exits: its heap is not to be trusted any more).
int run_worker(int argc, char** argv, std::initializer_list<WorkerKind> served, const DocumentJob& job);
// The whole document: from the file at the request's path, or from
// `document_fd`.
std::optional<std::string> read_document(const WorkerRequest& request, int document_fd);

// Tracks a text layer as it grows, page by page: once it holds 6,000
// characters that are not white space and 30 letters or digits, later pages
// can change neither finish_text's result nor has_enough_text's answer, so
// the worker stops reading there.
class TextLayerProgress {
public:
    void add(std::string_view text);
    bool settled() const;

private:
    size_t m_visible = 0;
    size_t m_letters_or_digits = 0;
};

// The text of every page of a PDF in page order, a line feed after each page
// (stopping early once the layer is settled, and at `limit` bytes); nothing
// when the bytes do not load as a PDF or it is locked by a password.
std::optional<std::string> poppler_text_layer(std::string_view pdf, size_t limit);

// The longest prefix of at most `limit` bytes that does not cut a UTF-8
// character in two.
std::string_view cut_at_character(std::string_view text, size_t limit);

// One 8-bit grey image in memory.
struct GrayImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytes_per_row = 0;
    int dots_per_inch = 0;  // 0 when unknown
};

// Renders the first `pages` pages of the PDF at `path` (fewer when it has
// fewer) at page_render_size, hands each to `each` in page order, and stops
// with false as soon as a page fails to load or render or `each` says false.
bool render_pdf_pages(const std::filesystem::path& path, int pages, double max_dimension,
                      const std::function<bool(const GrayImage&)>& each);

// A decoded Leptonica image.
struct PixDeleter {
    void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Decodes an image file for recognition: its header checked first (more than
// WORKER_IMAGE_PIXEL_LIMIT pixels is refused), transparency laid on white,
// turned upright by its EXIF orientation, 8-bit grey, and scaled down to
// `max_dimension`. Null when any step fails.
PixPtr read_image_for_recognition(const std::filesystem::path& path, std::uint32_t max_dimension);

// A recognition engine for a set of languages ("deu+eng").
class OcrEngine {
public:
    static std::optional<OcrEngine> create(const std::filesystem::path& tessdata, const std::string& languages);
    OcrEngine(OcrEngine&&) noexcept;
    OcrEngine& operator=(OcrEngine&&) noexcept;
    ~OcrEngine();

    std::optional<std::string> recognise(const GrayImage& image);
    std::optional<std::string> recognise(Pix* image);

private:
    explicit OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api);
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
};

}  // namespace vantoli
