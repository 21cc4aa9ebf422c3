// PDF text: the document's own text layer first, read in the extraction
// worker process within 4 seconds of processor time; rendering and
// recognition of the first two pages when the layer is missing or too thin.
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

// The processor time a PDF's text layer may take.
inline constexpr std::chrono::milliseconds PDF_TEXT_DEADLINE{4'000};

// The text of the PDF at `path` whose size is `size` bytes: Text, NoText,
// Deferred when it needs recognition and `budget` is spent, or Failed when a
// worker did not finish it and `on_fault` asks for that. A recognised guess
// never stands in for a text layer whose worker failed.
ExtractResult pdf_text(const std::filesystem::path& path, std::uint64_t size, RecognitionBudget& budget,
                       OnReaderFault on_fault = OnReaderFault::FallBack);

// The text layer of a PDF held in memory (an iWork package's preview), with
// the same worker and deadline as a PDF on disk. Nothing when the bytes are not
// a readable PDF or the extraction fails, crashes or runs out of time. The
// text is returned as extracted (not finished, not tested for enough text).
std::optional<std::string> pdf_bytes_text(std::string_view bytes);

// The same, and whether the worker read the bytes to their end: one that
// crashed or ran out of time says nothing about them.
struct PdfBytesReading {
    std::optional<std::string> text;
    bool finished = false;
};
PdfBytesReading read_pdf_bytes(std::string_view bytes);

}  // namespace vantoli
