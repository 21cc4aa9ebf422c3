// iWork object members: the chunk walk, Snappy blocks and the text runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/iwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string out;
    size_t budget = 64u << 20;
    vantoli::append_iwa_member_text(bytes, out, &budget);
    (void)vantoli::iwa_text_runs(bytes);
    return 0;
}
