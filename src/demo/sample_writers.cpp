/*
 * Builds each sample format byte by byte from a few shared helpers. Integers go out big-endian for
 * PNG, TIFF and JPEG and little-endian for ZIP and stored deflate blocks. Both drawn pictures go
 * through one_bit_png, which packs the rows with zlib_stored and frames them with png_chunk;
 * crc32_of serves PNG chunks and ZIP entries alike. Many offsets are worked out by hand from a
 * fixed layout, so adding, dropping or reordering a field means recalculating the ones after it.
 */
#include "demo/sample_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

namespace vantoli {
namespace {

// Bits above the sixteenth are dropped without notice: 0x12345 goes out as 23 45. A caller whose
// value could outgrow the field has to check that itself.
void put_u16_be(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_u32_be(Bytes& out, std::uint32_t value) {
    put_u16_be(out, value >> 16);
    put_u16_be(out, value & 0xFFFF);
}

void put_u16_le(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32_le(Bytes& out, std::uint32_t value) {
    put_u16_le(out, value & 0xFFFF);
    put_u16_le(out, value >> 16);
}

void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Adler-32: a is one plus the sum of the bytes, b the sum of the successive values of a. Reducing
// at every byte keeps both far from overflow. The single byte 97 gives a = b = 98, so 0x00620062;
// no bytes give 1.
std::uint32_t adler32_of(const Bytes& data) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A 1-bit indexed PNG of a picture given pixel by pixel (true = ink).
template <class IsInk>
Bytes one_bit_png(std::uint32_t width, std::uint32_t height, Rgb background, Rgb ink, ScreenshotMarks marks,
                  IsInk is_ink) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put_u32_be(header, width);
    put_u32_be(header, height);
    header.insert(header.end(), {1, 3, 0, 0, 0});
    png_chunk(out, "IHDR", header);
    // Palette order fixes the meaning of the bits: entry 0 is the background, so the zeroed rows
    // below are already blank and only ink has to be set.
    Bytes palette(background.begin(), background.end());
    palette.insert(palette.end(), ink.begin(), ink.end());
    png_chunk(out, "PLTE", palette);
    if (marks == ScreenshotMarks::Add) {
        // 0x1625 is 5669 pixels per metre on each axis, with unit 1 for the metre: 5669 x 0.0254
        // is about 144 dpi. pHYs has to stand before IDAT.
        png_chunk(out, "pHYs", {0x00, 0x00, 0x16, 0x25, 0x00, 0x00, 0x16, 0x25, 0x01});
        png_chunk(out, "eXIf", screenshot_exif());
    }
    // One filter byte, then the pixels packed eight to a byte and rounded up: a width of 10 takes
    // 1 + 2 = 3 bytes, and pixel 9 is bit 0x40 of the second pixel byte.
    const std::size_t row_bytes = 1 + (width + 7) / 8;
    Bytes rows(row_bytes * height, 0);
    for (std::uint32_t i = 0; i < height; ++i) {
        std::uint8_t* row = rows.data() + i * row_bytes + 1;  // after the filter byte 0
        for (std::uint32_t j = 0; j < width; ++j)
            if (is_ink(i, j)) row[j / 8] |= static_cast<std::uint8_t>(0x80 >> (j % 8));
    }
    png_chunk(out, "IDAT", zlib_stored(rows));
    png_chunk(out, "IEND", {});
    return out;
}

struct Glyph {
    char character;
    std::array<std::uint8_t, 7> rows;
};

// 5x7 dots, bit 4 the leftmost.
constexpr Glyph FONT[] = {
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};

const Glyph* glyph_for(char32_t character) {
    // The font has capitals only, so a to z are folded onto them. A character without a glyph, the
    // space included, gives null, and text_image_png leaves its cell blank.
    if (character >= U'a' && character <= U'z') character -= U'a' - U'A';
    for (const Glyph& glyph : FONT)
        if (static_cast<char32_t>(glyph.character) == character) return &glyph;
    return nullptr;
}

// Code points of UTF-8 text; a byte that starts no valid sequence counts as
// one character of its own (drawn blank).
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length == 1 || i + length > text.size()) {
            out.push_back(lead < 0x80 ? lead : 0xFFFD);
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t value = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

const std::uint8_t LANDSCAPE[] = {
#include "demo/landscape_jpeg.inc"
};

}  // namespace

// The crc parameter continues an earlier sum: the inversion on entry undoes the one on return, so
// feeding the first part's result into a call for the second equals one call over both. Empty data
// gives back the crc passed in.
std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> made{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    std::uint32_t c = crc ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
    assert(type.size() == 4);
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    // The length field counts the data alone, whereas the CRC covers type and data but not the
    // length, so the mark is set after the length is written.
    const std::size_t typed_from = out.size();
    put_text(out, type);
    out.insert(out.end(), data.begin(), data.end());
    put_u32_be(out, crc32_of(out.data() + typed_from, out.size() - typed_from));
}

void ifd_entry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put_u16_be(out, tag);
    put_u16_be(out, type);
    put_u32_be(out, count);
    put_u32_be(out, value);
}

Bytes screenshot_exif() {
    // Offsets count from this header. The first directory starts at 8 and takes 2 + 12 + 4 = 18
    // bytes, so the Exif directory is at 26; that one is as long, so the comment text begins at
    // 44.
    Bytes out = {'M', 'M', 0, 42};
    put_u32_be(out, 8);
    put_u16_be(out, 1);
    ifd_entry(out, 0x8769, 4, 1, 26);
    put_u32_be(out, 0);
    put_u16_be(out, 1);
    ifd_entry(out, 0x9286, 7, 18, 44);
    put_u32_be(out, 0);
    // The length is given because the text holds zero bytes, at which a plain literal would be cut
    // off. 8 bytes of character code and 10 of text match the count of 18 above.
    put_text(out, std::string_view("ASCII\0\0\0Screenshot", 18));
    return out;
}

Bytes zlib_stored(const Bytes& data) {
    constexpr std::size_t MAX_BLOCK = 65535;
    Bytes out = {0x78, 0x01};
    out.reserve(data.size() + data.size() / MAX_BLOCK * 5 + 11);
    std::size_t at = 0;
    // Running the body at least once gives empty data the final block the format requires. 100,000
    // bytes become a block of 65,535 flagged 0 and one of 34,465 flagged 1.
    do {
        const std::size_t piece = std::min(MAX_BLOCK, data.size() - at);
        const bool last = at + piece == data.size();
        out.push_back(last ? 1 : 0);
        put_u16_le(out, static_cast<std::uint32_t>(piece));
        put_u16_le(out, static_cast<std::uint32_t>(~piece & 0xFFFF));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
    } while (at < data.size());
    put_u32_be(out, adler32_of(data));
    return out;
}

Bytes one_page_pdf(std::string_view text) {
    const std::string content = fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", text);
    // An object's number is its place in this array plus one, and the texts refer to each other by
    // number (2 0 R is the second), so the order can't change without changing those references.
    const std::string bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        ">> >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t n = 0; n < std::size(bodies); ++n) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", n + 1, bodies[n]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    // Each entry must be exactly 20 bytes, and the space before the newline makes up the count.
    // The first offset is 9, the length of the header line.
    for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
    return Bytes(out.begin(), out.end());
}

Bytes mock_screenshot_png(std::uint32_t width, std::uint32_t height, Rgb background, ScreenshotMarks marks) {
    assert(height >= 12);
    // With a height below 12 the band would be 0 and the painter would divide by it. At 1740 x 720
    // a band is 60 rows: the top bar takes rows 0 to 50, the side bar columns 0 to 347, and
    // stripes fill rows 60 to 119, 240 to 299 and so on.
    const std::uint32_t band = height / 12;
    return one_bit_png(width, height, background, {4, 196, 192}, marks, [&](std::uint32_t i, std::uint32_t j) {
        return i < height / 14 || j < width / 5 || (width / 4 < j && j < (9 * width) / 10 && (i / band) % 3 == 1);
    });
}

Bytes text_image_png(std::string_view text) {
    std::vector<std::vector<char32_t>> lines;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(code_points(text.substr(from, end == std::string_view::npos ? end : end - from)));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    std::size_t longest = 0;
    for (const auto& line : lines) longest = std::max(longest, line.size());
    // A dot is 6 pixels square, so a 5x7 glyph is 30 x 42 in a cell of 36 x 60, inside a margin of
    // 40. Three lines of at most 15 characters make 36 x 15 + 80 = 620 by 60 x 3 + 80 = 260
    // pixels.
    const auto width = static_cast<std::uint32_t>(36 * longest + 80);
    const auto height = static_cast<std::uint32_t>(60 * lines.size() + 80);

    // Paint into a bitmap first: glyph cells are sparse in a large picture.
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(width) * height, 0);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        for (std::size_t m = 0; m < lines[k].size(); ++m) {
            const Glyph* glyph = glyph_for(lines[k][m]);
            if (glyph == nullptr) continue;
            for (std::size_t r = 0; r < 7; ++r)
                for (std::size_t c = 0; c < 5; ++c) {
                    if (!(glyph->rows[r] & (1u << (4 - c)))) continue;
                    const std::size_t top = 40 + 60 * k + 6 * r;
                    const std::size_t left = 40 + 36 * m + 6 * c;
                    for (std::size_t y = top; y < top + 6; ++y)
                        std::fill_n(ink.begin() + static_cast<std::ptrdiff_t>(y * width + left), 6, 1);
                }
        }
    }
    return one_bit_png(width, height, {255, 255, 255}, {0, 0, 0}, ScreenshotMarks::None,
                       [&](std::uint32_t i, std::uint32_t j) { return ink[static_cast<std::size_t>(i) * width + j]; });
}

