// Optical character recognition of images and of rendered PDF pages. The
// recognition itself runs in the extraction worker (worker.h); this side
// decides whether it can run at all, spends the budget and waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/ocr_budget.h"
#include "extract/text_decoding.h"
#include "extract/worker.h"

namespace vantoli {

// Largest side, in pixels, of an image given to recognition; larger images
// and pages are scaled down to it.
inline constexpr std::uint32_t OCR_MAX_IMAGE_DIMENSION = 10'000;
// Pages rendered and recognised per PDF.
inline constexpr int OCR_PDF_PAGES = 2;
// Render scale cap: 3 × 72 = 216 dots per inch.
inline constexpr double OCR_MAX_RENDER_SCALE = 3.0;

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The pixel size a page of `width` × `height` points renders at:
// scale = min(max_dimension / max(width, height, 1), 3), each side
// truncated and clamped to 0 .. 4,294,967,295 (a NaN side is ignored for the
// scale and renders as 0).
PixelSize page_render_size(double width, double height, double max_dimension);
// The render scale that page_render_size uses.
double page_render_scale(double width, double height, double max_dimension);

// The size an image is scaled to before recognition, or nothing when its
// larger side is within `max_dimension` (images are never enlarged).
std::optional<PixelSize> image_scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// Where the recognition languages live and which to use ("deu+eng").
struct OcrSetup {
    std::filesystem::path tessdata;
    std::string languages;
};

// The recognition languages for the user's profile: each language named by
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG that has installed data, then
// English; at most three, joined with "+". Nothing when none is installed.
// `installed` says whether a language's data exists.
std::optional<std::string> ocr_languages(const std::vector<std::string>& locale_values,
                                         const std::function<bool(std::string_view)>& installed);

// The recognition set-up for this machine and user, or nothing when no
// recognition language is installed. TESSDATA_PREFIX, when set, is the only
// folder looked at.
std::optional<OcrSetup> ocr_setup();

// Whether recognition can run here at all: asked before the budget is touched,
// so a machine without languages never spends or waits on it.
bool ocr_available();

// The recognised text of an image file of `size` bytes: Text, NoText (too
// large, no recognition, unreadable), Deferred when `budget` is spent, or
// Failed when the worker did not finish and `on_fault` asks for that.
ExtractResult image_text(const std::filesystem::path& path, std::uint64_t size, RecognitionBudget& budget,
                         OnReaderFault on_fault = OnReaderFault::FallBack);

// The recognition of the first two pages of the PDF at `path`: the worker's
// end, with their text (joined by a line feed) when there is one. The caller
// has already spent the budget.
WorkerOutcome ocr_pdf_pages(const OcrSetup& setup, const std::filesystem::path& path);

}  // namespace vantoli
