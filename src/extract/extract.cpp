/*
 * Picks a reader from a file's extension and returns that reader's text as an ExtractResult.
 * Control runs from extract_text through reader_for and its table to one small wrapper per text or
 * container family, and the wrappers pass their decoded text through finished. PDF and image files
 * skip that step, because pdf_text and image_text build the result themselves and also receive the
 * size, the recognition budget and the fault choice. Nothing is kept between calls apart from what
 * the caller's budget records.
 */
#include "extract/extract.h"

#include <array>
#include <optional>
#include <string>

#include "extract/iwork.h"
#include "extract/ocr.h"
#include "extract/pdf.h"

// The other readers land from their own branches; until then their rows give
// no text.
#include "extract/markup.h"
#include "extract/office_zip.h"
#include "extract/ole.h"

namespace vantoli {
namespace {

// A new enumerator needs both a row in DISPATCH and a case in extract_text; without the case its
// files fall through to the final no-text return.
enum class Reader : std::uint8_t { PlainText, Markup, Email, Rtf, Pdf, CompoundFile, ZipBased, IWork, Image };

struct Row {
    std::string_view ext;
    Reader reader;
};

// The extension alone decides, never the content: a ZIP archive named "notes.txt" is decoded as
// plain text. The array takes its length from the rows, so adding one needs no count changed.
constexpr auto DISPATCH = std::to_array<Row>({
    {"md", Reader::PlainText},     {"markdown", Reader::PlainText},
    {"txt", Reader::PlainText},    {"text", Reader::PlainText},
    {"csv", Reader::PlainText},    {"tsv", Reader::PlainText},
    {"log", Reader::PlainText},    {"yml", Reader::PlainText},
    {"yaml", Reader::PlainText},   {"ini", Reader::PlainText},
    {"cfg", Reader::PlainText},    {"conf", Reader::PlainText},
    {"json", Reader::PlainText},   {"srt", Reader::PlainText},
    {"vtt", Reader::PlainText},    {"tex", Reader::PlainText},
    {"rst", Reader::PlainText},    {"org", Reader::PlainText},
    {"vcf", Reader::PlainText},    {"ics", Reader::PlainText},
    {"sql", Reader::PlainText},    {"htm", Reader::Markup},
    {"html", Reader::Markup},      {"xhtml", Reader::Markup},
    {"xml", Reader::Markup},       {"eml", Reader::Email},
    {"emlx", Reader::Email},       {"rtf", Reader::Rtf},
    {"pdf", Reader::Pdf},          {"doc", Reader::CompoundFile},
    {"dot", Reader::CompoundFile}, {"xls", Reader::CompoundFile},
    {"xlt", Reader::CompoundFile}, {"ppt", Reader::CompoundFile},
    {"pps", Reader::CompoundFile}, {"msg", Reader::CompoundFile},
    {"docx", Reader::ZipBased},    {"docm", Reader::ZipBased},
    {"dotx", Reader::ZipBased},    {"pptx", Reader::ZipBased},
    {"pptm", Reader::ZipBased},    {"ppsx", Reader::ZipBased},
    {"xlsx", Reader::ZipBased},    {"xlsm", Reader::ZipBased},
    {"epub", Reader::ZipBased},    {"odt", Reader::ZipBased},
    {"odp", Reader::ZipBased},     {"ods", Reader::ZipBased},
    {"key", Reader::IWork},        {"pages", Reader::IWork},
    {"numbers", Reader::IWork},    {"png", Reader::Image},
    {"jpg", Reader::Image},        {"jpe", Reader::Image},
    {"jpeg", Reader::Image},       {"jfif", Reader::Image},
    {"tif", Reader::Image},        {"tiff", Reader::Image},
    {"bmp", Reader::Image},        {"gif", Reader::Image},
    {"heic", Reader::Image},       {"heif", Reader::Image},
    {"avif", Reader::Image},       {"webp", Reader::Image},
});

// Linear search by exact comparison, so the first of two rows with the same extension would win.
// "jpe" gives Image, while an unlisted "zip" gives nothing and extract_text then never opens the
// file.
std::optional<Reader> reader_for(std::string_view ext) {
    for (const Row& row : DISPATCH)
        if (row.ext == ext) return row.reader;
    return std::nullopt;
}

ExtractResult finished(const std::optional<std::string>& text) { return ExtractResult::from(finish_text(text)); }

// Only the head of the file is read, so a huge log still yields the text of its beginning and
// needs no size check in extract_text.
ExtractResult plain_text(const std::filesystem::path& path) {
    auto head = read_file_head(path, PLAIN_TEXT_HEAD_LIMIT);
    if (!head) return ExtractResult::no_text();
    return finished(decode_text_bytes(*head));
}

// Bytes are decoded to text before the markup is parsed, unlike email and RTF, whose readers get
// the raw head.
ExtractResult markup_file_text(const std::filesystem::path& path) {
    auto head = read_file_head(path, MARKUP_HEAD_LIMIT);
    if (!head) return ExtractResult::no_text();
    return finished(markup_text(decode_text_bytes(*head)));
}

// The result of the read is handed on untested, so email_text itself deals with a head that could
// not be read; rtf_file_text relies on rtf_text in the same way.
ExtractResult email_file_text(const std::filesystem::path& path) {
    return finished(email_text(read_file_head(path, EMAIL_AND_RTF_HEAD_LIMIT)));
}

ExtractResult rtf_file_text(const std::filesystem::path& path) {
    return finished(rtf_text(read_file_head(path, EMAIL_AND_RTF_HEAD_LIMIT)));
}

// The extension travels along because this one reader serves several formats, such as "doc", "xls"
// and "msg".
ExtractResult compound_file_text(const std::filesystem::path& path, std::string_view ext) {
    return finished(ole_text(path, ext));
}

ExtractResult zip_based_text(const std::filesystem::path& path, std::string_view ext) {
    return finished(office_zip_text(path, ext));
}

// A package read from its preview PDF whose worker did not finish is Failed
// when `on_fault` asks for that, as a PDF on disk is.
ExtractResult iwork_file_text(const std::filesystem::path& path, OnReaderFault on_fault) {
    // Stays false when iwork_text never calls the lambda, so a package read without its preview
    // PDF cannot become Failed here.
    bool unfinished = false;
    std::optional<std::string> text = iwork_text(path, [&](std::string_view pdf) {
        PdfBytesReading read = read_pdf_bytes(pdf);
        unfinished = !read.finished;
        return std::move(read.text);
    });
    // Tested only after iwork_text has returned, since the lambda sets the flag during that call.
    // Failed discards any text already obtained; with FallBack that text is still used.
    if (unfinished && on_fault == OnReaderFault::Failed) return ExtractResult::failed();
    return finished(text);
}

}  // namespace

ExtractResult extract_text(const std::filesystem::path& path, std::string_view ext, std::uint64_t size,
                           RecognitionBudget& budget, OnReaderFault on_fault) {
    const auto reader = reader_for(ext);
    if (!reader) return ExtractResult::no_text();
    switch (*reader) {
        case Reader::PlainText:
            return plain_text(path);
        case Reader::Markup:
            return markup_file_text(path);
        case Reader::Email:
            return email_file_text(path);
        case Reader::Rtf:
            return rtf_file_text(path);
        case Reader::Pdf:
            return pdf_text(path, size, budget, on_fault);
        case Reader::Image:
            return image_text(path, size, budget, on_fault);
        case Reader::CompoundFile:
            // The limit is inclusive and relies on the caller's `size`; a larger container is
            // refused before it is opened. The same test guards the ZIP-based and iWork cases.
            return size <= CONTAINER_SIZE_LIMIT ? compound_file_text(path, ext) : ExtractResult::no_text();
        case Reader::ZipBased:
            return size <= CONTAINER_SIZE_LIMIT ? zip_based_text(path, ext) : ExtractResult::no_text();
        case Reader::IWork:
            return size <= CONTAINER_SIZE_LIMIT ? iwork_file_text(path, on_fault) : ExtractResult::no_text();
    }
    return ExtractResult::no_text();
}

}  // namespace vantoli
