#include "extract/legacy_chars.h"

#include <iconv.h>

#include <array>

#include "base/text.h"
#include "extract/text_decoding.h"

namespace vantoli {

namespace {

// The code page's upper control range, converted once by the system's iconv
// so the mapping is the C library's own rather than a hand-copied table.
const std::array<char32_t, 32>& windows_1252_upper_controls() {
    static const std::array<char32_t, 32> table = [] {
        std::array<char32_t, 32> out;
        out.fill(U' ');
        iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1252");
        if (cd == reinterpret_cast<iconv_t>(-1)) return out;
        for (unsigned i = 0; i < out.size(); ++i) {
            char in = static_cast<char>(0x80 + i);
            unsigned char result[4] = {};
            char* in_ptr = &in;
            size_t in_left = 1;
            char* out_ptr = reinterpret_cast<char*>(result);
            size_t out_left = sizeof result;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Unassigned bytes fail the conversion and stay a space.
            if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1) && out_left == 0)
                out[i] = static_cast<char32_t>(result[0]) | (static_cast<char32_t>(result[1]) << 8) |
                         (static_cast<char32_t>(result[2]) << 16) | (static_cast<char32_t>(result[3]) << 24);
        }
        iconv_close(cd);
        return out;
    }();
    return table;
}

}  // namespace

void append_utf16le(std::string& out, std::string_view bytes, UnpairedSurrogate unpaired) {
    out += utf16le_text(bytes, unpaired);
}

std::string utf16le_text(std::string_view bytes, UnpairedSurrogate unpaired) {
    return decode_utf16(bytes, ByteOrder::LittleEndian,
                        unpaired == UnpairedSurrogate::Replace ? REPLACEMENT_CHARACTER : U' ');
}

char32_t legacy_8bit_char(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) return windows_1252_upper_controls()[byte - 0x80];
    return byte;
}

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
