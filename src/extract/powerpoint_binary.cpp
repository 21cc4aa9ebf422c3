/*
 * Walks the records of the stream from front to back and gathers the text atoms, one per line.
 * Each record starts with an 8-byte header that holds its version, type and length. The walk ends
 * at the end of the stream, at a record that runs past it, or once enough text is held; what was
 * gathered until then is returned.
 */
#include "extract/powerpoint_binary.h"

#include <algorithm>

#include "extract/legacy_chars.h"
#include "extract/little_endian.h"

namespace vantoli {

namespace {

constexpr uint8_t CONTAINER_VERSION = 0x0F;
constexpr uint16_t WIDE_TEXT_ATOM = 0x0FA0;
constexpr uint16_t BYTE_TEXT_ATOM = 0x0FA8;
// Tested before each record and not within one, so the last atom can take the text beyond it.
constexpr size_t TEXT_LIMIT = 65'535;
constexpr size_t HEADER_SIZE = 8;

}  // namespace

std::string powerpoint_text(std::string_view document) {
    std::string text;
    size_t pos = 0;
    // Containers are entered rather than skipped, so the walk is one pass
    // over the stream and every step moves forward.
    while (fits(pos, HEADER_SIZE, document.size()) && text.size() <= TEXT_LIMIT) {
        // The low four bits are the version; the remaining bits of that field are not needed here.
        uint8_t version = byte_at(document, pos) & 0x0F;
        uint16_t type = load_u16le(document, pos + 2);
        uint32_t length = load_u32le(document, pos + 4);
        if (version == CONTAINER_VERSION) {
            pos += HEADER_SIZE;
            continue;
        }
        if (!fits(pos + HEADER_SIZE, length, document.size())) break;
        std::string_view data = document.substr(pos + HEADER_SIZE, length);
        if (type == WIDE_TEXT_ATOM) {
            append_utf16le(text, data);
            text.push_back('\n');
        } else if (type == BYTE_TEXT_ATOM) {
            append_8bit(text, data);
            text.push_back('\n');
        }
        // Moves on even for a record of length 0, by its header alone; one of length 10 takes 18
        // bytes.
        pos += HEADER_SIZE + length;
    }
    // PowerPoint ends paragraphs with a carriage return and marks line breaks within them with a
    // vertical tab.
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::replace(text.begin(), text.end(), '\v', '\n');
    return text;
}

}  // namespace vantoli
