#include "extract/pdf.h"

namespace vantoli {

// FIXME(#5): the worker process lands in the next commits.
ExtractResult pdf_text(const std::filesystem::path&, std::uint64_t) { return ExtractResult::no_text(); }

std::optional<std::string> pdf_bytes_text(std::string_view) { return std::nullopt; }

}  // namespace vantoli
