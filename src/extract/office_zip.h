// Text of zip-based documents: Office Open XML (Word, PowerPoint, Excel),
// OpenDocument and EPUB, and of iWork packages (Keynote, Pages, Numbers).
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// Where a selected member falls in reading order.
struct ZipEntryKey {
    uint8_t group = 0;
    uint32_t number = 0;
    std::string name;
    auto operator<=>(const ZipEntryKey&) const = default;
};

// The raw text of a zip-based document of extension `ext` (lower-cased, no
// dot): the selected XML or XHTML members, tags stripped. Nothing when the
// archive cannot be opened; an empty text when it holds nothing readable.
std::optional<std::string> office_zip_text(const std::filesystem::path& path, std::string_view ext);

// The reading-order key of a member for a document of extension `ext`, or
// nothing when that member is not read.
std::optional<ZipEntryKey> zip_entry_key(std::string_view name, std::string_view ext);

// The raw text of an iWork package: the readable runs of its object
// members, or, when those hold too little text, the text layer of the
// preview PDF the package carries. Nothing when neither gives text.
std::optional<std::string> iwork_text(const std::filesystem::path& path);

}  // namespace vantoli
