#include "extract/excel_binary.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "extract/legacy_chars.h"
#include "extract/little_endian.h"

namespace vantoli {

namespace {

constexpr uint16_t SHEET_RECORD = 0x0085;
constexpr uint16_t SHARED_STRINGS_RECORD = 0x00FC;
constexpr uint16_t CONTINUE_RECORD = 0x003C;
constexpr uint16_t CELL_TEXT_RECORD = 0x0204;
constexpr size_t MAX_SHARED_STRINGS = 20'000;
constexpr size_t TEXT_LIMIT = 65'536;

struct Record {
    uint16_t type;
    std::string_view data;
};

// The record at `pos`, or nothing when its head or data runs past the end.
// Records are read one at a time as the walk needs them, so a stream of
// millions of tiny records costs no memory.
std::optional<Record> record_at(std::string_view stream, size_t pos) {
    if (!fits(pos, 4, stream.size())) return std::nullopt;
    uint16_t size = load_u16le(stream, pos + 2);
    if (!fits(pos + 4, size, stream.size())) return std::nullopt;
    return Record{load_u16le(stream, pos), stream.substr(pos + 4, size)};
}

size_t end_of(std::string_view stream, const Record& record) {
    return static_cast<size_t>(record.data.data() - stream.data()) + record.data.size();
}

// A sheet name or cell text: `count` characters from `start`, as many as the
// record holds.
void append_short_text(std::string& out, std::string_view data, size_t start, size_t count, bool wide) {
    std::string_view chars = data.substr(start);
    if (wide) {
        append_utf16le(out, chars.substr(0, std::min(chars.size(), 2 * count)));
    } else {
        append_8bit(out, chars.substr(0, std::min(chars.size(), count)));
    }
    out.push_back('\n');
}

// The shared-string table continues across CONTINUE records; a string's
// characters may cross into the next chunk, which then starts with a fresh
// flags byte giving the width of the rest.
class SharedStringReader {
public:
    // `sst` is the shared-strings record; the CONTINUE records right after
    // it are taken as they are needed.
    SharedStringReader(std::string_view stream, const Record& sst, std::string& out)
        : m_stream(stream), m_chunk(sst.data), m_next(end_of(stream, sst)), m_out(out) {}

    void read() {
        m_pos = 8;
        for (size_t n = 0; n < MAX_SHARED_STRINGS; ++n) {
            if (!skip_exhausted_chunks()) return;
            std::string_view chunk = m_chunk;
            if (!fits(m_pos, 3, chunk.size())) return;
            uint16_t count = load_u16le(chunk, m_pos);
            uint8_t flags = byte_at(chunk, m_pos + 2);
            m_pos += 3;
            uint32_t runs = 0;
            if ((flags & 0x08) != 0) {
                runs = byte_or_zero(m_pos) | (byte_or_zero(m_pos + 1) << 8);
                m_pos += 2;
            }
            uint32_t extended = 0;
            if ((flags & 0x04) != 0) {
                if (fits(m_pos, 4, chunk.size())) extended = load_u32le(chunk, m_pos);
                m_pos += 4;
            }
            std::string text;
            bool more_chunks = read_characters(text, count, (flags & 0x01) != 0);
            if (more_chunks) more_chunks = skip(uint64_t{4} * runs + extended);
            if (has_letter_or_digit(text)) {
                m_out += text;
                m_out.push_back('\n');
            }
            if (!more_chunks || m_out.size() > TEXT_LIMIT) return;
        }
    }

private:
    uint32_t byte_or_zero(size_t pos) const { return pos < m_chunk.size() ? byte_at(m_chunk, pos) : 0; }

    // Moves to the next CONTINUE record at its first byte; false when the
    // next record is not one.
    bool next_chunk() {
        auto record = record_at(m_stream, m_next);
        if (!record || record->type != CONTINUE_RECORD) return false;
        m_chunk = record->data;
        m_next = end_of(m_stream, *record);
        m_pos = 0;
        return true;
    }

    bool skip_exhausted_chunks() {
        while (m_pos >= m_chunk.size())
            if (!next_chunk()) return false;
        return true;
    }

    // False when the characters ran past the last chunk.
    bool read_characters(std::string& text, uint16_t count, bool wide) {
        for (uint16_t i = 0; i < count; ++i) {
            while (m_pos >= m_chunk.size()) {
                if (!next_chunk()) return false;
                if (!m_chunk.empty()) {
                    wide = (byte_at(m_chunk, 0) & 0x01) != 0;
                    m_pos = 1;
                }
            }
            std::string_view chunk = m_chunk;
            if (wide) {
                if (!fits(m_pos, 2, chunk.size())) return true;  // a character cut by the chunk end
                char32_t c = load_u16le(chunk, m_pos);
                m_pos += 2;
                // Each unit alone: halves of a surrogate pair are dropped.
                if (c < 0xD800 || c > 0xDFFF) append_utf8(text, c);
            } else {
                append_utf8(text, legacy_8bit_char(byte_at(chunk, m_pos)));
                m_pos += 1;
            }
        }
        return true;
    }

    // Formatting runs and extended data, which may cross chunks without a
    // flags byte. False when they run past the last chunk.
    bool skip(uint64_t bytes) {
        while (true) {
            uint64_t available = m_pos < m_chunk.size() ? m_chunk.size() - m_pos : 0;
            if (bytes <= available) {
                m_pos += bytes;
                return true;
            }
            bytes -= available;
            if (!next_chunk()) return false;
        }
    }

    std::string_view m_stream;
    std::string_view m_chunk;
    size_t m_next;  // where the record after the current chunk starts
    std::string& m_out;
    size_t m_pos = 0;
};

}  // namespace

std::string excel_text(std::string_view workbook) {
    std::string text;
    size_t pos = 0;
    while (text.size() <= TEXT_LIMIT) {
        auto record = record_at(workbook, pos);
        if (!record) break;
        pos = end_of(workbook, *record);
        std::string_view data = record->data;
        if (record->type == SHEET_RECORD && data.size() > 8) {
            append_short_text(text, data, 8, byte_at(data, 6), (byte_at(data, 7) & 0x01) != 0);
        } else if (record->type == CELL_TEXT_RECORD && data.size() > 9) {
            append_short_text(text, data, 9, load_u16le(data, 6), (byte_at(data, 8) & 0x01) != 0);
        } else if (record->type == SHARED_STRINGS_RECORD) {
            SharedStringReader(workbook, *record, text).read();
        }
    }
    return text;
}

}  // namespace vantoli
