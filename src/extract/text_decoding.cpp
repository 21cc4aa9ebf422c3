/*
 * Turns raw document bytes into the normalised UTF-8 text that a DocumentText carries.
 * decode_text_bytes settles on one encoding from the bytes alone and passes UTF-16 to
 * append_utf16_units and the last resort to the Windows-1252 table. The finishing functions take a
 * reader's text, spell out ligatures, deal with white space and end in DocumentText::make, which
 * turns an empty text into nothing and repairs ill-formed UTF-8. No state is kept between calls.
 * finish_text expands ligatures before it counts characters, so its limit applies to the
 * spelled-out text.
 */
#include "extract/text_decoding.h"

#include <array>
#include <ostream>

#include "base/fd_io.h"
#include "base/text.h"

namespace vantoli {

std::optional<DocumentText> DocumentText::make(std::string text) {
    // A document of nothing but white space reaches this point as an empty string, and this test
    // makes it nothing instead of an empty DocumentText.
    if (text.empty()) return std::nullopt;
    if (!is_valid_utf8(text)) text = to_valid_utf8(text);
    return DocumentText(std::move(text));
}

void PrintTo(const DocumentText& text, std::ostream* out) { *out << '"' << text.str() << '"'; }

void PrintTo(const ExtractResult& result, std::ostream* out) {
    switch (result.kind()) {
        case ExtractResult::Kind::Text:
            *out << "Text(";
            // text() is not null here, because the constructor that sets Kind::Text is also the
            // one that fills m_text.
            PrintTo(*result.text(), out);
            *out << ')';
            return;
        case ExtractResult::Kind::NoText:
            *out << "NoText";
            return;
        case ExtractResult::Kind::Deferred:
            *out << "Deferred";
            return;
        case ExtractResult::Kind::Failed:
            *out << "Failed";
            return;
    }
}

std::optional<std::string> read_file_head(const std::filesystem::path& path, size_t limit) {
    const OpenedRegularFile file = open_regular_file(path, FinalLink::Follow);
    if (!file.fd) return std::nullopt;
    // Descriptor and size both come from the one open_regular_file call, so the path is not looked
    // up a second time here.
    return read_file_range(file.fd.get(), static_cast<uint64_t>(file.status.st_size), 0, limit);
}

namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five codes it leaves undefined.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Where UTF-8 validation stops: the length of the valid prefix, and whether
// the rest is only a character cut off by the end of the input.
struct Utf8Check {
    size_t valid_up_to;
    bool cut_at_end;
};

// Bytes a sequence starting with `lead` needs, or 0 for a byte that cannot
// start one.
size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // C0 and C1 are left out because they could only begin overlong forms of values below 0x80; F5
    // and above would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The allowed range of the byte after `lead` (the rules that exclude overlong
// forms, surrogates and values past U+10FFFF); later bytes are 80..BF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};
        case 0xED:
            return {0x80, 0x9F};
        case 0xF0:
            return {0x90, 0xBF};
        // F4 8F BF BF is U+10FFFF, the last code point, so a second byte of 90 would already be
        // too large.
        case 0xF4:
            return {0x80, 0x8F};
        default:
            return {0x80, 0xBF};
    }
}

// Walks whole sequences, so valid_up_to falls on a character boundary and the prefix can be kept
// as it stands.
Utf8Check check_utf8(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (b[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t need = utf8_sequence_length(b[i]);
        if (need == 0) return {i, false};
        const auto [lo, hi] = second_byte_range(b[i]);
        size_t k = 1;
        // Stops at the end of the sequence or of the input, whichever comes first; k < need
        // afterwards means that the input ran out while every byte so far was acceptable.
        for (; k < need && i + k < n; ++k) {
            const unsigned char c = b[i + k];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) return {i, false};
        }
        if (k < need) return {i, true};  // a valid beginning that the input's end cut off
        i += need;
    }
    return {n, false};
}

void append_utf16_units(std::string& out, std::string_view bytes, ByteOrder order, char32_t unpaired) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t k) -> char16_t {
        return order == ByteOrder::LittleEndian ? static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8))
                                                : static_cast<char16_t>((b[2 * k] << 8) | b[2 * k + 1]);
    };
    out.reserve(out.size() + units);
    for (size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // The k + 1 < units test keeps the look-ahead inside the input; a high surrogate in the
        // last unit is treated as unpaired.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra ++k skips the low half, which would otherwise be written
                // again as unpaired.
                append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
                ++k;
                continue;
            }
        }
        // Only the unpaired unit is replaced. The unit after it has not been consumed and is
        // decoded on its own in the next round.
        if (u >= 0xD800 && u <= 0xDFFF)
            append_utf8(out, unpaired);
        else
            append_utf8(out, u);
    }
}

}  // namespace

char32_t windows_1252_char(unsigned char byte) {
    // Outside 0x80..0x9F the code page agrees with Unicode, so the byte is its own code point.
    // 0x80 takes table entry 0, U+20AC, while 0x81 finds a 0 and becomes a space.
    if (byte < 0x80 || byte >= 0xA0) return byte;
    const char16_t mapped = WINDOWS_1252_HIGH[byte - 0x80];
    return mapped == 0 ? U' ' : mapped;
}

std::string decode_windows_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            append_utf8(out, windows_1252_char(c));
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, ByteOrder order, char32_t unpaired) {
    std::string out;
    append_utf16_units(out, bytes, order, unpaired);
    return out;
}

