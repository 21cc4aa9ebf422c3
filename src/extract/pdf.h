// PDF text: the document's own text layer first, read in the extraction
// worker process under a 4-second deadline; rendering and recognition of the
// first two pages when the layer is missing, too thin or too slow.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "extract/ocr_budget.h"
#include "extract/text_decoding.h"

namespace vantoli {

// How long the caller waits for a PDF's text layer.
inline constexpr std::chrono::milliseconds PDF_TEXT_DEADLINE{4'000};

// The text of the PDF at `path` whose size is `size` bytes: Text, NoText, or
// Deferred when it needs recognition and `budget` is spent.
ExtractResult pdf_text(const std::filesystem::path& path, std::uint64_t size, RecognitionBudget& budget);

// The text layer of a PDF held in memory (an iWork package's preview), with
// the same worker and deadline as a PDF on disk. Nothing when the bytes are not
// a readable PDF or the extraction fails, crashes or runs out of time. The
// text is returned as extracted (not finished, not tested for enough text).
std::optional<std::string> pdf_bytes_text(std::string_view bytes);

}  // namespace vantoli
