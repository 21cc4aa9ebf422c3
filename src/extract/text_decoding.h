// The document reader's shared pieces: the result types, the size limits and
// the text operations every reader uses (reading a file's head, guessing its
// encoding, the acceptance test for a text layer, and normalising a reader's
// output into a DocumentText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

// Limits in bytes unless said otherwise.
inline constexpr size_t PLAIN_TEXT_HEAD_LIMIT = 65'536;
inline constexpr size_t MARKUP_HEAD_LIMIT = 262'144;         // htm, html, xhtml, xml
inline constexpr size_t EMAIL_AND_RTF_HEAD_LIMIT = 524'288;  // eml, emlx, rtf
// Compound-file, zip-based and iWork documents above this size are not opened.
inline constexpr std::uint64_t CONTAINER_SIZE_LIMIT = 41'943'040;
// A larger PDF skips its text layer and goes straight to recognition.
inline constexpr std::uint64_t PDF_TEXT_SIZE_LIMIT = 15'728'640;
// A larger image is not recognised.
inline constexpr std::uint64_t OCR_IMAGE_SIZE_LIMIT = 62'914'560;
// Characters (code points), not bytes.
inline constexpr size_t DOCUMENT_TEXT_CHAR_LIMIT = 6'000;
inline constexpr size_t UTF16_GUESS_BYTES = 400;
// Letters or digits a text layer needs before it counts as real text.
inline constexpr size_t ENOUGH_TEXT_LETTERS_OR_DIGITS = 30;

// The non-empty, valid UTF-8 text of a document. Only finish_text and
// finish_ocr_text (or `make`, for text already finished elsewhere) build one.
class DocumentText {
public:
    // Nothing for an empty text; ill-formed UTF-8 becomes U+FFFD.
    static std::optional<DocumentText> make(std::string text);

    const std::string& str() const& { return m_text; }
    std::string str() && { return std::move(m_text); }
    std::string_view view() const { return m_text; }

    friend bool operator==(const DocumentText&, const DocumentText&) = default;

private:
    explicit DocumentText(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

// What extract_text gives for one file.
class ExtractResult {
public:
    enum class Kind : std::uint8_t {
        Text,
        NoText,    // unsupported, too large, unreadable, malformed or empty
        Deferred,  // needs recognition and the recognition budget is spent: try again in a later pass
        Failed,    // its reader's worker crashed, ran out of time or could not start: try again later
    };

    ExtractResult(DocumentText text) : m_kind(Kind::Text), m_text(std::move(text)) {}
    static ExtractResult no_text() { return ExtractResult(Kind::NoText); }
    static ExtractResult deferred() { return ExtractResult(Kind::Deferred); }
    static ExtractResult failed() { return ExtractResult(Kind::Failed); }
    // Text when there is one, NoText otherwise.
    static ExtractResult from(std::optional<DocumentText> text) {
        return text ? ExtractResult(std::move(*text)) : no_text();
    }

    Kind kind() const { return m_kind; }
    bool is_text() const { return m_kind == Kind::Text; }
    bool is_no_text() const { return m_kind == Kind::NoText; }
    bool is_deferred() const { return m_kind == Kind::Deferred; }
    bool is_failed() const { return m_kind == Kind::Failed; }
    // The text of a Text result; null for the others.
    const DocumentText* text() const { return m_text ? &*m_text : nullptr; }

    friend bool operator==(const ExtractResult&, const ExtractResult&) = default;

private:
    explicit ExtractResult(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    std::optional<DocumentText> m_text;
};

// What a reader makes of a worker that did not finish the document: Failed,
// so that the caller reads the document again later, or, on its last try,
// whatever can be had without that worker (a PDF's recognition or its short
// text layer, else no text).
enum class OnReaderFault : std::uint8_t { Failed, FallBack };

// Readable test failures: Text("…"), NoText, Deferred, Failed.
void PrintTo(const ExtractResult& result, std::ostream* out);
void PrintTo(const DocumentText& text, std::ostream* out);

// Up to `limit` bytes from the start of a regular file; nothing when it cannot
// be opened or read (no partial text from a failed read is ever returned).
std::optional<std::string> read_file_head(const std::filesystem::path& path, size_t limit);

// Bytes to text by byte-order mark, a UTF-16 guess over the first 400 bytes,
// UTF-8, and finally Windows-1252. Never fails; the result is valid UTF-8
// (it may hold U+0000). No declared character set is ever consulted.
std::string decode_text_bytes(std::string_view bytes);

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
// UTF-16 of `bytes` taken in pairs (a last odd byte is ignored); an unpaired
// surrogate becomes `unpaired` (U+FFFD by default).
std::string decode_utf16(std::string_view bytes, ByteOrder order, char32_t unpaired = U'\uFFFD');
// Windows-1252 of one byte, with the five codes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as a space.
char32_t windows_1252_char(unsigned char byte);
// Every byte through windows_1252_char.
std::string decode_windows_1252(std::string_view bytes);

// At least 30 letters or digits (any script; punctuation and symbols do not count).
bool has_enough_text(std::string_view text);

// U+FB00..U+FB06 spelled out: ff, fi, fl, ffi, ffl, st, st.
std::string expand_ligatures(std::string_view text);

// A reader's output as stored text: ligatures expanded, every white-space run
// one line feed when it ends a line and one space otherwise, no white space at
// either end, at most 6,000 characters. The lines stay because where a line
// ends tells where a letterhead's name ends. Nothing stays nothing, and an
// empty result is nothing.
std::optional<DocumentText> finish_text(std::optional<std::string_view> text);

// Recognised text: trimmed and ligatures expanded, but its line breaks and
// inner spacing kept and its length uncut. Nothing for nothing or empty.
std::optional<DocumentText> finish_ocr_text(std::optional<std::string_view> text);

}  // namespace vantoli
