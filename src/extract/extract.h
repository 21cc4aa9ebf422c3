// The document reader's entry point: one file of a known document or image
// type in, one bounded, normalised text (or none, or "not read yet") out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "extract/ocr_budget.h"
#include "extract/text_decoding.h"

namespace vantoli {

// Reads the file at `path`, choosing the reader by `ext` alone (the extension
// without its dot, lower-cased by the caller; an upper-case one matches
// nothing). `size` is the file's size from its metadata. Runs on the caller's
// thread; PDF and image work happens in a worker process whose wait is
// bounded; recognition takes from `budget`. A file that cannot be read has no
// text; a PDF, an image or an iWork package read from its preview PDF whose
// worker did not finish is Failed when `on_fault`
// asks for that (the caller tries again later), else read as far as it can be
// without that worker.
ExtractResult extract_text(const std::filesystem::path& path, std::string_view ext, std::uint64_t size,
                           RecognitionBudget& budget, OnReaderFault on_fault = OnReaderFault::FallBack);

}  // namespace vantoli
