// Rich Text Format to plain text.
#pragma once

#include <string>
#include <string_view>

namespace vantoli {

// The visible text of RTF source: paragraph and line breaks as line feeds,
// cells and tabs as spaces, destinations that hold no body text (font and
// colour tables, style sheets, document information, pictures, field
// instructions, "\*" groups) skipped. Never fails; malformed input is read as
// far as it goes.
std::string rtf_to_text(std::string_view source);

}  // namespace vantoli
