// Small image files written byte by byte, so tests control every header
// field, EXIF tag and chunk the image readers look at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoli::testing {

inline std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}
inline std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
inline std::string be32(uint32_t v) {
    return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v & 0xFFFF));
}

struct TiffField {
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 7 UNDEFINED
    uint32_t count;
    std::string value;  // little-endian bytes
};

inline TiffField tiff_ascii(uint16_t tag, std::string_view text) {
    std::string value(text);
    value += '\0';
    return {tag, 2, static_cast<uint32_t>(value.size()), value};
}
// ASCII bytes exactly as given (no NUL added).
inline TiffField tiff_ascii_raw(uint16_t tag, std::string_view bytes) {
    return {tag, 2, static_cast<uint32_t>(bytes.size()), std::string(bytes)};
}
inline TiffField tiff_undefined(uint16_t tag, std::string_view bytes) {
    return {tag, 7, static_cast<uint32_t>(bytes.size()), std::string(bytes)};
}
inline TiffField tiff_short(uint16_t tag, uint16_t v) { return {tag, 3, 1, le16(v)}; }
inline TiffField tiff_long(uint16_t tag, uint32_t v) { return {tag, 4, 1, le32(v)}; }

namespace detail {
// One IFD at `start` followed by the values that do not fit its entries.
inline std::string tiff_ifd(std::vector<TiffField> fields, uint32_t start) {
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    const uint32_t data_start = start + 2 + 12 * static_cast<uint32_t>(fields.size()) + 4;
    std::string entries = le16(static_cast<uint16_t>(fields.size()));
    std::string data;
    for (const auto& f : fields) {
        entries += le16(f.tag) + le16(f.type) + le32(f.count);
        if (f.value.size() <= 4) {
            entries += f.value + std::string(4 - f.value.size(), '\0');
        } else {
            entries += le32(data_start + static_cast<uint32_t>(data.size()));
            data += f.value;
            if (data.size() % 2) data += '\0';
        }
    }
    entries += le32(0);
    return entries + data;
}
}  // namespace detail

// A little-endian TIFF structure: IFD0, then `padding` bytes, then the Exif
// IFD (when there are Exif fields), linked from IFD0.
inline std::string tiff_le(std::vector<TiffField> ifd0, const std::vector<TiffField>& exif = {}, size_t padding = 0) {
    std::string out = "II*";
    out += '\0';
    out += le32(8);
    if (exif.empty()) return out + detail::tiff_ifd(ifd0, 8);
    ifd0.push_back(tiff_long(0x8769, 0));
    const size_t ifd0_size = detail::tiff_ifd(ifd0, 8).size();
    const uint32_t exif_start = static_cast<uint32_t>(8 + ifd0_size + padding);
    ifd0.back() = tiff_long(0x8769, exif_start);
    out += detail::tiff_ifd(ifd0, 8);
    out += std::string(padding, '\0');
    return out + detail::tiff_ifd(exif, exif_start);
}

// A baseline JPEG header of the given size with an optional EXIF block
// (a TIFF structure) and no real image data.
inline std::string jpeg(uint16_t width, uint16_t height, const std::string& exif_tiff = {}) {
    std::string out = "\xFF\xD8";
    if (!exif_tiff.empty()) {
        const std::string payload = std::string("Exif\0\0", 6) + exif_tiff;
        out += "\xFF\xE1" + be16(static_cast<uint16_t>(payload.size() + 2)) + payload;
    }
    out += "\xFF\xC0" + be16(11) + "\x08" + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4);
    out += "\xFF\xDA" + be16(8) + std::string("\x01\x01\x00\x00\x3F\x00", 6);
    out += std::string("\x12\x34\x56", 3) + "\xFF\xD9";
    return out;
}

inline uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
    const std::string body = std::string(type) + std::string(data);
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
}

inline std::string png_phys(uint32_t x, uint32_t y) { return png_chunk("pHYs", be32(x) + be32(y) + "\x01"); }
inline std::string png_text(std::string_view keyword, std::string_view text) {
    return png_chunk("tEXt", std::string(keyword) + '\0' + std::string(text));
}

// A PNG of the given size whose other chunks come between IHDR and IEND.
inline std::string png(uint32_t width, uint32_t height, const std::string& chunks = {}) {
    std::string out = "\x89PNG\r\n\x1A\n";
    out += png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5));
    out += chunks;
    out += png_chunk("IDAT", std::string("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9));
    return out + png_chunk("IEND", "");
}

}  // namespace vantoli::testing
