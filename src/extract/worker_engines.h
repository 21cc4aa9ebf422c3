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

namespace tesseract {
class TessBaseAPI;
}

namespace vantoli {

// The frame of a worker's main(): checks that argv[1] names a kind this
// executable serves, applies the limits, runs the test hook, then `job`; an
// allocation failure becomes WORKER_EXIT_OUT_OF_MEMORY.
int run_worker(int argc, char** argv, std::initializer_list<WorkerKind> served,
               const std::function<int(WorkerKind)>& job);
// Writes the text (cut at WORKER_TEXT_LIMIT) to stdout: the exit code to end with.
int send_text(const std::optional<std::string>& text);
// The whole document at `path`, or from descriptor 3 for "-".
std::optional<std::string> read_document(const char* path);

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

// A recognition engine for a set of languages ("deu+eng").
class OcrEngine {
public:
    static std::optional<OcrEngine> create(const std::filesystem::path& tessdata, const std::string& languages);
    OcrEngine(OcrEngine&&) noexcept;
    OcrEngine& operator=(OcrEngine&&) noexcept;
    ~OcrEngine();

    std::optional<std::string> recognise(const GrayImage& image);
    // Decodes an image file (its header checked first: more than
    // WORKER_IMAGE_PIXEL_LIMIT pixels is refused), turns it upright by its
    // EXIF orientation, scales it down to `max_dimension` and recognises it.
    std::optional<std::string> recognise_image_file(const std::filesystem::path& path, std::uint32_t max_dimension);

private:
    explicit OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api);
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
};

}  // namespace vantoli
