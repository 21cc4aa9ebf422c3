// RTF reader: the whole path from head bytes, and the converter on bytes
// that never went through decoding (the compound-file reader hands it text
// of its own).
#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/markup.h"
#include "extract/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)vantoli::rtf_text(bytes);
    (void)vantoli::rtf_to_text(bytes);
    return 0;
}
