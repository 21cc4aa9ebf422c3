// Text of files named as legacy Office documents (doc, dot, xls, xlt, ppt,
// pps) or Outlook messages (msg). Such files are often something else under
// that name, so the first bytes decide: RTF, a zip-based document, a compound
// file, or else plain text or markup.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// Readers of the other formats a file with one of these names may hold;
// they belong to the rest of the document reader.
struct DisguisedDocumentReaders {
    std::function<std::string(std::string_view rtf_source)> rtf_to_text;
    std::function<std::string(std::string_view markup)> markup_text;
    std::function<std::optional<std::string>(const std::filesystem::path&, std::string_view ext)> office_zip_text;
};

// The raw text (not yet finished) or nothing. `ext` is the lower-cased
// extension without its dot.
std::optional<std::string> ole_text(const std::filesystem::path& path, std::string_view ext);
std::optional<std::string> ole_text(const std::filesystem::path& path, std::string_view ext,
                                    const DisguisedDocumentReaders& readers);

// The compound-file part alone, on a whole file already in memory: the
// format the extension names is read from its streams.
std::optional<std::string> compound_document_text(std::string bytes, std::string_view ext);

}  // namespace vantoli
