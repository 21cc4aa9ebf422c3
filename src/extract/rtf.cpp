/*
 * Turns RTF source into plain UTF-8 text in a single pass. The reader dispatches on the character
 * at its position, and each handler moves that position past what it consumed. Groups save and
 * restore whether text is being skipped and how many fallback characters follow a Unicode escape.
 * Escaped bytes of a code page other than Windows-1252 are held back and decoded together, so they
 * must be flushed before anything else is written or the code page changes.
 */
#include "extract/rtf.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "extract/markup.h"
#include "extract/text_decoding.h"

namespace vantoli {

namespace {

// Groups that open with one of these words hold data rather than document text. The words are
// compared whole and with regard to case.
constexpr std::array<std::string_view, 24> SKIPPED_DESTINATIONS{
    "fonttbl",
    "colortbl",
    "stylesheet",
    "info",
    "pict",
    "object",
    "themedata",
    "colorschememapping",
    "latentstyles",
    "datastore",
    "xmlnstbl",
    "listtable",
    "listoverridetable",
    "rsidtbl",
    "generator",
    "mmathPr",
    "fldinst",
    "filetbl",
    "revtbl",
    "pgdsctbl",
    "bkmkstart",
    "bkmkend",
    "xmlopen",
    "wgrffmtfilter",
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes in one UTF-8 character starting with `lead` (the source is valid
// UTF-8, having come through decode_text_bytes; a stray byte counts as one).
size_t char_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

bool is_scalar_value(int64_t value) { return value >= 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF); }

// The document's code page for "\'hh" escapes. Windows-1252 by default and
// for \ansicpg1252; any other code page that iconv knows is decoded through
// it, so a Cyrillic or Japanese document does not come out as Latin letters.
class CodePage {
public:
    CodePage() = default;
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    ~CodePage() { close(); }

    // Without a usable converter, whether the number is out of range or iconv does not know the
    // page, decoding stays with Windows-1252.
    void select(int64_t number) {
        close();
        if (number <= 0 || number == 1252 || number > std::numeric_limits<int32_t>::max()) return;
        std::string name = number == 10000 ? std::string("MACINTOSH") : "CP" + std::to_string(number);
        iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) m_cd = cd;
    }
    bool is_windows_1252() const { return !m_cd; }

    // Decodes `bytes` onto `out`; a byte the code page rejects falls back to
    // Windows-1252 so that nothing read is lost.
    void decode(std::string_view bytes, std::string& out) {
        // Returns the converter to its initial state, so that nothing left from an earlier run
        // affects this one.
        iconv(*m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string buffer(bytes.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(bytes.data());
        size_t in_left = bytes.size();
        while (in_left > 0) {
            char* target = buffer.data();
            size_t target_left = buffer.size();
            size_t result = iconv(*m_cd, &in, &in_left, &target, &target_left);
            int error = errno;
            out.append(buffer.data(), buffer.size() - target_left);
            // On E2BIG the output buffer was full; its content has been written out and iconv has
            // moved `in` on, so the loop resumes where it stopped.
            if (result != static_cast<size_t>(-1) || error == E2BIG) continue;
            // EILSEQ or EINVAL: one byte the code page cannot place.
            if (in_left == 0) break;
            // A letter still held in the converter comes before the rejected byte and has to be
            // written first.
            flush_held(buffer, out);
            append_utf8(out, windows_1252_char(static_cast<unsigned char>(*in)));
            ++in;
            --in_left;
        }
        flush_held(buffer, out);
    }

private:
    // Some code pages (Vietnamese, Hebrew) hold a letter back in case a
    // combining mark follows; this writes it out.
    void flush_held(std::string& buffer, std::string& out) {
        char* target = buffer.data();
        size_t target_left = buffer.size();
        iconv(*m_cd, nullptr, nullptr, &target, &target_left);
        out.append(buffer.data(), buffer.size() - target_left);
    }

    void close() {
        if (m_cd) iconv_close(*m_cd);
        m_cd.reset();
    }
    std::optional<iconv_t> m_cd;
};

class RtfReader {
public:
    explicit RtfReader(std::string_view source) : m_src(source) {}

    std::string run() {
        while (m_pos < m_src.size()) {
            char c = m_src[m_pos];
            if (c == '\r' || c == '\n') {
                ++m_pos;
            } else if (c == '\\') {
                // A lone backslash at the very end has nothing to escape.
                if (m_pos + 1 >= m_src.size()) break;
                if (is_ascii_letter(m_src[m_pos + 1])) {
                    control_word();
                } else {
                    control_symbol();
                }
            } else if (c == '{') {
                open_group();
            } else if (c == '}') {
                close_group();
            } else {
                plain_character();
            }
        }
        // Source that ends right after an escaped byte still has that byte waiting.
        flush_bytes();
        return std::move(m_out);
    }

private:
    void emit(char32_t c) {
        flush_bytes();
        append_utf8(m_out, c);
    }

    // Bytes are held only while a converter is open, which is what decode relies on when it uses
    // the converter unchecked.
    void flush_bytes() {
        if (m_bytes.empty()) return;
        m_code_page.decode(m_bytes, m_out);
        m_bytes.clear();
    }

    void control_symbol() {
        size_t symbol_at = m_pos + 1;
        char symbol = m_src[symbol_at];
        if (symbol == '\'') {
            hex_escape();
            return;
        }
        // Steps over the whole UTF-8 character after the backslash, so the next read does not
        // start in its middle. Symbols not listed below produce nothing.
        m_pos = symbol_at + char_length(static_cast<unsigned char>(symbol));
        if (m_skipping) return;
        if (symbol == '\\' || symbol == '{' || symbol == '}') {
            emit(static_cast<char32_t>(symbol));
        } else if (symbol == '~') {
            emit(U' ');
        } else if (symbol == '\n' || symbol == '\r') {
            // A backslash ending a line is a paragraph mark (macOS writes its
            // line breaks this way).
            emit(U'\n');
        }
    }

    void hex_escape() {
        size_t start = m_pos + 2;
        size_t end = start;
        // Counts characters, not bytes, so a damaged escape cannot split a multi-byte character.
        for (int i = 0; i < 2 && end < m_src.size(); ++i) end += char_length(static_cast<unsigned char>(m_src[end]));
        end = std::min(end, m_src.size());
        m_pos = end;
        // The escape stands in for a Unicode character already written; it counts as one fallback
        // character, however many digits it has.
        if (m_pending > 0) {
            --m_pending;
            return;
        }
        m_pending = 0;
        if (m_skipping) return;
        std::string_view digits = m_src.substr(start, end - start);
        if (digits.empty()) return;
        int value = 0;
        for (char d : digits) {
            int v = hex_value(d);
            // An escape with anything but hex digits is dropped, and the position is already past
            // it. A good one such as e9 gives 14 * 16 + 9 = 233.
            if (v < 0) return;
            value = value * 16 + v;
        }
        auto byte = static_cast<unsigned char>(value);
        if (m_code_page.is_windows_1252()) {
            emit(windows_1252_char(byte));
        } else if (byte >= 0x80 || !m_bytes.empty()) {
            // Kept together: a double-byte character is two escapes.
            m_bytes.push_back(static_cast<char>(byte));
        } else {
            emit(byte);
        }
    }

    // Reads a word of letters, an optional signed number and one optional space. That space ends
    // the word and is not text; a second one would be. A word without a number gets parameter 0.
    void control_word() {
        size_t start = m_pos + 1;
        size_t end = start;
        while (end < m_src.size() && is_ascii_letter(m_src[end])) ++end;
        std::string_view word = m_src.substr(start, end - start);

        size_t digits_start = end;
        if (end < m_src.size() && m_src[end] == '-') ++end;
        size_t number_start = end;
        while (end < m_src.size() && is_ascii_digit(m_src[end])) ++end;
        int64_t parameter = 0;
        if (end > number_start) parameter = parse_parameter(m_src.substr(digits_start, end - digits_start));
        if (end < m_src.size() && m_src[end] == ' ') ++end;
        m_pos = end;
        act_on(word, parameter);
    }

    static int64_t parse_parameter(std::string_view text) {
        bool negative = text.starts_with('-');
        if (negative) text.remove_prefix(1);
        // Accumulated as a negative number so that the most negative value fits.
        int64_t value = 0;
        for (char d : text) {
            int digit = d - '0';
            // Checked before multiplying, as signed overflow is undefined. A number that does not
            // fit counts as 0.
            if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return 0;
            value = value * 10 - digit;
        }
        if (negative) return value;
        // This value has no positive counterpart in 64 bits, so it cannot be negated.
        if (value == std::numeric_limits<int64_t>::min()) return 0;
        return -value;
    }

    void act_on(std::string_view word, int64_t parameter) {
        if (word == "u") {
            unicode_escape(parameter);
        } else if (word == "uc") {
            m_uc = parameter > 0 ? parameter : 0;
        } else if (word == "par" || word == "row" || word == "line" || word == "sect" || word == "page") {
            if (!m_skipping) emit(U'\n');
        } else if (word == "tab" || word == "cell") {
            if (!m_skipping) emit(U' ');
        } else if (word == "ansicpg") {
            // Bytes held so far belong to the previous code page and must be decoded with it.
            flush_bytes();
            m_code_page.select(parameter);
        } else if (word == "mac") {
            flush_bytes();
            m_code_page.select(10000);
        }
    }

    void unicode_escape(int64_t parameter) {
        if (m_skipping) {
            m_pending = m_uc;
            return;
        }
        // RTF writes these values as signed 16-bit numbers, so those above 32767 appear negative:
        // -10179 becomes 55357, or 0xD83D.
        int64_t value = parameter < 0 ? parameter + 65536 : parameter;
        // Characters beyond U+FFFF come as a pair of escapes, one per UTF-16
        // surrogate; each half alone is not a character.
        bool high = value >= 0xD800 && value <= 0xDBFF;
        bool low = value >= 0xDC00 && value <= 0xDFFF;
        if (high) {
            // Flushed first, so that the size noted here changes only if something is written
            // between the two halves.
            flush_bytes();
            m_high_surrogate = static_cast<char32_t>(value);
            m_out_size_at_high = m_out.size();
        } else if (low && m_high_surrogate && m_bytes.empty() && m_out.size() == m_out_size_at_high) {
            // Joined only when nothing came between the halves. 0xD83D and 0xDE00 give 0x10000 +
            // 0xF400 + 0x200 = U+1F600.
            emit(0x10000 + ((*m_high_surrogate - 0xD800) << 10) + (static_cast<char32_t>(value) - 0xDC00));
        } else if (is_scalar_value(value)) {
            emit(static_cast<char32_t>(value));
        }
        // A high half waits for the very next Unicode escape only; if that does not complete it,
        // it is dropped.
        if (!high) m_high_surrogate.reset();
        m_pending = m_uc;
    }

    void open_group() {
        // A character never spans a group boundary.
        flush_bytes();
        // The code page is not saved here, so a change made inside a group stays in force after
        // it.
        m_stack.emplace_back(m_skipping, m_uc);
        ++m_pos;
        if (m_pos + 1 < m_src.size() && m_src[m_pos] == '\\') {
            // "\*" marks a destination that a reader may ignore if it does not know it; all of
            // them are ignored here. The position stays on the backslash, and run() handles the
            // word itself next.
            if (m_src[m_pos + 1] == '*') {
                m_skipping = true;
            } else {
                size_t end = m_pos + 1;
                while (end < m_src.size() && is_ascii_letter(m_src[end])) ++end;
                std::string_view word = m_src.substr(m_pos + 1, end - m_pos - 1);
                // Skipping is only ever switched on here, so a group nested in a skipped one stays
                // skipped until the outer one closes.
                if (std::find(SKIPPED_DESTINATIONS.begin(), SKIPPED_DESTINATIONS.end(), word) !=
                    SKIPPED_DESTINATIONS.end())
                    m_skipping = true;
            }
        }
    }

    void close_group() {
        flush_bytes();
        if (m_stack.empty()) {
            // A closing brace without an opening one puts the defaults back instead of touching
            // the empty stack.
            m_skipping = false;
            m_uc = 1;
        } else {
            std::tie(m_skipping, m_uc) = m_stack.back();
            m_stack.pop_back();
        }
        // Fallback characters do not reach past the end of the group.
        m_pending = 0;
        ++m_pos;
    }

    void plain_character() {
        // Clipped for a character cut off at the end of the source.
        size_t length = std::min(char_length(static_cast<unsigned char>(m_src[m_pos])), m_src.size() - m_pos);
        std::string_view character = m_src.substr(m_pos, length);
        m_pos += length;
        // Counted before the skipping test, so fallback characters are used up in skipped groups
        // too.
        if (m_pending > 0) {
            --m_pending;
            return;
        }
        if (m_skipping) return;
        // In a double-byte code page the trail byte of a character may be
        // written as a plain ASCII letter right after its escaped lead byte.
        if (!m_bytes.empty() && length == 1) {
            m_bytes.push_back(character[0]);
            return;
        }
        flush_bytes();
        m_out.append(character);
    }

    std::string_view m_src;
    size_t m_pos = 0;
    std::string m_out;
    bool m_skipping = false;
    int64_t m_uc = 1;
    // Fallback characters still to be passed over after a Unicode escape.
    int64_t m_pending = 0;
    std::vector<std::pair<bool, int64_t>> m_stack;
    CodePage m_code_page;
    std::string m_bytes;  // escaped bytes of a non-Windows-1252 code page, decoded together
    std::optional<char32_t> m_high_surrogate;
    // Length of the output when the high surrogate was seen.
    size_t m_out_size_at_high = 0;
};

}  // namespace

std::string rtf_to_text(std::string_view source) { return RtfReader(source).run(); }

// Takes undecoded bytes, while rtf_to_text expects them already decoded to UTF-8.
std::optional<std::string> rtf_text(const std::optional<std::string>& head) {
    if (!head) return std::nullopt;
    return rtf_to_text(decode_text_bytes(*head));
}

}  // namespace vantoli
