/*
 * Turns 8-bit and UTF-16LE bytes into UTF-8 and tests UTF-8 text for a letter or digit. UTF-16
 * goes to decode_utf16 in one call, while 8-bit text goes byte by byte: ASCII is copied and the
 * rest passes through legacy_8bit_char. The append forms leave what the caller's string already
 * holds in place.
 */
#include "extract/legacy_chars.h"

#include <array>

#include "base/text.h"
#include "extract/text_decoding.h"

namespace vantoli {

void append_utf16le(std::string& out, std::string_view bytes, UnpairedSurrogate unpaired) {
    out += utf16le_text(bytes, unpaired);
}

std::string utf16le_text(std::string_view bytes, UnpairedSurrogate unpaired) {
    return decode_utf16(bytes, ByteOrder::LittleEndian,
                        unpaired == UnpairedSurrogate::Replace ? REPLACEMENT_CHARACTER : U' ');
}

char32_t legacy_8bit_char(uint8_t byte) { return windows_1252_char(byte); }

void append_8bit(std::string& out, std::string_view bytes) {
    for (char b : bytes) {
        auto byte = static_cast<uint8_t>(b);
        if (byte < 0x80)
            out.push_back(b);
        else
            append_utf8(out, legacy_8bit_char(byte));
    }
}

std::string legacy_8bit_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_8bit(out, bytes);
    return out;
}

bool has_letter_or_digit(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<uint8_t>(utf8[i]);
        if (byte < 0x80) {
            // Setting bit 0x20 folds upper case onto lower, so 'Z' (0x5A) becomes 0x7A and one
            // range covers both cases.
            if ((byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')) return true;
            ++i;
            continue;
        }
        CodePoint cp = decode_utf8_at(utf8, i);
        if (cp.valid && is_alphanumeric(cp.value)) return true;
        i += cp.length;
    }
    return false;
}

}  // namespace vantoli
