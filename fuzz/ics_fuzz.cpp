// Calendar reader: the whole scan of an export, and the start-time reader on
// its own (the part that does arithmetic on the digits it reads).
#include <cstddef>
#include <cstdint>
#include <string>

#include "lifeadmin/calendar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)vantoli::scan_ics_text(text);
    (void)vantoli::parse_ics_date(text);
    return 0;
}
