// Text of a binary Excel workbook stream: sheet names, shared strings and
// cell texts, one per line.
#pragma once

#include <string>
#include <string_view>

namespace vantoli {

std::string excel_text(std::string_view workbook);

}  // namespace vantoli