std::string decode_text_bytes(std::string_view bytes) {
    // Byte-order marks are tested first and settle the matter: after a UTF-8 mark, bad bytes are
    // repaired and Windows-1252 is not tried. The mark itself is dropped.
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), ByteOrder::LittleEndian);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), ByteOrder::BigEndian);
    if (bytes.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(bytes.substr(3));

    // ASCII characters in UTF-16 have one zero byte each, at odd offsets for little-endian and at
    // even ones for big-endian. Inputs under 8 bytes offer too few pairs and skip the guess.
    if (bytes.size() >= 8) {
        const size_t n = std::min(bytes.size(), UTF16_GUESS_BYTES);
        const size_t pairs = n / 2;
        size_t odd = 0, even = 0;
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] != '\0') continue;
            (i % 2 == 1 ? odd : even) += 1;
        }
        // Integer form of "at least 70% of the pairs have a zero here and under 10% have one
        // there". With 400 bytes, or 200 pairs, that means at least 140 odd zeros and at most 19
        // even ones.
        if (10 * odd >= 7 * pairs && 10 * even < pairs) return decode_utf16(bytes, ByteOrder::LittleEndian);
        if (10 * odd < pairs && 10 * even >= 7 * pairs) return decode_utf16(bytes, ByteOrder::BigEndian);
    }

    // Must come after the UTF-16 guess: zero bytes are valid UTF-8, so ASCII text in UTF-16
    // without a mark would be accepted here with its zeros.
    const Utf8Check check = check_utf8(bytes);
    if (check.valid_up_to == bytes.size()) return std::string(bytes);
    // A head read up to a byte limit may split its last character. "caf" followed by a lone C3
    // gives "caf" and does not turn the whole text into Windows-1252.
    if (check.cut_at_end) return std::string(bytes.substr(0, check.valid_up_to));
    return decode_windows_1252(bytes);
}

bool has_enough_text(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Setting bit 0x20 folds capitals onto small letters, so one range test serves both:
            // 'A' (0x41) becomes 0x61, while '@' becomes 0x60 and stays outside.
            if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ++count;
            ++i;
        } else {
            const CodePoint cp = decode_utf8_at(text, i);
            if (cp.valid && is_alphanumeric(cp.value)) ++count;
            i += cp.length;
        }
        // Leaves as soon as the threshold is met, so a long text is not scanned to its end.
        if (count >= ENOUGH_TEXT_LETTERS_OR_DIGITS) return true;
    }
    return false;
}

std::string expand_ligatures(std::string_view text) {
    // U+FB00..U+FB06 are EF AC 80..86 in UTF-8.
    if (text.find("\xEF\xAC") == std::string_view::npos) return std::string(text);
    static constexpr std::string_view SPELLED[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xAC' &&
            static_cast<unsigned char>(text[i + 2]) >= 0x80 && static_cast<unsigned char>(text[i + 2]) <= 0x86) {
            // The third byte selects the spelling: EF AC 83 gives index 3, "ffi". The range test
            // above keeps the index within the seven entries.
            out.append(SPELLED[static_cast<unsigned char>(text[i + 2]) - 0x80]);
            i += 3;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

namespace {

// The characters that end a line: line feed, vertical tab, form feed (a
// page's end), carriage return, next line, line and paragraph separators.
bool is_line_break(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

std::optional<DocumentText> finish_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string expanded = expand_ligatures(*text);
    std::string out;
    // A code point takes at most four bytes in UTF-8, so the character limit times four is enough
    // for the longest result.
    out.reserve(std::min(expanded.size(), DOCUMENT_TEXT_CHAR_LIMIT * 4));
    size_t chars = 0;
    bool pending_space = false;
    bool pending_break = false;  // the white space held a line break
    for (size_t i = 0; i < expanded.size() && chars < DOCUMENT_TEXT_CHAR_LIMIT;) {
        const auto c = static_cast<unsigned char>(expanded[i]);
        char32_t value;
        size_t length;
        bool valid = true;
        if (c < 0x80) {
            value = c;
            length = 1;
        } else {
            const CodePoint cp = decode_utf8_at(expanded, i);
            value = cp.value;
            length = cp.length;
            valid = cp.valid;
        }
        if (valid && is_whitespace(value)) {
            // White space is only noted here and written when a visible character follows, so
            // trailing runs vanish; runs before the first character are not even noted. "Acme \r\n
            // Ltd" becomes "Acme", one line feed, "Ltd".
            if (!out.empty()) {
                pending_space = true;
                pending_break = pending_break || is_line_break(value);
            }
        } else {
            if (pending_space) {
                // A cut right after a space would leave the text ending in one.
                if (chars + 1 == DOCUMENT_TEXT_CHAR_LIMIT) break;
                out.push_back(pending_break ? '\n' : ' ');
                ++chars;
                pending_space = false;
                pending_break = false;
            }
            if (valid)
                out.append(expanded, i, length);
            else
                append_utf8(out, REPLACEMENT_CHARACTER);
            // Counts code points, not bytes; a replaced bad sequence counts as one.
            ++chars;
        }
        i += length;
    }
    return DocumentText::make(std::move(out));
}

std::optional<DocumentText> finish_ocr_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // Trimming alone may leave nothing, in which case make returns nothing.
    return DocumentText::make(expand_ligatures(trim_whitespace(*text)));
}

}  // namespace vantoli
