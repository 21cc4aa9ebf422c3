// Markup reader: tags, style and script skipping, entities.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)vantoli::markup_text(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
