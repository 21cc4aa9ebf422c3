// Any bytes as a compound file: opening and reading streams must end, stay
// inside the buffer and never read more than the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "extract/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantoli;
    auto file = open_compound_file(std::string(reinterpret_cast<const char*>(data), size));
    if (!file) return 0;
    const std::string_view names[] = {
        "WordDocument", "1Table", "0Table", "Workbook", "Book", "PowerPoint Document", "__substg1.0_0037001F"};
    for (std::string_view name : names) {
        auto stream = find_stream(*file, name, 131'072);
        if (stream && stream->size() > 131'072) std::abort();
    }
    // Every entry's chain, read both ways, the way a lookup by its name would.
    for (size_t i = 0; i < file->entries.size() && i < 64; ++i) {
        const DirEntry& entry = file->entries[i];
        if (read_chain(*file, entry.start_sector, 65'536).size() > 65'536) std::abort();
        if (read_mini_chain(*file, entry.start_sector, 65'536).size() > 65'536) std::abort();
        if (read_chain(*file, entry.start_sector, NO_READ_LIMIT).size() > size) std::abort();
    }
    return 0;
}
