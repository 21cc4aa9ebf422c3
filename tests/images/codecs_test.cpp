// The codecs and the encoder's choices in memory, with no worker: EXIF
// orientation and its hostile offsets, the pixel limit at its boundary, the
// quality mapping, JPEG's flattening on white, BMP and ICO, the 256-colour
// PNG paths and the optimiser's large-image threshold.
#include "images/codecs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <set>

#include "images/png_optimize.h"
#include "images/prepare.h"

namespace vantoli::images {
namespace {

// The channel count is taken from the length of the given pixel, so three values make an RGB image
// and four an RGBA one.
Image solid(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel) {
    Image image = Image::blank(width, height, static_cast<std::uint8_t>(pixel.size()));
    for (size_t i = 0; i < image.pixel_count(); ++i)
        std::copy(pixel.begin(), pixel.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i * pixel.size()));
    return image;
}

// Rows follow each other without padding, so a pixel starts at (y * width + x) * channels: (20, 4)
// in a 24-wide RGB image is byte 348. There is no range check, so x and y must lie inside the
// image.
const std::uint8_t* pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    return &image.pixels[(size_t{y} * image.width + x) * image.channels];
}

// A failed decode is recorded but does not stop the test; the caller goes on with a default Image,
// so a size should be compared before any pixel is read.
Image decoded(const std::string& bytes, std::string_view extension) {
    auto image = decode_bytes(bytes, extension);
    EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().cause);
    return image.value_or(Image{});
}

// Low byte first, to match the "II" byte order of the TIFF header: 8 becomes 08 00 00 00. The
// braces build the string from single characters, so zero bytes stay in it.
std::string le32(std::uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
}