Bytes add_screenshot_marks(const Bytes& png) {
    Bytes marks;
    png_chunk(marks, "pHYs", {0x00, 0x00, 0x16, 0x25, 0x00, 0x00, 0x16, 0x25, 0x01});
    png_chunk(marks, "eXIf", screenshot_exif());
    constexpr std::string_view IDAT = "IDAT";
    const auto found = std::search(png.begin(), png.end(), IDAT.begin(), IDAT.end());
    // The search finds the chunk's type, which follows its 4-byte length, so the cut goes four
    // bytes earlier. Without an IDAT the marks go after the signature and the IHDR chunk, 8 + 25 =
    // 33 bytes, or at the end of shorter data.
    std::size_t at = found == png.end() ? 33 : static_cast<std::size_t>(found - png.begin()) - 4;
    at = std::min(at, png.size());
    Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), marks.begin(), marks.end());
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
    return out;
}

const Bytes& landscape_jpeg() {
    static const Bytes picture(std::begin(LANDSCAPE), std::end(LANDSCAPE));
    return picture;
}

Bytes exif_photo_jpeg(std::string_view make, std::string_view model, std::string_view taken) {
    assert(make.size() == 5 && taken.size() == 19);
    const auto model_length = static_cast<std::uint32_t>(model.size());
    Bytes tiff = {'M', 'M', 0, 42};
    put_u32_be(tiff, 8);
    put_u16_be(tiff, 3);
    // Offsets count from the start of tiff: the first directory takes 2 + 3 x 12 + 4 = 42 bytes
    // from 8, the Exif one 18 from 50, so make is at 68, model at 74 and the date after model's
    // closing zero. A model of 12 characters puts the date at 87. The fixed 74 holds only for a
    // make of five characters.
    ifd_entry(tiff, 0x010F, 2, 6, 68);
    ifd_entry(tiff, 0x0110, 2, model_length + 1, 74);
    ifd_entry(tiff, 0x8769, 4, 1, 50);
    put_u32_be(tiff, 0);
    put_u16_be(tiff, 1);
    ifd_entry(tiff, 0x9003, 2, 20, 75 + model_length);
    put_u32_be(tiff, 0);
    put_text(tiff, make);
    tiff.push_back(0);
    put_text(tiff, model);
    tiff.push_back(0);
    put_text(tiff, taken);
    tiff.push_back(0);

    const Bytes& picture = landscape_jpeg();
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
    put_u16_be(out, static_cast<std::uint32_t>(2 + 6 + tiff.size()));
    put_text(out, std::string_view("Exif\0\0", 6));
    out.insert(out.end(), tiff.begin(), tiff.end());
    // The picture's own two-byte start marker is skipped, as out already begins with one.
    out.insert(out.end(), picture.begin() + 2, picture.end());
    return out;
}

