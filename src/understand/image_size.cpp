/*
 * Finds the width and height of an image by recognising the format from its first bytes and
 * reading the size where that format keeps it. image_pixel_size picks one reader by signature, and
 * if that reader finds nothing no other is tried. Most readers need only the bytes already in
 * memory; the JPEG and TIFF readers also go back to the file, since their size may lie far from
 * the start. Reads through ByteView yield an optional, so a header that is cut short ends in no
 * size or, where several sizes are listed, in the largest one seen.
 */
#include "understand/image_size.h"

#include <algorithm>
#include <string>

#include "understand/byte_view.h"

namespace vantoli {
namespace {

using namespace std::literals;
using Size = std::pair<uint64_t, uint64_t>;

std::optional<Size> non_zero(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return Size{width, height};
}

// Walks the marker segments up to the first frame header. Large metadata
// segments may push it past the bytes read first, so segments are read from
// the file, a bounded number of them.
std::optional<Size> jpeg_size(const RegularFile& file) {
    // Skips the two-byte start-of-image marker that image_pixel_size has already matched.
    uint64_t at = 2;
    // Fill bytes and markers without a length use up rounds too, so a long run of them cannot keep
    // the loop going.
    for (int segments = 0; segments < 4096 && at < file.size(); ++segments) {
        auto bytes = file.read_at(at, 16);
        if (!bytes) return std::nullopt;
        const ByteView marker(*bytes);
        if (marker.u8(0) != 0xFF) return std::nullopt;
        const auto code = marker.u8(1);
        if (!code) return std::nullopt;
        if (*code == 0xFF) {  // fill byte
            at += 1;
            continue;
        }
        if (*code == 0x01 || (*code >= 0xD0 && *code <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (*code == 0xD9 || *code == 0xDA) return std::nullopt;  // image data before any frame header
        const auto length = marker.be(2, 2);
        // The length counts its own two bytes, so less than 2 is impossible in a valid segment.
        if (!length || *length < 2) return std::nullopt;
        // The codes from 0xC0 to 0xCF are frame headers except three: 0xC4 holds Huffman tables,
        // 0xC8 is reserved and 0xCC sets arithmetic coding.
        const bool frame = *code >= 0xC0 && *code <= 0xCF && *code != 0xC4 && *code != 0xC8 && *code != 0xCC;
        if (frame) {
            // Marker, length and a precision byte take up the first five bytes, and height is
            // stored before width.
            const auto height = marker.be(5, 2);
            const auto width = marker.be(7, 2);
            if (!height || !width) return std::nullopt;
            return non_zero(*width, *height);
        }
        // The length leaves out the two marker bytes, hence the extra 2: a segment at 2 with
        // length 16 is followed by one at 20.
        at += 2 + *length;
    }
    return std::nullopt;
}

std::optional<Size> png_size(const ByteView& h) {
    // IHDR must be the first chunk, so its name follows the 8-byte signature and a 4-byte length,
    // and its data begins at 16.
    if (!h.at(12, "IHDR")) return std::nullopt;
    const auto width = h.be(16, 4), height = h.be(20, 4);
    if (!width || !height) return std::nullopt;
    return non_zero(*width, *height);
}

std::optional<Size> gif_size(const ByteView& h) {
    const auto width = h.le(6, 2), height = h.le(8, 2);
    if (!width || !height) return std::nullopt;
    return non_zero(*width, *height);
}

std::optional<Size> bmp_size(const ByteView& h) {
    const auto info_size = h.le(14, 4);
    if (!info_size) return std::nullopt;
    // A 12-byte info header is the old form with 16-bit sizes; other header sizes are read as
    // having signed 32-bit ones.
    if (*info_size == 12) {
        const auto width = h.le(18, 2), height = h.le(20, 2);
        if (!width || !height) return std::nullopt;
        return non_zero(*width, *height);
    }
    const auto width = h.le(18, 4), height = h.le(22, 4);
    if (!width || !height) return std::nullopt;
    // A negative height means the rows are stored top-down.
    const auto signed_width = static_cast<int32_t>(*width);
    const auto signed_height = static_cast<int32_t>(*height);
    // INT32_MIN has no positive counterpart in 32 bits, so std::abs must not see it. A height of
    // -1080 passes and becomes 1080.
    if (signed_width <= 0 || signed_height == INT32_MIN) return std::nullopt;
    return non_zero(static_cast<uint64_t>(signed_width), static_cast<uint64_t>(std::abs(signed_height)));
}

std::optional<Size> webp_size(const ByteView& h) {
    if (h.at(12, "VP8 ")) {
        if (!h.at(23, "\x9D\x01\x2A"sv)) return std::nullopt;
        const auto width = h.le(26, 2), height = h.le(28, 2);
        if (!width || !height) return std::nullopt;
        // The low 14 bits are the size; the upper two hold a scaling hint and would inflate the
        // number.
        return non_zero(*width & 0x3FFF, *height & 0x3FFF);
    }
    if (h.at(12, "VP8L")) {
        const auto bits = h.le(21, 4);
        if (h.u8(20) != 0x2F || !bits) return std::nullopt;
        // Width and height are packed as 14 bits each, both stored less one: 1920 by 1080 is held
        // as 1919 + 1079 * 16384 = 17,680,255.
        return non_zero(1 + (*bits & 0x3FFF), 1 + ((*bits >> 14) & 0x3FFF));
    }
    if (h.at(12, "VP8X")) {
        const auto width = h.le(24, 3), height = h.le(27, 3);
        if (!width || !height) return std::nullopt;
        // These are 24-bit fields, also stored less one.
        return non_zero(uint64_t{*width} + 1, uint64_t{*height} + 1);
    }
    return std::nullopt;
}

// The first directory's ImageWidth and ImageLength; the directory may lie
// anywhere in the file.
std::optional<Size> tiff_size(const RegularFile& file, const ByteView& h) {
    // The caller has matched one of the two signatures, so anything but "MM" is little-endian.
    const bool big_endian = h.starts("MM");
    auto number = [&](const ByteView& v, size_t offset, size_t width) {
        return big_endian ? v.be(offset, width) : v.le(offset, width);
    };
    const auto directory = number(h, 4, 4);
    if (!directory) return std::nullopt;
    auto count_bytes = file.read_at(*directory, 2);
    if (!count_bytes) return std::nullopt;
    const auto count = number(ByteView(*count_bytes), 0, 2);
    if (!count) return std::nullopt;
    // Each entry takes 12 bytes: tag, type, count and a four-byte value. The count has 16 bits, so
    // at most 65,535 * 12 = 786,420 bytes are asked for.
    auto entries_bytes = file.read_at(*directory + 2, size_t{*count} * 12);
    if (!entries_bytes) return std::nullopt;
    const ByteView entries(*entries_bytes);
    std::optional<uint64_t> width, height;
    for (size_t i = 0; i < *count; ++i) {
        const size_t entry = i * 12;
        const auto tag = number(entries, entry, 2);
        const auto type = number(entries, entry + 2, 2);
        if (!tag || !type) break;
        std::optional<uint32_t> value;
        // A 16-bit value fills the first two bytes of the value field in either byte order.
        // Reading all four in a big-endian file would turn 800, padded with zeros, into
        // 52,428,800.
        if (*type == 3) value = number(entries, entry + 8, 2);
        if (*type == 4) value = number(entries, entry + 8, 4);
        if (*tag == 256 && value) width = *value;
        if (*tag == 257 && value) height = *value;
    }
    if (!width || !height) return std::nullopt;
    return non_zero(*width, *height);
}

std::optional<Size> psd_size(const ByteView& h) {
    // Height comes before width in this format.
    const auto height = h.be(14, 4), width = h.be(18, 4);
    if (!width || !height) return std::nullopt;
    return non_zero(*width, *height);
}

// The largest of the icons in the file; a size byte of 0 means 256.
std::optional<Size> ico_size(const ByteView& h) {
    const auto count = h.le(4, 2);
    if (!count) return std::nullopt;
    std::optional<Size> largest;
    for (size_t i = 0; i < *count; ++i) {
        // Entries of 16 bytes start at offset 6, each opening with its width and height bytes. If
        // the list runs past the bytes at hand, the largest icon so far stands.
        const auto width = h.u8(6 + i * 16), height = h.u8(7 + i * 16);
        if (!width || !height) break;
        const Size size{*width == 0 ? 256 : *width, *height == 0 ? 256 : *height};
        if (!largest || size.first * size.second > largest->first * largest->second) largest = size;
    }
    return largest;
}

// HEIF and AVIF keep each image's size in an "ispe" property; a grid image
// lists its tiles' sizes too, so the largest is the picture's.
std::optional<Size> heif_size(const ByteView& h) {
    const std::string_view brands = h.slice(8, std::min<size_t>(h.be(0, 4).value_or(0), 256));
    const bool image_brand =
        std::ranges::any_of(std::initializer_list<std::string_view>{"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                                    "mif1", "msf1", "avif", "avis"},
                            [&](std::string_view b) { return brands.find(b) != std::string_view::npos; });
    if (!image_brand) return std::nullopt;
    std::optional<Size> largest;
    for (size_t at = h.bytes().find("ispe"); at != std::string_view::npos; at = h.bytes().find("ispe", at + 1)) {
        // `at` points at the box name, with the box length in the four bytes before it. Length,
        // name, version with flags, width and height make 20 bytes, so a smaller length means the
        // letters turned up by chance.
        if (at < 4 || h.be(at - 4, 4).value_or(0) < 20) continue;
        const auto width = h.be(at + 8, 4), height = h.be(at + 12, 4);
        if (!width || !height || *width == 0 || *height == 0) continue;
        const Size size{*width, *height};
        // Both sides are below 2^32, so the product fits in 64 bits.
        if (!largest || size.first * size.second > largest->first * largest->second) largest = size;
    }
    return largest;
}

}  // namespace

std::optional<Size> image_pixel_size(const RegularFile& file, std::string_view head) {
    const ByteView h(head);
    // Signatures that contain a zero byte need the `sv` suffix: as a plain C string, the
    // big-endian TIFF one would end after "MM" and the icon one would be empty.
    if (h.starts("\xFF\xD8\xFF"sv)) return jpeg_size(file);
    if (h.starts("\x89PNG\r\n\x1A\n"sv)) return png_size(h);
    if (h.starts("GIF87a") || h.starts("GIF89a")) return gif_size(h);
    if (h.starts("BM")) return bmp_size(h);
    if (h.starts("RIFF") && h.at(8, "WEBP")) return webp_size(h);
    if (h.starts("II*\x00"sv) || h.starts("MM\x00*"sv)) return tiff_size(file, h);
    if (h.starts("8BPS")) return psd_size(h);
    if (h.starts("\x00\x00\x01\x00"sv)) return ico_size(h);
    if (h.at(4, "ftyp")) return heif_size(h);
    return std::nullopt;
}

}  // namespace vantoli