// A JPEG with an EXIF segment whose first IFD sits at `ifd_offset` and holds
// one entry, the orientation.
std::string jpeg_with_exif(const std::string& jpeg, std::uint16_t orientation, std::uint32_t ifd_offset) {
    // The offset counts from the start of this header. The header is 8 bytes long and the IFD is
    // appended right behind it, so 8 is the true offset; any other value leaves the bytes where
    // they are and only misdirects the reader.
    std::string tiff = "II*" + std::string(1, '\0') + le32(ifd_offset);
    tiff += std::string("\x01\x00", 2);                    // one entry
    tiff += std::string("\x12\x01\x03\x00", 4) + le32(1);  // orientation, SHORT, one value
    // The value field is four bytes wide and a SHORT fills the first two, so two zero bytes pad
    // it.
    tiff += std::string{char(orientation & 0xff), char(orientation >> 8), '\0', '\0'};
    // An offset of zero for the next IFD ends the chain.
    tiff += le32(0);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker: 26 bytes of TIFF and 6 of
    // "Exif" make a payload of 32 and a length of 34. Unlike the TIFF data it is written high byte
    // first.
    const auto length = static_cast<std::uint16_t>(payload.size() + 2);
    const std::string segment = std::string("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload;
    // The first two bytes are the start-of-image marker, which has to stay in front; the new
    // segment goes directly behind it.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// The sizes and the red position describe the decoded picture, after any turn. Each position lies
// well inside the turned block, away from edges that JPEG blurs: a clockwise quarter turn moves
// the block to x 16 to 23 and y 0 to 7, and (20, 4) is sampled.
struct OrientationCase {
    const char* name;
    std::uint16_t orientation;
    std::uint32_t ifd_offset;
    std::uint32_t width, height;
    std::uint32_t red_x, red_y;  // where the red top-left block ends up
};

TEST(ImageCodecs, ExifOrientationTurnsThePictureUprightAndHostileOffsetsAreIgnored) {
    // 40 × 24 white with a red 8 × 8 block in the top-left corner.
    Image source = solid(40, 24, {255, 255, 255});
    // The picture is already white, so clearing green and blue, the two bytes after the first of
    // each pixel, is enough to make the block red.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) std::fill_n(&source.pixels[(y * 40 + x) * 3 + 1], 2, 0);
    const std::string jpeg = encode_jpeg(source, 95).value();
    // Both bad offsets come with orientation 6, so a picture still 40 × 24 shows that the tag was
    // not applied. In 32 bits 0xfffffffe plus the two bytes of the entry count is 0, which would
    // pass a bounds check that adds before it compares.
    const OrientationCase cases[] = {
        {"upright", 1, 8, 40, 24, 4, 4},
        {"quarter turn clockwise", 6, 8, 24, 40, 20, 4},
        {"quarter turn anticlockwise", 8, 8, 24, 40, 4, 36},
        {"half turn", 3, 8, 40, 24, 36, 20},
        {"IFD offset past the end", 6, 0xffffffff, 40, 24, 4, 4},
        {"IFD offset wrapping to zero", 6, 0xfffffffe, 40, 24, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = decoded(jpeg_with_exif(jpeg, c.orientation, c.ifd_offset), "jpg");
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // With a wrong size the sampled position could lie outside the buffer, so this case stops
        // here while the remaining ones still run.
        if (image.width != c.width || image.height != c.height) continue;
        const std::uint8_t* red = pixel_at(image, c.red_x, c.red_y);
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[1], 60);
    }
}

// The expected denominator is the largest of 1, 2, 4 and 8 that leaves both sides at least gap
// times the target. For 4000 × 3000 to 800 × 600 with a gap of 2, a quarter gives 1000, under the
// 1600 needed, and a half gives 2000, so the answer is 2.
TEST(ImageCodecs, JpegShrinkLeavesTwiceTheTargetForTheFilter) {
    const struct {
        std::uint32_t width, height, target_width, target_height;
        unsigned gap, denominator;
    } cases[] = {
        {4000, 3000, 800, 600, 2, 2},    // 1000 would leave less than twice 800
        {4000, 3000, 800, 600, 1, 4},    // without a gap: 1000 ≥ 800
        {4000, 3000, 1000, 750, 2, 2},   // exactly twice
        {4001, 3001, 1000, 750, 2, 2},   // sides round up
        {4000, 3000, 200, 150, 2, 8},    // the deepest scale
        {4000, 3000, 2001, 1500, 2, 1},  // no room: decoded whole
        {4000, 3000, 800, 1600, 2, 1},   // the tighter side decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(jpeg_shrink_denominator(c.width, c.height, c.target_width, c.target_height, c.gap), c.denominator)
            << c.width << "×" << c.height << " to " << c.target_width << "×" << c.target_height;
}

TEST(ImageCodecs, ShrunkJpegDecodesAreUprightAndResizeAsTheWholePicture) {
    // Gradients with a little noise and a hard edge, 400 × 240, stored turned a quarter.
    Image source = Image::blank(400, 240, 3);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on
    // every run, so the limits at the end are tested against the same picture each time.
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < 240; ++y)
        for (std::uint32_t x = 0; x < 400; ++x) {
            seed = seed * 1103515245 + 12345;
            // The remainder by 9 less 4 gives noise from -4 to 4. The upper bits are used because
            // the low bits of such a generator repeat after short periods.
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            std::uint8_t* p = &source.pixels[(size_t{y} * 400 + x) * 3];
            // Noise can push a value below 0 or past 255, and without the clamp the cast would
            // wrap it, turning -4 into 252, a bright speck in a dark area.
            p[0] = static_cast<std::uint8_t>(std::clamp(int(x * 255 / 400) + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(int(y * 255 / 240) + noise, 0, 255));
            p[2] = x > 200 ? 230 : 20;
        }
    const std::string jpeg = jpeg_with_exif(encode_jpeg(source, 95).value(), 6, 8);
    const Image whole = decoded(jpeg, "jpg");
    ASSERT_EQ(whole.width, 240u);

    ShrinkRequest no_room{{.width = 200}, 2};  // 200 × 333 would need 400 × 666
    const Image unshrunk = decode_bytes(jpeg, "jpg", &no_room).value();
    EXPECT_EQ(unshrunk.width, 240u);
    // The full size stays zero when the picture was decoded whole, which tells this outcome apart
    // from a shrunk decode.
    EXPECT_EQ(no_room.full_width, 0u);

    // The target is given for the upright picture: its width of 60 is measured against 240, which
    // is the height of the stored JPEG. A quarter would leave 60 where 120 are needed, so a half
    // is the most that fits.
    ShrinkRequest request{{.width = 60}, 2};  // to 60 × 100: decoded at half, 120 × 200
    const auto shrunk = decode_bytes(jpeg, "jpg", &request);
    ASSERT_TRUE(shrunk.has_value()) << shrunk.error().cause;
    EXPECT_EQ(shrunk->width, 120u);
    EXPECT_EQ(shrunk->height, 200u);
    EXPECT_EQ(request.full_width, 240u);
    EXPECT_EQ(request.full_height, 400u);

    const Image direct = resize_image(whole, 60, 100, ResizeFilter::Lanczos3);
    const Image through = resize_image(*shrunk, 60, 100, ResizeFilter::Lanczos3);
    // The loop below indexes both buffers by the size of one, so a mismatch has to end the test
    // here.
    ASSERT_EQ(through.pixels.size(), direct.pixels.size());
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < direct.pixels.size(); ++i) {
        const int d = std::abs(int(direct.pixels[i]) - int(through.pixels[i]));
        total += d;
        worst = std::max(worst, d);
    }
    // The mean catches a general drift, such as a shifted picture or a changed colour, while the
    // looser limit on the worst channel leaves room for differences at the hard blue edge.
    EXPECT_LT(total / static_cast<double>(direct.pixels.size()), 1.5);
    EXPECT_LT(worst, 40);
}

// A GIF of only a screen descriptor: its size is checked before any frame.
std::string gif_screen(std::uint16_t width, std::uint16_t height) {
    // Width and height are 16-bit values, low byte first, so 12000 is written as E0 2E. Three zero
    // bytes complete the descriptor and the semicolon ends the file; the explicit length keeps the
    // zeros.
    return std::string("GIF89a") + char(width & 0xff) + char(width >> 8) + char(height & 0xff) + char(height >> 8) +
           std::string("\0\0\0;", 4);
}

// The two error kinds show which check stopped the file. At 120,000,000 pixels the size passes and
// decoding fails for want of a frame; one more row makes 120,012,000 and the size itself is
// refused. No large picture has to be built for this.
TEST(ImageCodecs, PixelLimitHoldsAtItsBoundary) {
    const auto at_limit = decode_bytes(gif_screen(12000, 10000), "gif");
    ASSERT_FALSE(at_limit.has_value());
    EXPECT_EQ(at_limit.error().kind, DecodeFailure::CouldNotDecode) << "120,000,000 pixels are allowed";
    const auto over = decode_bytes(gif_screen(12000, 10001), "gif");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, DecodeFailure::TooLarge);
    EXPECT_EQ(over.error().width, 12000u);
    EXPECT_EQ(over.error().height, 10001u);
}

Job job_with_quality(std::uint8_t quality) {
    Job job;
    job.quality = quality;
    return job;
}

TEST(ImageCodecs, QualityIsClampedAndOneHundredMakesWebpLossless) {
    Image picture = Image::blank(32, 32, 3);
    // A varied pattern is needed because a flat picture could encode to the same bytes at
    // qualities 99 and 100, and the inequality below would then prove nothing.
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const auto encode = [&](TargetFormat format, std::uint8_t quality) {
        return encode_image(picture, format, job_with_quality(quality)).value();
    };
    for (TargetFormat format : {TargetFormat::Jpeg, TargetFormat::Webp}) {
        SCOPED_TRACE(std::string(format_text(format)));
        EXPECT_EQ(encode(format, 0), encode(format, 1));
        EXPECT_EQ(encode(format, 255), encode(format, 100));
        EXPECT_NE(encode(format, 99), encode(format, 100));
    }
    // The bitstream's chunk says which WebP encoder ran.
    EXPECT_EQ(encode(TargetFormat::Webp, 100).substr(12, 4), "VP8L");
    // The clamp has to come before the choice of encoder, or 255 would miss the lossless case that
    // 100 selects.
    EXPECT_EQ(encode(TargetFormat::Webp, 255).substr(12, 4), "VP8L");
    EXPECT_EQ(encode(TargetFormat::Webp, 99).substr(12, 4), "VP8 ");
    // Keep names no encoder, so encode_image refuses it with an error; the real format must be
    // settled before the call.
    const auto keep = encode_image(picture, TargetFormat::Keep, job_with_quality(80));
    ASSERT_FALSE(keep.has_value());
    EXPECT_EQ(keep.error().full(), NO_FORMAT);
}

struct FlattenCase {
    const char* name;
    std::vector<std::uint8_t> rgba;
    std::vector<int> jpeg_rgb;  // after flattening on white
    std::vector<int> bmp_rgb;   // alpha dropped, colours as stored
};

// Flattening weighs the colour by alpha and white by the rest: at alpha 128 a green of 0 becomes
// 255 * 127 / 255 = 127, while red stays 255. JPEG is lossy, so it is compared within 3 levels;
// BMP must match exactly.
TEST(ImageCodecs, JpegFlattensAlphaOnWhiteAndBmpDropsIt) {
    const FlattenCase cases[] = {
        {"half-transparent red", {255, 0, 0, 128}, {255, 127, 127}, {255, 0, 0}},
        {"fully transparent green", {0, 200, 0, 0}, {255, 255, 255}, {0, 200, 0}},
        {"opaque colour", {10, 200, 30, 255}, {10, 200, 30}, {10, 200, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = solid(16, 16, c.rgba);
        const Image jpeg = decoded(encode_image(image, TargetFormat::Jpeg, job_with_quality(100)).value(), "jpg");
        const Image bmp = decoded(encode_image(image, TargetFormat::Bmp, job_with_quality(100)).value(), "bmp");
        // Three channels show that no alpha came back, and the loop below reads exactly three.
        ASSERT_EQ(jpeg.channels, 3);
        ASSERT_EQ(bmp.channels, 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(pixel_at(jpeg, 8, 8)[k], c.jpeg_rgb[k], 3) << "channel " << k;
            EXPECT_EQ(pixel_at(bmp, 8, 8)[k], c.bmp_rgb[k]) << "channel " << k;
        }
    }
}

// The longer side is brought to 256 and the other follows, rounded to the nearest: 200 × 300 gives
// 200 * 256 / 300 = 170.67, so 171. Smaller pictures are not enlarged.
TEST(ImageCodecs, IconsShrinkToFitTwoHundredFiftySixASide) {
    const struct {
        std::uint32_t width, height, icon_width, icon_height;
    } cases[] = {{1024, 512, 256, 128}, {200, 300, 171, 256}, {200, 100, 200, 100}, {256, 256, 256, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}×{}", c.width, c.height));
        const std::string ico =
            encode_image(solid(c.width, c.height, {9, 99, 199}), TargetFormat::Ico, job_with_quality(80)).value();
        const Image icon = decoded(ico, "ico");
        EXPECT_EQ(icon.width, c.icon_width);
        EXPECT_EQ(icon.height, c.icon_height);
        // Four values are read because an icon decodes to RGBA, although the source had three
        // channels; the added alpha must be opaque.
        EXPECT_EQ(std::vector<int>(pixel_at(icon, 0, 0), pixel_at(icon, 0, 0) + 4),
                  (std::vector<int>{9, 99, 199, 255}));
    }
}

// The colour type in a PNG's header, and whether it carries transparency.
std::pair<int, bool> png_layout(const std::string& png) {
    // The colour type follows the 8-byte signature, the chunk's length and name (8), width and
    // height (8) and the bit depth (1), which puts it at byte 25. Type 3 is a palette and 6 is
    // RGBA.
    return {static_cast<unsigned char>(png.at(25)), png.find("tRNS") != std::string::npos};
}

TEST(ImageCodecs, SmallPngsBecomePalettesOpaqueOrTransparent) {
    // Each of the 64 × 48 pixels gets a colour of its own, 3072 in all, so a palette of 256 cannot
    // be reached without reducing colours.
    Image gradient = Image::blank(64, 48, 4);
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            auto* p = &gradient.pixels[(size_t{y} * 64 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 4), p[1] = static_cast<std::uint8_t>(y * 5), p[2] = 90, p[3] = 255;
        }
    Job small = job_with_quality(80);
    small.png_small = true;
    const std::string opaque = encode_image(gradient, TargetFormat::Png, small).value();
    EXPECT_EQ(png_layout(opaque), std::make_pair(3, false)) << "an opaque image ends as an RGB palette";
    gradient.pixels[3] = 0;
    // One transparent pixel: the transparent path, at most 256 colours with
    // their alpha (as a palette, or as RGBA where that is smaller).
    const Image again = decoded(encode_image(gradient, TargetFormat::Png, small).value(), "png");
    // The decoder may return RGB or RGBA, so the image is brought to four channels before the loop
    // reads an alpha from each pixel.
    const Image rgba = with_channels(again, 4);
    std::set<std::uint32_t> colours;
    for (size_t i = 0; i < rgba.pixel_count(); ++i) {
        const std::uint8_t* p = &rgba.pixels[i * 4];
        // Alpha is part of the key, so two entries that differ only in transparency count as two
        // colours.
        colours.insert(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
    }
    EXPECT_LE(colours.size(), 256u);
    // Reducing the colours must not spread the transparency: the one clear pixel stays fully clear
    // and its neighbour fully opaque.
    EXPECT_EQ(pixel_at(rgba, 0, 0)[3], 0);
    EXPECT_EQ(pixel_at(rgba, 1, 0)[3], 255);
    // Without pngSmall the encoder keeps the pixel layout.
    EXPECT_EQ(png_layout(encode_image(gradient, TargetFormat::Png, job_with_quality(80)).value()).first, 6);
}

std::string png_header_only(std::uint32_t width, std::uint32_t height) {
    std::string data;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((v >> shift) & 0xff);
    data += std::string("\x08\x02\x00\x00\x00", 5);
    // The checksum covers the chunk's name and data but not its length, which is why the length is
    // put in front only afterwards. The 0x0d there is 13: eight bytes of size and five of layout.
    const std::string body = "IHDR" + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    std::string out = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12) + body;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xff);
    return out;
}

// The limit is exclusive, so exactly 8,000,000 pixels still take the normal settings. Headers
// alone suffice since only the size matters, and bytes that are no PNG count as not large instead
// of failing.
TEST(ImageCodecs, PngOptimiserTakesItsLargeSettingsAboveEightMillionPixels) {
    EXPECT_FALSE(png_uses_large_settings(png_header_only(2828, 2828)));  // 7,997,584
    EXPECT_FALSE(png_uses_large_settings(png_header_only(4000, 2000)));  // 8,000,000
    EXPECT_TRUE(png_uses_large_settings(png_header_only(4000, 2001)));   // 8,004,000
    EXPECT_FALSE(png_uses_large_settings("no png at all"));
}

}  // namespace
}  // namespace vantoli::images