Bytes zip_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    constexpr std::uint32_t DOS_TIME = 0;                        // 00:00:00
    constexpr std::uint32_t DOS_DATE = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    Bytes out;
    Bytes directory;
    for (const auto& [name, text] : entries) {
        // The directory at the end finds each entry by this offset. A local record takes 30 bytes
        // plus name and text, so after logo.svg with 6 bytes of text the next entry starts at 44.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto crc = crc32_of(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        const auto size = static_cast<std::uint32_t>(text.size());
        const auto name_length = static_cast<std::uint32_t>(name.size());
        put_u32_le(out, 0x04034b50);
        put_u16_le(out, 10);  // version needed: stored
        put_u16_le(out, 0);   // flags
        put_u16_le(out, 0);   // method: stored
        put_u16_le(out, DOS_TIME);
        put_u16_le(out, DOS_DATE);
        put_u32_le(out, crc);
        put_u32_le(out, size);
        put_u32_le(out, size);
        put_u16_le(out, name_length);
        put_u16_le(out, 0);
        put_text(out, name);
        put_text(out, text);

        put_u32_le(directory, 0x02014b50);
        put_u16_le(directory, (3 << 8) | 20);  // made on Unix, format 2.0
        put_u16_le(directory, 10);
        put_u16_le(directory, 0);
        put_u16_le(directory, 0);
        put_u16_le(directory, DOS_TIME);
        put_u16_le(directory, DOS_DATE);
        put_u32_le(directory, crc);
        put_u32_le(directory, size);
        put_u32_le(directory, size);
        put_u16_le(directory, name_length);
        put_u16_le(directory, 0);               // extra
        put_u16_le(directory, 0);               // comment
        put_u16_le(directory, 0);               // disk
        put_u16_le(directory, 0);               // internal attributes
        put_u32_le(directory, 0100644u << 16);  // a plain file, rw-r--r--
        put_u32_le(directory, offset);
        put_text(directory, name);
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    // The end record goes last, since readers look for it from the end of the archive. With a
    // single disk, the entry count is written twice with the same value.
    put_u32_le(out, 0x06054b50);
    put_u16_le(out, 0);
    put_u16_le(out, 0);
    put_u16_le(out, static_cast<std::uint32_t>(entries.size()));
    put_u16_le(out, static_cast<std::uint32_t>(entries.size()));
    put_u32_le(out, static_cast<std::uint32_t>(directory.size()));
    put_u32_le(out, directory_offset);
    put_u16_le(out, 0);
    return out;
}

}  // namespace vantoli
