#include "extract/ole.h"

// The readers of RTF, markup and zip-based documents are their own modules;
// this binding is built once all three are in the library.
#if __has_include("extract/rtf.h") && __has_include("extract/markup.h") && __has_include("extract/office_zip.h")
#include "extract/markup.h"
#include "extract/office_zip.h"
#include "extract/rtf.h"

namespace vantoli {

std::optional<std::string> ole_text(const std::filesystem::path& path, std::string_view ext) {
    static const DisguisedDocumentReaders readers{
        .rtf_to_text = [](std::string_view source) { return rtf_to_text(source); },
        .markup_text = [](std::string_view markup) { return markup_text(markup); },
        .office_zip_text = [](const std::filesystem::path& p, std::string_view e) { return office_zip_text(p, e); },
    };
    return ole_text(path, ext, readers);
}

}  // namespace vantoli
#endif
