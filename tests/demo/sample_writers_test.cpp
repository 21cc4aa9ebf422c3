/*
 * Checks the bytes that the demo's PDF, zlib, PNG, JPEG and ZIP writers produce, against zlib and
 * against fixed sizes and offsets. The PNG tests go through a chain of helpers: png_chunks splits
 * the image, inflate_idat decodes the pixel rows from those chunks, and ink reads single pixels
 * from the rows. The helpers report a failure and carry on, so a test that indexes into the rows
 * first asserts that they are not empty.
 */
#include "demo/sample_writers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vantoli {
namespace {

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Big-endian, as PNG stores its numbers. The casts come before the shifts because a byte promotes
// to int, which cannot hold 0x80 or more shifted by 24.
std::uint32_t be32(const Bytes& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

struct Chunk {
    std::string type;
    Bytes data;
};

// Walks the chunks, checking each CRC against zlib's.
std::vector<Chunk> png_chunks(const Bytes& png) {
    std::vector<Chunk> chunks;
    EXPECT_EQ(text_of(Bytes(png.begin() + 1, png.begin() + 4)), "PNG");
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so the smallest takes 12.
    // The walk starts after the 8-byte signature; 13 bytes of IHDR data take it from 8 to 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        Chunk chunk{text_of(Bytes(png.begin() + at + 4, png.begin() + at + 8)),
                    Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)};
        // The CRC covers the type and the data but not the length field.
        EXPECT_EQ(be32(png, at + 8 + length), ::crc32(0, png.data() + at + 4, length + 4)) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

// The decoded rows (filter byte included), through zlib: a stored stream
// with a wrong length or Adler-32 fails here.
Bytes inflate_idat(const Bytes& png, std::size_t expected) {
    for (const Chunk& chunk : png_chunks(png)) {
        if (chunk.type != "IDAT") continue;
        Bytes out(expected);
        // `size` goes in as the room in `out` and comes back as the decoded length: a longer
        // stream fails the Z_OK check, a shorter one the size check.
        uLongf size = expected;
        EXPECT_EQ(::uncompress(out.data(), &size, chunk.data.data(), chunk.data.size()), Z_OK);
        EXPECT_EQ(size, expected);
        return out;
    }
    ADD_FAILURE() << "no IDAT";
    return {};
}

// One bit per pixel, leftmost in the high bit, after the row's filter byte. Row 300, column 347
// with rows of 219 bytes is byte 300 * 219 + 1 + 43 = 65'744, mask 0x80 >> 3 = 0x10.
bool ink(const Bytes& rows, std::size_t row_bytes, std::size_t i, std::size_t j) {
    return rows[i * row_bytes + 1 + j / 8] & (0x80 >> (j % 8));
}

TEST(DemoSampleWriters, OnePagePdfHasItsCrossReferenceWhereItSays) {
    const std::string pdf = text_of(one_page_pdf("Proposal for Dalmoro ERP"));
    EXPECT_EQ(pdf.size(), 626u);
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
    EXPECT_EQ(pdf.find("xref\n0 6\n"), 443u);
    EXPECT_TRUE(pdf.ends_with("startxref\n443\n%%EOF\n"));
    // Each recorded offset points at its object's number.
    for (int n = 1; n <= 5; ++n) {
        const std::size_t line = 443 + 10 + 20 * static_cast<std::size_t>(n);
        const std::size_t offset = std::stoul(pdf.substr(line, 10));
        EXPECT_EQ(pdf.substr(offset, 8), std::to_string(n) + " 0 obj\n") << n;
    }
}

TEST(DemoSampleWriters, ZlibStoredCutsBlocksAndInflates) {
    Bytes data(157'680);
    // The second term breaks the 256-byte period of the first, so a block copied from the wrong
    // place shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
    const Bytes stream = zlib_stored(data);
    // 2 bytes of header, 5 before each block and 4 of Adler-32. A stored block holds at most
    // 65'535 bytes, which leaves 157'680 - 2 * 65'535 = 26'610 for the third.
    ASSERT_EQ(stream.size(), 2 + 3 * 5 + data.size() + 4);
    const std::size_t blocks[] = {2, 2 + 5 + 65'535, 2 + 2 * (5 + 65'535)};
    const std::uint32_t lengths[] = {65'535, 65'535, 26'610};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(stream[blocks[b]], b == 2 ? 1 : 0);
        EXPECT_EQ(stream[blocks[b] + 1] | (stream[blocks[b] + 2] << 8), static_cast<int>(lengths[b]));
    }
    Bytes out(data.size());
    uLongf size = out.size();
    ASSERT_EQ(::uncompress(out.data(), &size, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(out, data);

    // Empty input still needs one final block: length 0, its complement 0xFFFF, then 1, the
    // Adler-32 of no bytes.
    const Bytes empty = zlib_stored({});
    EXPECT_EQ(empty, (Bytes{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));
}

TEST(DemoSampleWriters, MockWindowDrawsBarsAndStripes) {
    const Bytes png = mock_screenshot_png(1740, 720, {246, 246, 250}, ScreenshotMarks::Add);
    // The rows take 219 * 720 = 157'680 bytes, and the zlib stream adds 21. With 12 bytes around
    // each chunk's data and the signature, that makes 157'871.
    EXPECT_EQ(png.size(), 157'871u);
    const auto chunks = png_chunks(png);
    std::vector<std::string> types;
    for (const auto& chunk : chunks) types.push_back(chunk.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "pHYs", "eXIf", "IDAT", "IEND"}));
    // The background is colour 0 and the ink colour 1, so a set bit means ink.
    EXPECT_EQ(chunks[1].data, (Bytes{246, 246, 250, 4, 196, 192}));
    EXPECT_EQ(chunks[3].data, screenshot_exif());

    const std::size_t row_bytes = 1 + 218;
    const Bytes rows = inflate_idat(png, row_bytes * 720);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(ink(rows, row_bytes, 50, 1000));  // top bar: 51 rows
    EXPECT_FALSE(ink(rows, row_bytes, 51, 1000));
    EXPECT_TRUE(ink(rows, row_bytes, 300, 347));  // left bar: 348 columns
    EXPECT_FALSE(ink(rows, row_bytes, 300, 348));
    // Probes on both sides of each edge pin a stripe to 60 rows and to columns 436 to 1565.
    for (const std::size_t top : {60, 240, 420, 600}) {
        SCOPED_TRACE(top);
        EXPECT_FALSE(ink(rows, row_bytes, top - 1, 1000));
        EXPECT_TRUE(ink(rows, row_bytes, top, 436));
        EXPECT_TRUE(ink(rows, row_bytes, top + 59, 1565));
        EXPECT_FALSE(ink(rows, row_bytes, top, 435));
        EXPECT_FALSE(ink(rows, row_bytes, top, 1566));
        EXPECT_FALSE(ink(rows, row_bytes, top + 60, 1000));
    }
}

TEST(DemoSampleWriters, TextImageDrawsTheDotFont) {
    const Bytes upper = text_image_png("CORVANTA\nVISITING CARD\nCALL 9876543210");
    EXPECT_EQ(upper.size(), 20'626u);
    // The IHDR data starts at 16, with width, then height. The longest line has 15 cells of 36
    // pixels, plus 40 on each side: 620. Three lines of 60 rows plus the same margins give 260.
    EXPECT_EQ(be32(upper, 16), 620u);
    EXPECT_EQ(be32(upper, 20), 260u);
    EXPECT_EQ(text_image_png("corvanta\nvisiting card\ncall 9876543210"), upper);

    const std::size_t row_bytes = 79;
    const Bytes rows = inflate_idat(upper, row_bytes * 260);
    ASSERT_FALSE(rows.empty());
    // "C" (0E 11 10 ...): its first row paints dots 1 to 3, each 6 pixels wide.
    EXPECT_FALSE(ink(rows, row_bytes, 40, 45));
    EXPECT_TRUE(ink(rows, row_bytes, 40, 46));
    EXPECT_TRUE(ink(rows, row_bytes, 45, 63));
    EXPECT_FALSE(ink(rows, row_bytes, 40, 64));
    // The space of "VISITING CARD" (cell 8 of line 1) has no ink.
    for (std::size_t i = 100; i < 142; ++i)
        for (std::size_t j = 40 + 36 * 8; j < 40 + 36 * 9; ++j)
            ASSERT_FALSE(ink(rows, row_bytes, i, j)) << i << "," << j;
}

TEST(DemoSampleWriters, ScreenshotMarksGoBeforeTheImageData) {
    const Bytes plain = text_image_png("AT MAIN.JS LINE 12");
    const Bytes marked = add_screenshot_marks(plain);
    ASSERT_EQ(marked.size(), plain.size() + 95);
    // A chunk starts at its length field, 4 bytes before its type. The added 95 bytes are 21 of
    // pHYs and 74 of eXIf, so the second type is at 21 + 4 = 25.
    const std::size_t idat = text_of(plain).find("IDAT") - 4;
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + idat, marked.begin()));
    EXPECT_TRUE(std::equal(plain.begin() + idat, plain.end(), marked.begin() + idat + 95));
    EXPECT_EQ(text_of(Bytes(marked.begin() + idat + 4, marked.begin() + idat + 8)), "pHYs");
    EXPECT_EQ(text_of(Bytes(marked.begin() + idat + 25, marked.begin() + idat + 29)), "eXIf");
    png_chunks(marked);  // every CRC still right

    const Bytes exif = screenshot_exif();
    ASSERT_EQ(exif.size(), 62u);
    // The length is given because the literal would otherwise end at its first zero byte.
    EXPECT_EQ(text_of(Bytes(exif.begin() + 44, exif.end())), std::string("ASCII\0\0\0Screenshot", 18));
}

TEST(DemoSampleWriters, PhotoCarriesTheCameraSegmentBeforeThePicture) {
    const Bytes& picture = landscape_jpeg();
    ASSERT_GT(picture.size(), 4u);
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_EQ(picture[1], 0xD8);
    EXPECT_EQ(picture[picture.size() - 2], 0xFF);
    EXPECT_EQ(picture[picture.size() - 1], 0xD9);

    const Bytes photo = exif_photo_jpeg("Apple", "iPhone 15 Pro", "2025:06:14 08:20:16");
    // The segment is a 2-byte marker and the 116 bytes its length field counts: the field itself,
    // 6 of Exif header and 108 of TIFF data.
    EXPECT_EQ(photo.size(), picture.size() + 118);
    EXPECT_EQ((Bytes{photo.begin(), photo.begin() + 4}), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
    EXPECT_EQ((photo[4] << 8) | photo[5], 116);
    const std::string tiff = text_of(Bytes(photo.begin() + 12, photo.begin() + 12 + 108));
    EXPECT_EQ(tiff.substr(68, 6), std::string("Apple\0", 6));
    EXPECT_EQ(tiff.substr(74, 14), std::string("iPhone 15 Pro\0", 14));
    EXPECT_EQ(tiff.substr(88, 20), std::string("2025:06:14 08:20:16\0", 20));
    EXPECT_TRUE(std::equal(picture.begin() + 2, picture.end(), photo.begin() + 120));
    // This model takes 13 bytes with its terminator against 14 for the other, and no padding evens
    // them out.
    EXPECT_EQ(exif_photo_jpeg("Canon", "Canon EOS R6", "2024:12:24 19:02:11").size(), picture.size() + 117);
}

TEST(DemoSampleWriters, ZipStoresEachEntryWithItsCrc) {
    const Bytes zip = zip_entries({{"logo.svg", "<svg/>"}, {"brand.pdf", "brand book"}, {"fonts/Inter.ttf", "font"}});
    const std::string text = text_of(zip);
    // Local headers in order, each naming its entry and holding it unchanged.
    std::size_t at = 0;
    for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
             {"logo.svg", "<svg/>"}, {"brand.pdf", "brand book"}, {"fonts/Inter.ttf", "font"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(text.substr(at, 4), "PK\x03\x04");
        EXPECT_EQ(zip[at + 8], 0);                            // stored
        // Month 1 shifted left by 5, plus day 1; the year field counts from 1980, so it is 0.
        EXPECT_EQ(zip[at + 12] | (zip[at + 13] << 8), 0x21);  // 1980-01-01
        const std::uint32_t crc = zip[at + 14] | (zip[at + 15] << 8) | (zip[at + 16] << 16) |
                                  (static_cast<std::uint32_t>(zip[at + 17]) << 24);
        EXPECT_EQ(crc, ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
        EXPECT_EQ(text.substr(at + 30, name.size() + body.size()), name + body);
        // Entries follow each other without a gap: the second starts at 30 + 8 + 6 = 44, the third
        // at 44 + 30 + 9 + 10 = 93.
        at += 30 + name.size() + body.size();
    }
    EXPECT_EQ(text.substr(text.size() - 22, 4), "PK\x05\x06");
    EXPECT_EQ(zip[text.size() - 12], 3);  // entries in the directory
}

}  // namespace
}  // namespace vantoli
