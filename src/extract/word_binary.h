// Text of a binary Word document from its piece table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// "1Table" or "0Table", as the WordDocument stream's flags choose.
std::string_view word_table_stream_name(std::string_view word_document);

// The document's characters in piece order, with field codes left out, cell
// marks as spaces and breaks as line feeds. Nothing when the piece table is
// missing or damaged, or any piece lies outside WordDocument.
std::optional<std::string> word_text(std::string_view word_document, std::optional<std::string_view> table_stream);

}  // namespace vantoli
