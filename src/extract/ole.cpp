/*
 * Reads a file by what its first bytes show rather than by its extension. RTF, zip-based documents
 * and markup go to the readers the caller passes in, plain text is returned as decoded, and a
 * compound file is loaded whole and opened in memory. Only for a compound file does the extension
 * choose the format reader. Word, Excel and PowerPoint streams that yield no letter or digit are
 * scanned for readable runs instead. An empty optional means that the file or the needed stream
 * could not be read.
 */
#include "extract/ole.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/fd_io.h"
#include "base/text.h"
#include "extract/compound_file.h"
#include "extract/excel_binary.h"
#include "extract/legacy_chars.h"
#include "extract/outlook_msg.h"
#include "extract/powerpoint_binary.h"
#include "extract/text_decoding.h"
#include "extract/text_runs.h"
#include "extract/word_binary.h"

namespace vantoli {

namespace {

constexpr uint64_t DOCUMENT_STREAM_LIMIT = 33'554'432;
constexpr size_t SCAN_LIMIT = 8'388'608;
// Covers the longest signature tested, the five bytes that open an RTF file.
constexpr size_t SNIFF_BYTES = 8;
constexpr size_t RTF_HEAD_LIMIT = 524'288;
constexpr size_t TEXT_HEAD_LIMIT = 262'144;

bool starts_with_markup(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        CodePoint cp = decode_utf8_at(text, i);
        // The first character that is not white space decides; blank or empty text is not markup.
        if (!is_whitespace(cp.value)) return cp.value == U'<';
        i += cp.length;
    }
    return false;
}

std::optional<std::string> stream(const CompoundFile& file, std::string_view name) {
    return find_stream(file, name, DOCUMENT_STREAM_LIMIT);
}

// A format reader's text, or when it has no letter or digit (a damaged or
// unusual file), the readable runs of the same stream.
std::string text_or_scan(std::optional<std::string> text, std::string_view stream) {
    // An absent result and one made only of spaces or punctuation are treated alike.
    if (text && has_letter_or_digit(*text)) return std::move(*text);
    return scan_text_runs(stream.substr(0, std::min(stream.size(), SCAN_LIMIT)));
}

std::optional<std::string> word_document_text(const CompoundFile& file) {
    auto word_document = stream(file, "WordDocument");
    if (!word_document) return std::nullopt;
    // The main stream itself tells which table stream belongs to it. A missing table does not end
    // the reading: word_text is then called without one.
    auto table = stream(file, word_table_stream_name(*word_document));
    auto text = word_text(*word_document, table ? std::optional<std::string_view>(*table) : std::nullopt);
    return text_or_scan(std::move(text), *word_document);
}

std::optional<std::string> workbook_text(const CompoundFile& file) {
    const std::string_view names[] = {"Workbook", "Book"};
    // The workbook stream is accepted under either name.
    auto workbook = find_stream(file, names, DOCUMENT_STREAM_LIMIT);
    if (!workbook) return std::nullopt;
    return text_or_scan(excel_text(*workbook), *workbook);
}

std::optional<std::string> presentation_text(const CompoundFile& file) {
    auto document = stream(file, "PowerPoint Document");
    if (!document) return std::nullopt;
    return text_or_scan(powerpoint_text(*document), *document);
}

}  // namespace

std::optional<std::string> compound_document_text(std::string bytes, std::string_view ext) {
    auto file = open_compound_file(std::move(bytes));
    if (!file) return std::nullopt;
    if (ext == "msg") return message_text(*file);
    if (ext == "doc" || ext == "dot") return word_document_text(*file);
    if (ext == "xls" || ext == "xlt") return workbook_text(*file);
    // Every other extension is read as a presentation, so a new format needs its own test above
    // this line.
    return presentation_text(*file);
}

std::optional<std::string> ole_text(const std::filesystem::path& path, std::string_view ext,
                                    const DisguisedDocumentReaders& readers) {
    // Links are not followed and pipes, devices and folders are refused, so a
    // file name cannot make the reader block or read something other than
    // the file itself.
    std::optional<OpenedRegularFile> file(open_regular_file(path, FinalLink::Refuse));
    if (!file->fd) return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(file->status.st_size);
    // Each read starts again at offset 0, so the longer reads include the signature bytes.
    const auto read_prefix = [&](size_t limit) { return read_file_range(file->fd.get(), size, 0, limit); };
    auto head = read_prefix(SNIFF_BYTES);
    if (!head) return std::nullopt;

    if (head->starts_with("{\\rtf")) {
        auto source = read_prefix(RTF_HEAD_LIMIT);
        if (!source) return std::nullopt;
        // The RTF reader steps through UTF-8 characters, so the bytes are decoded before it sees
        // them.
        return readers.rtf_to_text(decode_text_bytes(*source));
    }
    if (head->starts_with("PK\x03\x04")) {
        // The zip reader works from the path, so this descriptor is given up first.
        file.reset();
        // The legacy extension becomes its zip-based counterpart: "doc" turns into "docx", "xls"
        // into "xlsx".
        return readers.office_zip_text(path, std::string(ext) + "x");
    }
    if (head->starts_with("\xD0\xCF\x11\xE0")) {
        // Tested before reading, because the whole file is about to be held in memory.
        if (size > CONTAINER_SIZE_LIMIT) return std::nullopt;
        auto bytes = read_prefix(static_cast<size_t>(size));
        if (!bytes) return std::nullopt;
        file.reset();
        return compound_document_text(std::move(*bytes), ext);
    }
    auto head_bytes = read_prefix(TEXT_HEAD_LIMIT);
    if (!head_bytes) return std::nullopt;
    std::string text = decode_text_bytes(*head_bytes);
    if (starts_with_markup(text)) return readers.markup_text(text);
    return text;
}

}  // namespace vantoli
