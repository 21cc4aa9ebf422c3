/*
 * Rebuilds the text of a binary Word document by following its piece table. word_table_stream_name
 * tells the caller which table stream to supply; word_text then finds the Clx in it through two
 * header fields, lets piece_table cut out the PlcPcd, and reads each piece from WordDocument. All
 * characters go through one WordCharacters, which maps control codes and drops field codes.
 */
#include "extract/word_binary.h"

#include <algorithm>

#include "base/text.h"
#include "extract/legacy_chars.h"
#include "extract/little_endian.h"

namespace vantoli {

namespace {

// 422 + 4: with this size, both four-byte header fields read below lie inside the stream.
constexpr size_t FIB_MIN_SIZE = 426;
constexpr size_t FC_CLX_OFFSET = 418;
constexpr size_t LCB_CLX_OFFSET = 422;
constexpr int64_t MAX_PIECE_CHARS = 200'000;
constexpr size_t TEXT_LIMIT = 65'536;
constexpr uint32_t COMPRESSED_PIECE = 0x40000000;

// The PlcPcd inside the Clx, or nothing when the Clx does not hold one.
std::optional<std::string_view> piece_table(std::string_view clx) {
    size_t pos = 0;
    while (pos < clx.size() && byte_at(clx, pos) == 1) {  // Prc: formatting, skipped
        if (!fits(pos, 3, clx.size())) return std::nullopt;
        // One type byte, a two-byte length and the data: a length of 5 moves pos by 8.
        pos += 3 + load_u16le(clx, pos + 1);
        if (pos >= clx.size()) return std::nullopt;
    }
    if (pos >= clx.size() || byte_at(clx, pos) != 2 || !fits(pos, 5, clx.size())) return std::nullopt;
    uint32_t length = load_u32le(clx, pos + 1);
    // The minimum of 4 keeps the later size() - 4 from wrapping below zero.
    if (!fits(pos + 5, length, clx.size()) || length < 4) return std::nullopt;
    return clx.substr(pos + 5, length);
}

class WordCharacters {
public:
    explicit WordCharacters(std::string& out) : m_out(out) {}

    void add(char32_t c) {
        // Cell marks and breaks are tested before the field flag, so they are written even inside
        // a field code.
        if (c == 7) {
            m_out.push_back(' ');
        } else if (c == 11 || c == 12 || c == 13) {
            m_out.push_back('\n');
        } else if (c == 19) {
            m_in_field_code = true;
        } else if (c == 20 || c == 21) {
            m_in_field_code = false;
        } else if (m_in_field_code) {
        } else if (c == '\t') {
            m_out.push_back('\t');
        } else if (c < 32 || (c >= 127 && c <= 159)) {
        } else {
            append_utf8(m_out, c);
        }
    }

private:
    std::string& m_out;
    // Field codes (between 19 and 20) are instructions, not text; one flag,
    // not a nesting count, as nested fields are rare and the result still
    // reads.
    bool m_in_field_code = false;
};

void add_utf8_chars(WordCharacters& chars, std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
        CodePoint cp = decode_utf8_at(utf8, i);
        chars.add(cp.value);
        i += cp.length;
    }
}

}  // namespace

std::string_view word_table_stream_name(std::string_view word_document) {
    // The size test guards the read of byte 11; a shorter stream gets "0Table".
    if (word_document.size() >= 12 && (byte_at(word_document, 11) & 0x02) != 0) return "1Table";
    return "0Table";
}

std::optional<std::string> word_text(std::string_view word_document, std::optional<std::string_view> table_stream) {
    if (!table_stream || word_document.size() < FIB_MIN_SIZE) return std::nullopt;
    uint32_t fc_clx = load_u32le(word_document, FC_CLX_OFFSET);
    uint32_t lcb_clx = load_u32le(word_document, LCB_CLX_OFFSET);
    if (lcb_clx == 0 || !fits(fc_clx, lcb_clx, table_stream->size())) return std::nullopt;
    auto plc = piece_table(table_stream->substr(fc_clx, lcb_clx));
    if (!plc) return std::nullopt;

    // n pieces have n + 1 four-byte positions and n eight-byte descriptors, 12n + 4 bytes in all.
    // A length of 28 gives 2 pieces, with descriptors from offset 12.
    const size_t pieces = (plc->size() - 4) / 12;
    const size_t descriptors = 4 * (pieces + 1);
    std::string text;
    std::string decoded;
    // Lives across the loop, so a field code that spans pieces stays hidden.
    WordCharacters chars(text);
    for (size_t i = 0; i < pieces; ++i) {
        // Signed 64-bit arithmetic lets positions that run backwards give a negative count, which
        // the clamp turns into an empty piece.
        int64_t count = int64_t{load_u32le(*plc, 4 * (i + 1))} - int64_t{load_u32le(*plc, 4 * i)};
        count = std::clamp<int64_t>(count, 0, MAX_PIECE_CHARS);
        uint32_t fc = load_u32le(*plc, descriptors + 8 * i + 2);
        decoded.clear();
        if ((fc & COMPRESSED_PIECE) != 0) {
            // Compressed pieces use one byte per character and store twice their offset:
            // 0x40000800 means offset 0x400.
            uint64_t offset = (fc & ~COMPRESSED_PIECE) / 2;
            if (!fits(offset, count, word_document.size())) return std::nullopt;
            for (char b : word_document.substr(offset, count)) chars.add(legacy_8bit_char(static_cast<uint8_t>(b)));
        } else {
            if (!fits(fc, 2 * count, word_document.size())) return std::nullopt;
            append_utf16le(decoded, word_document.substr(fc, 2 * count), UnpairedSurrogate::Space);
            add_utf8_chars(chars, decoded);
        }
        // Checked after a whole piece, so the text may pass the limit by up to one piece, itself
        // bounded by MAX_PIECE_CHARS.
        if (text.size() > TEXT_LIMIT) break;
    }
    return text;
}

}  // namespace vantoli
