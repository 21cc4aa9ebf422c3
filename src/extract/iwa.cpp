// The object members of an iWork package ("Index/*.iwa"): a sequence of
// chunks, each a one-byte type, a 24-bit little-endian payload length and the
// payload, which for type 0 is one raw Snappy block. The protobuf objects
// inside are not decoded; readable text is picked out of them by its shape.
#include <snappy.h>

#include <cstdint>

#include "base/text.h"
#include "extract/iwork.h"

namespace vantoli {

namespace {

bool breaks_run(const CodePoint& cp) {
    if (!cp.valid || cp.value == REPLACEMENT_CHARACTER) return true;
    char32_t c = cp.value;
    return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

void append_if_readable(std::string_view run, std::string& out) {
    run = trim_whitespace(run);
    size_t characters = 0, letters = 0, visible = 0;
    for (size_t i = 0; i < run.size();) {
        CodePoint cp = decode_utf8_at(run, i);
        i += cp.length == 0 ? 1 : cp.length;
        ++characters;
        if (is_letter(cp.value)) ++letters;
        if (!is_whitespace(cp.value)) ++visible;
    }
    if (letters < 2 || characters < 3 || 2 * letters < visible) return;
    out.append(run);
    out.push_back('\n');
}

}  // namespace

bool iwork_entry_order(std::string_view a, std::string_view b) {
    constexpr std::string_view DOCUMENT = "Index/Document.iwa";
    bool a_document = a == DOCUMENT, b_document = b == DOCUMENT;
    if (a_document != b_document) return a_document;
    bool a_data_list = a.find("DataList") != std::string_view::npos;
    bool b_data_list = b.find("DataList") != std::string_view::npos;
    if (a_data_list != b_data_list) return a_data_list;
    return a < b;
}

std::string iwa_text_runs(std::string_view decompressed) {
    std::string out;
    size_t run_start = 0;
    size_t i = 0;
    while (i < decompressed.size()) {
        CodePoint cp = decode_utf8_at(decompressed, i);
        size_t length = cp.length == 0 ? 1 : cp.length;
        if (breaks_run(cp)) {
            if (i > run_start) append_if_readable(decompressed.substr(run_start, i - run_start), out);
            run_start = i + length;
        }
        i += length;
    }
    if (decompressed.size() > run_start) append_if_readable(decompressed.substr(run_start), out);
    return out;
}

void append_iwa_member_text(std::string_view member, std::string& out, size_t* decompressed_budget) {
    size_t offset = 0;
    while (member.size() - offset >= 4) {
        auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(member[offset + k])); };
        uint32_t type = byte(0);
        size_t length = byte(1) | byte(2) << 8 | byte(3) << 16;
        if (length > member.size() - offset - 4) return;
        std::string_view payload = member.substr(offset + 4, length);
        offset += 4 + length;
        if (type != 0) continue;

        // Snappy's own length reader refuses a varint longer than five bytes
        // or past 32 bits; the size is then checked before the buffer exists.
        size_t size = 0;
        if (!snappy::GetUncompressedLength(payload.data(), payload.size(), &size)) continue;
        if (size > LARGEST_IWA_CHUNK) continue;
        if (size > *decompressed_budget) {
            *decompressed_budget = 0;
            return;
        }
        *decompressed_budget -= size;
        std::string buffer(size, '\0');
        if (!snappy::RawUncompress(payload.data(), payload.size(), buffer.data())) continue;
        out.append(iwa_text_runs(buffer));
    }
}

}  // namespace vantoli
