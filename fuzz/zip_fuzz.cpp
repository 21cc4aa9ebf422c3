// Zip-based documents: the archive reader and the member selection. The
// first byte chooses the extension; the rest is written to a file, since
// archives are only ever opened from a path.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "extract/office_zip.h"

namespace {

std::filesystem::path scratch_dir;

const std::filesystem::path& scratch_file() {
    static const std::filesystem::path file = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "vantoli-zip-fuzz-XXXXXX").string();
        if (!mkdtemp(dir.data())) abort();
        scratch_dir = dir;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir, ignored);
        });
        return scratch_dir / "input.zip";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::array<std::string_view, 6> EXTENSIONS{"docx", "pptx", "xlsx", "epub", "odt", "docx"};
    if (size == 0) return 0;
    std::string_view ext = EXTENSIONS[data[0] % EXTENSIONS.size()];
    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    (void)vantoli::office_zip_text(scratch_file(), ext);
    return 0;
}
