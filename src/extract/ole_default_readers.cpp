#include "extract/ole.h"

// Documents in disguise (RTF, markup or a zip saved under a legacy name) go
// to their own readers.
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
