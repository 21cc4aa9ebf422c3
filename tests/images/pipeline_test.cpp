// The image tools end to end on real files made here: each format through
// information, estimate, resize, convert and compress, every output decoded
// again; animations, a truncated JPEG, a PNG that declares 100,000 × 100,000
// pixels, a decoder that crashes, and outputs that never replace a file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <thread>
#include <tuple>

#include "base/time.h"
#include "core/child_process.h"
#include "core/database.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"
#include "images/codecs.h"
#include "images/decode.h"
#include "images/png_optimize.h"
#include "images/prepare.h"
#include "images/tools.h"
#include "support/temp_home.h"

namespace vantoli::images {
namespace {

// Runs during static initialisation, before any test body. The last argument 0 keeps a value
// already present in the environment, so a caller can point the tests at another worker folder.
// The crash test reads this variable back with getenv and needs it to be set.
[[maybe_unused]] const int WORKER_FROM_BUILD_TREE = setenv("VANTOLI_WORKER_DIR", VANTOLI_WORKER_DIR, 0);

// A photo-like picture: gradients with a little noise, so that lossy formats
// beat PNG on it.
Image photo(std::uint32_t width, std::uint32_t height, std::uint8_t channels = 3) {
    Image image = Image::blank(width, height, channels);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the sequence is the
            // same on every platform.
            seed = seed * 1103515245 + 12345;
            // The upper 16 bits modulo 9 give 0 to 8, and subtracting 4 gives noise from -4 to 4.
            // One noise value is shared by the three colour channels of a pixel.
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            auto* p = &image.pixels[(size_t{y} * width + x) * channels];
            // For width 160 the last column has red 159 * 255 / 160 = 253 before noise, so noise
            // can push it past 255, and in column 0 it can push it below 0; the clamp below
            // handles both. The fourth value is alpha, without noise, running from 255 down to 192
            // every 64 columns, so four-channel pictures really are partly transparent.
            const int values[4] = {int(x * 255 / width) + noise, int(y * 255 / height) + noise,
                                   int((x + y) * 127 / (width + height)) + 60 + noise, int(255 - (x % 64))};
            for (unsigned c = 0; c < channels; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(values[c], 0, 255));
        }
    return image;
}

// Takes the encoder's Result whole, so a failed encode shows up as a test failure with its full
// error text. ASSERT returns from this helper only: the calling test carries on, without the file
// having been written.
void save(const std::filesystem::path& path, const Result<std::string>& bytes) {
    ASSERT_TRUE(bytes.has_value()) << bytes.error().full();
    testing::write_file(path, *bytes);
}

// Sets only the format, paths and quality; everything else keeps Job's defaults. Tests switch off
// only_smaller or no_enlarge themselves where those defaults would hold an output back.
Job job_for(TargetFormat format, std::vector<std::string> paths = {}) {
    Job job;
    job.paths = std::move(paths);
    job.format = format;
    job.quality = 80;
    return job;
}

// An output decoded again in this process, by the decoders the worker runs:
// the worker's own path is exercised by every tool call that reads an input.
Image decode_output(const std::filesystem::path& path) {
    // A failed decode records a non-fatal failure and yields an empty Image, so the caller's size
    // checks then fail too instead of reading a missing value.
    auto image = decode_bytes(testing::read_file(path), lower_extension(path));
    EXPECT_TRUE(image.has_value()) << path << ": " << (image ? "" : image.error().cause);
    return image.value_or(Image{});
}

// One input format of the round trip. lossless says whether decoded pixels must equal the source
// exactly; GIF is marked false because its palette cannot hold all the colours of the photo.
struct FormatCase {
    const char* file;
    std::function<Result<std::string>(const Image&)> encode;
    std::uint8_t channels;
    bool lossless;
};

// A new fixture object is built for every test, so no files carry over between them. m_dir must
// stay declared before m_archive, whose initialiser reads it. The archive folder is only named
// here, not created, which lets tests check who creates it.
class ImagePipeline : public ::testing::Test {
protected:
    testing::TempDir m_dir;
    std::filesystem::path m_archive = m_dir.path() / "archive";
};

TEST_F(ImagePipeline, EveryFormatThroughInformationEstimateResizeConvertAndCompress) {
    const Image source = photo(160, 100);
    // The names matter as well as the bytes, since source_format and the Keep target work from the
    // path. The icon is scaled from 160×100 to 64×40, the same 0.4 on both sides, so halving the
    // width later still gives a whole-number height.
    const FormatCase cases[] = {
        {"photo.jpg", [](const Image& i) { return encode_jpeg(i, 92); }, 3, false},
        {"photo.png", [](const Image& i) { return encode_png(i); }, 3, true},
        {"shape.png", [](const Image& i) { return encode_png(with_channels(i, 4)); }, 4, true},
        {"photo.webp", [](const Image& i) { return encode_webp(i, 90); }, 3, false},
        {"photo.gif", [](const Image& i) { return encode_gif(i); }, 4, false},
        {"photo.bmp", [](const Image& i) { return encode_bmp(i); }, 3, true},
        {"photo.tiff", [](const Image& i) { return encode_tiff(i); }, 3, true},
        {"icon.ico",
         [](const Image& i) { return encode_ico(with_channels(resize_image(i, 64, 40, ResizeFilter::Box), 4)); }, 4,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto input = m_dir.path() / c.file;
        save(input, c.encode(source));
        const bool icon = std::string_view(c.file) == "icon.ico";
        const std::uint32_t w = icon ? 64 : 160, h = icon ? 40 : 100;

        const ImageInfo info = inspect_image(input.string());
        // gtest evaluates the streamed message only when the check fails, so the optional is
        // dereferenced only when it holds an error.
        EXPECT_FALSE(info.error.has_value()) << *info.error;
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_FALSE(info.animated);
        ASSERT_TRUE(info.thumb.has_value());
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // starts-with test.
        EXPECT_EQ(info.thumb->rfind("data:image/jpeg;base64,", 0), 0u);

        const Image decoded = decode_image(input).value();
        // The decoder may return a different channel count from the one encoded, so both sides are
        // compared as RGB; for shape.png this drops the alpha that was added before encoding. The
        // icon is left out because its pixels were scaled before they were saved.
        if (c.lossless && !icon) {
            EXPECT_EQ(with_channels(decoded, 3).pixels, source.pixels) << "a lossless format changed pixels";
        }

        // Resize to half the width, keep the format.
        Job resize = job_for(TargetFormat::Keep, {input.string()});
        // Only the width is given and the height must follow in proportion: 160×100 becomes 80×50
        // and the icon's 64×40 becomes 32×20.
        resize.resize = ResizeWidth{w / 2};
        // Without this an output no smaller than its input could be noted instead of written, and
        // the checks below need a file for every format.
        resize.only_smaller = false;
        const ImageEstimate estimate = estimate_image(input.string(), resize);
        EXPECT_FALSE(estimate.error.has_value()) << *estimate.error;
        EXPECT_GT(estimate.after_bytes, 0u);
        const ImageOutcome resized = process_image(0, input.string(), resize, m_archive);
        ASSERT_TRUE(resized.output.has_value())
            << resized.result.error.value_or("") << resized.result.note.value_or("");
        const Image resized_image = decode_output(*resized.output);
        EXPECT_EQ(resized_image.width, w / 2);
        EXPECT_EQ(resized_image.height, h / 2);
        EXPECT_EQ(resized.result.after, std::make_pair(w / 2, h / 2));

        // Convert to every other format; each result decodes at full size.
        for (TargetFormat target : {TargetFormat::Jpeg, TargetFormat::Png, TargetFormat::Webp, TargetFormat::Gif,
                                    TargetFormat::Bmp, TargetFormat::Tiff}) {
            SCOPED_TRACE(std::string(format_text(target)));
            // A job that asks for the format the file already has, with no other change, is
            // refused as nothing to do. The icon matches none of these targets, so it is converted
            // to all six.
            if (source_format(input) == target) continue;
            Job convert = job_for(target, {input.string()});
            convert.only_smaller = false;
            // Several inputs share the stem "photo", so different rows want the same output name
            // in this folder and later ones get a numbered name. The test therefore opens the path
            // the outcome reports and does not build one itself.
            convert.output = OutputFolder{(m_dir.path() / "converted").string()};
            const ImageOutcome converted = process_image(0, input.string(), convert, m_archive);
            ASSERT_TRUE(converted.output.has_value()) << converted.result.error.value_or("");
            const Image again = decode_output(*converted.output);
            EXPECT_EQ(again.width, w);
            EXPECT_EQ(again.height, h);
            // The reported size must be that of the file on disk, since it is also what gets
            // stored with the session.
            EXPECT_EQ(converted.result.after_bytes, std::filesystem::file_size(*converted.output));
        }

        // Compress: PNG goes to the lossless optimiser and keeps every pixel.
        if (source_format(input) == TargetFormat::Png) {
            Job compress = job_for(TargetFormat::Keep, {input.string()});
            compress.optimize = true;
            const ImageOutcome optimized = process_image(0, input.string(), compress, m_archive);
            EXPECT_FALSE(optimized.result.error.has_value()) << *optimized.result.error;
            // Both endings are right: a smaller file under the "(optimized)" name, or a note that
            // the input was already small enough. Which one occurs depends on how tightly
            // encode_png packed the picture.
            if (optimized.output) {
                EXPECT_EQ(optimized.output->filename().string(), input.stem().string() + " (optimized).png");
                // Compared with four channels so that alpha counts as well; the optimiser may
                // store fewer channels as long as the picture decodes to the same values.
                EXPECT_EQ(with_channels(decode_output(*optimized.output), 4).pixels, with_channels(decoded, 4).pixels);
            } else {
                EXPECT_EQ(optimized.result.note, std::string(WELL_OPTIMIZED));
            }
        }
    }
}

TEST_F(ImagePipeline, OptimizedPngKeepsEveryPixelAndNeverGrows) {
    // Few colours in RGBA: the optimiser makes a palette and drops alpha.
    Image flat = Image::blank(300, 120, 4);
    for (size_t i = 0; i < flat.pixel_count(); ++i) {
        // i / 300 is the row, so v runs through 0, 60, 120 and 180 from one row to the next. With
        // blue fixed at 9 and alpha at 255 the whole picture holds just four colours.
        const std::uint8_t v = static_cast<std::uint8_t>((i / 300) % 4 * 60);
        flat.pixels[i * 4] = v, flat.pixels[i * 4 + 1] = 255 - v, flat.pixels[i * 4 + 2] = 9,
                        flat.pixels[i * 4 + 3] = 255;
    }
    const std::string png = encode_png(flat).value();
    const auto once = optimize_png(png);
    ASSERT_TRUE(once.has_value());
    EXPECT_LT(once->size(), png.size());
    const auto path = m_dir.path() / "flat.png";
    testing::write_file(path, *once);
    // Decoding goes through the file because decode_image takes a path. Widening to four channels
    // puts back the opaque alpha that the optimiser may have removed.
    EXPECT_EQ(with_channels(decode_image(path).value(), 4).pixels, flat.pixels);
    // Already as small as it gets: the very same bytes.
    EXPECT_EQ(optimize_png(*once), *once);
    EXPECT_FALSE(optimize_png("not a png").has_value());
    std::string damaged = png;
    // The signature takes 8 bytes and the IHDR chunk 25, so the second chunk starts at offset 33
    // and byte 40 is the last letter of its type. Flipping bits there breaks both the type and its
    // CRC, and the optimiser must report an error, not return a file.
    damaged[40] ^= 0x55;
    EXPECT_FALSE(optimize_png(damaged).has_value());
}

// ---- hostile and unusual inputs ----------------------------------------------

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xff);
    std::string body = std::string(type) + std::string(data);
    out += body;
    // The CRC covers type and data but not the length, which is why the two are joined in body
    // first. Correct checksums keep a decoder from rejecting the made-up file for the wrong
    // reason.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xff);
    return out;
}

// A well-formed header with almost nothing behind it. 100,000 is 0x000186A0, written as 00 01 86
// A0 for each side, which claims 10,000,000,000 pixels. The single IDAT byte is no valid
// compressed stream, so the expected "too large" message can appear only if the size is judged
// before pixels are decoded.
std::string huge_png() {
    std::string header;
    for (std::uint32_t v : {100'000u, 100'000u})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xff);
    // The length is passed explicitly because the literal contains zero bytes, at which the plain
    // constructor would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", "x") +
           png_chunk("IEND", "");
}

// Two frames of the same picture, written with giflib.
std::string two_frame_gif() {
    const std::string still = encode_gif(photo(16, 16)).value();
    // The still's image block runs from its descriptor (0x2C) to the trailer.
    const size_t descriptor = still.find('\x2c', 13 + 3 * 256);
    const std::string block = still.substr(descriptor, still.size() - 1 - descriptor);
    // The still's last byte, the trailer, is cut off, the image block is appended a second time,
    // and ";" closes the file again as the trailer.
    return still.substr(0, still.size() - 1) + block + ";";
}

// An animated WebP of two frames around the lossless still's bitstream.
std::string two_frame_webp() {
    const std::string still = encode_webp(photo(16, 16, 4), 100).value();
    // The first 12 bytes are "RIFF", the file size and "WEBP"; what follows can be placed
    // unchanged inside an animation frame.
    const std::string vp8l = still.substr(12);  // the VP8L chunk, header included
    const auto le24 = [](std::uint32_t v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff)};
    };
    const auto le32 = [&](std::uint32_t v) { return le24(v) + char((v >> 24) & 0xff); };
    const auto chunk = [&](std::string_view type, const std::string& data) {
        return std::string(type) + le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? "\0" : "");
    };
    // The flag byte 0x12 marks animation and alpha. WebP stores canvas sides minus one, so 15
    // stands for the 16 pixels of the still. The explicit length 4 keeps the zero bytes after the
    // flags.
    std::string body = chunk("VP8X", std::string("\x12\0\0\0", 4) + le24(15) + le24(15));
    body += chunk("ANIM", std::string(6, '\0'));
    // Each frame carries five 24-bit fields, x, y, width minus one, height minus one and a
    // duration of 100 ms, then one flag byte. That makes 16 bytes before the still's chunk.
    for (int i = 0; i < 2; ++i)
        body += chunk("ANMF", le24(0) + le24(0) + le24(15) + le24(15) + le24(100) + '\0' + vp8l);
    // The RIFF size counts the four letters "WEBP" and the chunks, but not the eight bytes of
    // "RIFF" and the size field itself, hence body.size() + 4.
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size() + 4)) + "WEBP" + body;
}

// bytes is a function so that a row's file is made when its turn comes. decode_error is matched as
// a prefix, which lets a row leave out the part of the message that comes from the decoding
// library.
struct HostileCase {
    const char* name;
    const char* file;
    std::function<std::string()> bytes;
    bool animated;
    const char* decode_error;  // the start of decode_image's error; null: decodes
};

TEST_F(ImagePipeline, AnimationsTruncationAndHugeHeaders) {
    const std::string jpeg = encode_jpeg(photo(200, 150), 90).value();
    // The rows separate name from content. The same animated WebP counts as animated under
    // "anim.WEBP", in capitals, but not under "anim.png", while it decodes under both; a PNG named
    // .jpg decodes as well. So is_animated trusts the extension and the decoder looks at the
    // bytes. The JPEG row captures jpeg by reference, so jpeg must outlive the table.
    const HostileCase cases[] = {
        {"animated GIF", "anim.gif", two_frame_gif, true, nullptr},
        {"one-frame GIF", "still.gif", [] { return encode_gif(photo(16, 16)).value(); }, false, nullptr},
        {"animated WebP", "anim.WEBP", two_frame_webp, true, nullptr},
        {"animated WebP named png", "anim.png", two_frame_webp, false, nullptr},
        {"truncated JPEG", "cut.jpg", [&] { return jpeg.substr(0, jpeg.size() / 2); }, false,
         "Could not decode image: "},
        {"100,000 × 100,000 PNG", "huge.png", huge_png, false, "Image is too large (100000×100000)"},
        {"text named png", "notes.png", [] { return std::string("just some words"); }, false,
         "Unsupported or damaged image: "},
        {"PNG named jpg", "really.jpg", [] { return encode_png(photo(10, 10)).value(); }, false, nullptr},
        {"damaged GIF", "broken.gif", [] { return std::string("GIF89a\x10"); }, false, "Unsupported or damaged image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = m_dir.path() / c.file;
        testing::write_file(path, c.bytes());
        EXPECT_EQ(is_animated(path), c.animated);
        const auto decoded = decode_image(path);
        if (c.decode_error) {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().full().rfind(c.decode_error, 0), 0u) << decoded.error().full();
            // Every tool reports the failure in its record and goes on.
            const ImageInfo info = inspect_image(path.string());
            // The record must carry the very text decode_image gave, with sizes left at zero and
            // no thumbnail, so the user sees the same reason in every tool.
            EXPECT_EQ(info.error, decoded.error().full());
            EXPECT_EQ(info.width, 0u);
            EXPECT_FALSE(info.thumb.has_value());
        } else {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().full();
        }
        if (c.animated) {
            // Both animated inputs decode without error and a PNG target is a real change, so the
            // only reason for the refusal is the animation itself.
            const ImageOutcome outcome = process_image(0, path.string(), job_for(TargetFormat::Png), m_archive);
            EXPECT_EQ(outcome.result.error, std::string(ANIMATED_SKIPPED));
            EXPECT_FALSE(outcome.output.has_value());
        }
    }
    const auto missing = decode_image(m_dir.path() / "gone.png");
    ASSERT_FALSE(missing.has_value());
    // A missing file gives the system's own message, except that a .HEIC name, also matched in
    // capitals, leads to advice about libheif1 in the check that follows.
    EXPECT_EQ(missing.error().full(), "No such file or directory (os error 2)");
    const auto heic = decode_image(m_dir.path() / "gone.HEIC");
    ASSERT_FALSE(heic.has_value());
    EXPECT_NE(heic.error().full().find("libheif1"), std::string::npos) << heic.error().full();
}

// A decoder that crashes or hangs takes its worker with it, not us.
TEST_F(ImagePipeline, ACrashingDecoderFailsOnlyItsImage) {
    const auto workers = m_dir.path() / "workers";
    std::filesystem::create_directories(workers);
    // Stands in for the real worker under the same file name. The shell sends SIGSEGV, signal 11,
    // to itself, so the parent sees a true death by signal and not just an exit code.
    testing::write_file(workers / "vantoli-image", "#!/bin/sh\nkill -SEGV $$\n");
    // A freshly written file has no execute permission; without it the launch itself would fail
    // and the signal path would not be tested.
    std::filesystem::permissions(workers / "vantoli-image", std::filesystem::perms::owner_all);
    const auto path = m_dir.path() / "photo.png";
    save(path, encode_png(photo(8, 8)));
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string saved = std::getenv("VANTOLI_WORKER_DIR");
    setenv("VANTOLI_WORKER_DIR", workers.c_str(), 1);
    const auto decoded = decode_image(path);
    // Restored before the first ASSERT, which would leave the test on failure and let every later
    // test in this process run the crashing worker.
    setenv("VANTOLI_WORKER_DIR", saved.c_str(), 1);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().full().rfind("Could not decode image: the decoder stopped with signal 11", 0), 0u)
        << decoded.error().full();
    // The same file decodes once the real worker is back. This shows that the picture was good and
    // that the crash left nothing broken in this process.
    EXPECT_TRUE(decode_image(path).has_value());
}

// A HEIC photo made with libheif's own HEVC encoder.
std::string encode_heic(const Image& rgb) {
    // Declared first and therefore destroyed last, after the encoder and image that are used with
    // it. The raw pointers below exist only because the C functions return their results through
    // out-parameters; each is then handed to an owner.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* raw_encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw_encoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(raw_encoder, heif_encoder_release);
    // A low quality keeps the HEIC small. The later check that the PNG made from it is larger
    // depends on this.
    heif_encoder_set_lossy_quality(encoder.get(), 30);
    heif_image* raw_image = nullptr;
    heif_image_create(int(rgb.width), int(rgb.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw_image);
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, int(rgb.width), int(rgb.height), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // libheif may pad its rows, so stride can exceed the 192 bytes of a 64-pixel RGB row. Copying
    // row by row with separate steps for source and target keeps the picture from shearing.
    for (std::uint32_t y = 0; y < rgb.height; ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), rgb.pixels.data() + y * rgb.row_bytes(), rgb.row_bytes());
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr).code != heif_error_Ok)
        return {};
    std::string out;
    // The library takes a plain function pointer, so the lambda captures nothing and gets the
    // string through the last argument, passed as &out below. It appends, which also works if the
    // data comes in several pieces.
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* sink) {
                           static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

// HEIC photos decode through libheif, loaded by the worker only for them, and
// a conversion from HEIC is kept even when it is larger.
TEST_F(ImagePipeline, HeicPhotosDecodeAndTheirConversionsAreKept) {
    // The HEVC encoder keeps a little memory until the process ends, so it
    // runs in a child that leaves before the leak check.
    const auto input = m_dir.path() / "photo.HEIC";
    // The child has its own memory, so the file is what carries the photo back and the lambda's
    // return value becomes the exit code. 3 means that there was no HEIC to write, which skips the
    // test; any other non-zero end is a failure.
    const auto encoded = testing::run_in_child(m_dir.path() / "encoder-stderr.txt", [&] {
        const std::string heic = encode_heic(photo(64, 48));
        if (heic.empty()) return 3;
        testing::write_file(input, heic);
        return 0;
    });
    if (encoded.exited_with(3)) GTEST_SKIP() << "libheif has no HEVC encoder here";
    ASSERT_TRUE(encoded.exited_with(0)) << encoded.describe();
    const auto decoded = decode_image(input);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 48u);
    Job to_png = job_for(TargetFormat::Png, {input.string()});
    const ImageOutcome outcome = process_image(0, input.string(), to_png, m_archive);
    ASSERT_TRUE(outcome.output.has_value()) << outcome.result.error.value_or(outcome.result.note.value_or(""));
    // only_smaller keeps its default here, and the larger PNG is still written. A JPEG source in
    // the same position is only noted, as OutputsThatWouldNotPayAreNotedNotWritten shows.
    EXPECT_GT(outcome.result.after_bytes, outcome.result.before_bytes);
    EXPECT_EQ(outcome.output->filename(), "photo.png");
    // Bytes libheif cannot read: the message names the packages to install.
    testing::write_file(m_dir.path() / "broken.heic", "not a photo");
    const auto broken = decode_image(m_dir.path() / "broken.heic");
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().full().find("sudo apt install libheif1"), std::string::npos) << broken.error().full();
}

// ---- placing outputs -----------------------------------------------------------

bool leaves_temporaries(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".vantoli-", 0) == 0) return true;
    return false;
}

TEST_F(ImagePipeline, OutputsNeverReplaceAFileAndLeaveNoPartialFile) {
    const auto input = m_dir.path() / "beach.png";
    save(input, encode_png(photo(120, 80)));
    // The text is not a picture, so any overwrite shows at once when the file is read back. It
    // occupies the name the conversion wants, which forces "beach (2).jpg".
    testing::write_file(m_dir.path() / "beach.jpg", "the user's own file");
    Job convert = job_for(TargetFormat::Jpeg, {input.string()});
    const ImageOutcome first = process_image(0, input.string(), convert, m_archive);
    ASSERT_TRUE(first.output.has_value()) << first.result.error.value_or("");
    EXPECT_EQ(first.output->filename(), "beach (2).jpg");
    EXPECT_EQ(testing::read_file(m_dir.path() / "beach.jpg"), "the user's own file");
    EXPECT_FALSE(leaves_temporaries(m_dir.path()));
}

// The batch's workers archive their inputs into one month folder that none
// of them found: each must see the folder another made as made, not as taken.
TEST_F(ImagePipeline, WorkersMakingOneMonthFolderAtOnceAllSucceed) {
    constexpr int ROUNDS = 300, WORKERS = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        // A new number each round means that at least two levels are missing, the round's folder
        // and the month, and in the first round the archive as well. Threads can therefore collide
        // at more than one level.
        const auto month = m_archive / std::to_string(round) / "2026-12";
        std::latch start(WORKERS);
        // Sized before the threads start, and thread k writes only errors[k], so no lock is
        // needed. The vector is read only after every join.
        std::vector<std::string> errors(WORKERS);
        std::vector<std::thread> workers;
        for (int k = 0; k < WORKERS; ++k)
            workers.emplace_back([&, k] {
                // Releases all four threads together, once the last has arrived, so that their
                // first attempts to create the folders overlap. Starting them one by one would
                // often let the first finish before the next began.
                start.arrive_and_wait();
                if (auto made = create_missing_folders(month); !made) errors[k] = made.error().full();
            });
        for (auto& worker : workers) worker.join();
        for (const auto& error : errors) ASSERT_EQ(error, "") << "round " << round;
    }
}

TEST_F(ImagePipeline, ReplaceArchivesTheInputAndTheBatchRecordsOneSession) {
    const auto db_path = m_dir.path() / "v.db";
    auto db = open_database(db_path).value();
    const auto a = m_dir.path() / "a.png", b = m_dir.path() / "b.png";
    save(a, encode_png(photo(200, 100)));
    save(b, encode_png(photo(100, 50)));
    // Two good inputs around one job, with a missing file last: it must get its own error without
    // stopping the batch or the recording.
    Job job = job_for(TargetFormat::Jpeg, {a.string(), b.string(), (m_dir.path() / "missing.png").string()});
    job.output = OutputReplace{};
    // run_batch does the work on files and record_batch then writes what happened to the database,
    // so the outcomes must exist before anything is recorded.
    const BatchAnswer answer = record_batch(db, job, run_batch(job, m_archive), m_archive).value();
    ASSERT_EQ(answer.results.size(), 3u);
    ASSERT_TRUE(answer.session_id.has_value());
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "a.jpg"));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_TRUE(answer.results[2].error.has_value());
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(answer.results[i].dst.has_value())
            << answer.results[i].error.value_or("") << answer.results[i].note.value_or("");
    const auto actions = load_session_actions(db, *answer.session_id).value();
    // Each replaced input gives two actions in order, archive and then image_output: a.png has 0
    // and 1, b.png has 2 and 3. The missing file gives none.
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].kind, "archive");
    EXPECT_EQ(actions[1].kind, "image_output");
    EXPECT_EQ(actions[0].src, a.string());
    EXPECT_EQ(actions[1].dst, (m_dir.path() / "a.jpg").string());
    EXPECT_TRUE(std::filesystem::exists(actions[0].dst));
    auto rows = db.query("SELECT kind, category, size, created_dirs, note FROM actions ORDER BY id").value();
    // An archive row stores the original's size and an image_output row the new file's. The
    // archive folder made during the batch is listed on the output's row, while the archive row
    // has an empty list.
    const std::vector<std::tuple<std::string, std::string, std::int64_t, std::string, std::optional<std::string>>>
        expected = {
            {"archive", "Image (original)", std::int64_t(answer.results[0].before_bytes), "[]",
             "Original kept in the archive"},
            {"image_output", "Image", std::int64_t(answer.results[0].after_bytes), created_dirs_json({m_archive}),
             std::nullopt},
        };
    for (size_t i = 0; i < 4; ++i) {
        // The step is taken and checked for all four rows, even those whose contents are not
        // compared, so too few stored rows would fail here.
        ASSERT_TRUE(rows.step().value());
        if (i >= 2) continue;  // b's actions are a's again
        EXPECT_EQ(std::make_tuple(rows.text(0), rows.text(1), rows.int64(2), rows.text(3), rows.optional_text(4)),
                  expected[i]);
    }
    EXPECT_EQ(answer.results[0].after_bytes, std::filesystem::file_size(m_dir.path() / "a.jpg"));
    EXPECT_EQ(answer.results[2].before_bytes, 0u);
    EXPECT_EQ(answer.results[2].before, std::make_pair(0u, 0u));
    EXPECT_EQ(answer.results[2].after, std::make_pair(0u, 0u));

    // Nothing written: no session. No paths: no results either.
    const std::vector<std::string> failing = {(m_dir.path() / "gone.png").string()};
    // One list has a path that fails and the other is empty. They give one result and none, and
    // neither may open a session, so the count below stays at the one from the first batch.
    for (const auto& paths : {failing, std::vector<std::string>{}}) {
        const Job nothing = job_for(TargetFormat::Webp, paths);
        const BatchAnswer none = record_batch(db, nothing, run_batch(nothing, m_archive), m_archive).value();
        EXPECT_EQ(none.results.size(), paths.size());
        EXPECT_FALSE(none.session_id.has_value());
    }
    auto sessions = db.query("SELECT COUNT(*) FROM sessions").value();
    ASSERT_TRUE(sessions.step().value());
    EXPECT_EQ(sessions.int64(0), 1);
}

// ---- estimates, information, names and notes --------------------------------------

Image grey(std::uint32_t width, std::uint32_t height) {
    Image image = Image::blank(width, height, 1);
    std::fill(image.pixels.begin(), image.pixels.end(), 128);
    return image;
}

TEST_F(ImagePipeline, EstimatesEncodeSmallImagesWholeAndSampleLargeOnes) {
    // BMP sizes are exact, so the estimate shows which way it went.
    const auto whole = m_dir.path() / "whole.png", sampled = m_dir.path() / "sampled.png";
    // 1600 × 960 is the largest size here that is still encoded whole; one more column gives
    // 1,536,960 pixels and switches to sampling.
    save(whole, encode_png(grey(1600, 960)));  // 1,536,000 pixels
    save(sampled, encode_png(grey(1601, 960)));
    // 54 bytes of headers, then rows of three bytes a pixel padded to a multiple of four. A
    // 219-pixel row takes 657 bytes, padded to 660, so a 219×219 tile makes 660 * 219 + 54 =
    // 144,594 bytes.
    const auto bmp_size = [](std::uint64_t width, std::uint64_t height) {
        return 54 + (width * 3 + 3) / 4 * 4 * height;
    };
    const Job bmp = job_for(TargetFormat::Bmp);
    EXPECT_EQ(estimate_image(whole.string(), bmp).after_bytes, bmp_size(1600, 960));
    // Sampling encodes 16 tiles of 219×219 and scales their total by the ratio of pixels: 16 *
    // 144,594 * 1,536,960 / 767,376 = 4,633,664. A whole encode would give 4,611,894, so the two
    // routes cannot be confused. The multiplication comes before the division to keep the
    // precision.
    EXPECT_EQ(estimate_image(sampled.string(), bmp).after_bytes,
              16 * bmp_size(219, 219) * (1601 * 960) / (16 * 219 * 219));
    // An icon is always encoded whole.
    const Job ico = job_for(TargetFormat::Ico);
    EXPECT_EQ(estimate_image(sampled.string(), ico).after_bytes,
              encode_image(grey(1601, 960), TargetFormat::Ico, ico).value().size());

    const auto missing = (m_dir.path() / "gone.png").string();
    const ImageEstimate gone = estimate_image(missing, bmp);
    EXPECT_EQ(gone.before_bytes, 0u);
    EXPECT_EQ(gone.after_bytes, 0u);
    EXPECT_EQ(gone.error, "No such file or directory (os error 2)");
    // Keeping the format with no resize and no optimising changes nothing. The input's size is
    // still reported, but there is no estimate beside the message.
    const ImageEstimate unchanged = estimate_image(whole.string(), job_for(TargetFormat::Keep));
    EXPECT_EQ(unchanged.before_bytes, std::filesystem::file_size(whole));
    EXPECT_EQ(unchanged.after_bytes, 0u);
    EXPECT_EQ(unchanged.error, std::string(NOTHING_TO_DO));

    // Five paths: a group of four, then one; the answer keeps their order.
    Job five = bmp;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) five.paths.push_back((m_dir.path() / name).string());
    // Inserting at index 2 gives a, b, whole, c, d. Only the middle file exists, so index 2 must
    // succeed and index 4, alone in the second group, must fail.
    five.paths.insert(five.paths.begin() + 2, whole.string());
    const auto estimates = estimate_job(five);
    ASSERT_EQ(estimates.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(estimates[i].path, five.paths[i]);
    EXPECT_FALSE(estimates[2].error.has_value());
    EXPECT_TRUE(estimates[4].error.has_value());
    EXPECT_TRUE(estimate_job(job_for(TargetFormat::Bmp)).empty());
}

TEST_F(ImagePipeline, InformationTakesTheFormatFromTheNameAlone) {
    const auto jpeg_named_png = m_dir.path() / "photo.png";
    save(jpeg_named_png, encode_jpeg(photo(40, 30), 80));
    // Only photo.png exists, and it holds JPEG bytes. The rows show that a leading dot starts no
    // extension, that only the last of several extensions counts, and that upper-casing goes
    // beyond ASCII. The format is filled in even where the file cannot be read.
    const struct {
        const char* name;
        const char* format;
    } cases[] = {{"noext", ""}, {".hidden", ""}, {"archive.tar.gz", "GZ"}, {"scan.jpé", "JPÉ"}, {"photo.png", "PNG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageInfo info = inspect_image((m_dir.path() / c.name).string());
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.format, c.format);
        if (std::string_view(c.name) == "photo.png") {
            EXPECT_EQ(info.width, 40u);
            EXPECT_EQ(info.bytes, std::filesystem::file_size(jpeg_named_png));
            EXPECT_FALSE(info.error.has_value());
            continue;
        }
        EXPECT_EQ(info.bytes, 0u);
        EXPECT_EQ(info.width, 0u);
        EXPECT_EQ(info.height, 0u);
        EXPECT_FALSE(info.thumb.has_value());
        EXPECT_EQ(info.error, "No such file or directory (os error 2)");
    }
    // The repeated path is not merged: each entry gets its own record, at its own place, with the
    // unreadable one between them.
    const auto twice =
        inspect_images({jpeg_named_png.string(), (m_dir.path() / "x.gif").string(), jpeg_named_png.string()});
    ASSERT_EQ(twice.size(), 3u);
    EXPECT_EQ(twice[0].path, jpeg_named_png.string());
    EXPECT_EQ(twice[1].name, "x.gif");
    EXPECT_EQ(twice[2].path, jpeg_named_png.string());
    EXPECT_TRUE(inspect_images({}).empty());
}

// Information over many files runs on the image pool: never more image
// workers at once than the pool has threads, answers still in path order.
TEST_F(ImagePipeline, InformationOverManyFilesKeepsToThePool) {
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        const auto path = m_dir.path() / fmt::format("photo-{}.jpg", i);
        // Widths run from 300 to 339, so each picture can be told from its width, and a result put
        // in the wrong place would fail below.
        save(path, encode_jpeg(photo(300 + i, 200), 80));
        paths.push_back(path.string());
    }
    // The value is dropped: taking it here makes the second reading cover only the call to
    // inspect_images, not workers used earlier in the process.
    take_image_worker_peak();
    const auto infos = inspect_images(paths);
    const unsigned peak = take_image_worker_peak();
    EXPECT_GE(peak, 1u);
    EXPECT_LE(peak, image_pool_size());
    ASSERT_EQ(infos.size(), paths.size());
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i].path, paths[i]);
        EXPECT_EQ(infos[i].width, 300 + i);
        EXPECT_FALSE(infos[i].error.has_value()) << *infos[i].error;
    }
}

// Enlargements share the batch's memory budget: with room for two, the four
// never hold more than two shares at once and all are written; an image that
// alone needs more than the whole budget fails with its sentence and writes
// nothing, while the batch goes on.
TEST_F(ImagePipeline, BatchResizesShareOneMemoryBudget) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        const auto path = m_dir.path() / fmt::format("small-{}.png", i);
        save(path, encode_png(photo(20, 20)));
        paths.push_back(path.string());
    }
    // Read from a decoded file, not assumed, because the memory a picture needs depends on the
    // channels the decoder returns.
    const std::uint8_t channels = decode_image(paths[0]).value().channels;
    const std::uint64_t share = preparation_bytes(20, 20, channels, 1000, 1000);
    Job job = job_for(TargetFormat::Keep, paths);
    job.resize = ResizeFit{1000, 1000};
    // With the default setting these 20×20 pictures would not be enlarged to 1000×1000 and would
    // need hardly any memory.
    job.no_enlarge = false;
    job.only_smaller = false;

    // Two and a half shares: two pictures fit together and a third must wait until one gives its
    // share back.
    MemoryBudget room_for_two(share * 2 + share / 2);
    const auto outcomes = run_batch(job, m_archive, room_for_two);
    ASSERT_EQ(outcomes.size(), 4u);
    for (const auto& o : outcomes) {
        EXPECT_TRUE(o.output.has_value()) << o.result.error.value_or("") << o.result.note.value_or("");
        EXPECT_EQ(o.result.after, std::make_pair(1000u, 1000u));
    }
    // Timing may keep two pictures from ever overlapping, so only one share is certain as the
    // lower bound.
    EXPECT_GE(room_for_two.peak(), share);
    EXPECT_LE(room_for_two.peak(), share * 2);

    const auto small = m_dir.path() / "tiny.png";
    save(small, encode_png(photo(2, 2)));
    Job mixed = job_for(TargetFormat::Keep, {paths[0], small.string()});
    mixed.resize = ResizeWidth{1000};
    mixed.no_enlarge = false;
    mixed.only_smaller = false;
    // One byte less than the 20×20 picture needs. It can never fit, so it has to fail at once and
    // not wait for memory. The 2×2 picture has a smaller source, needs less, and goes through.
    MemoryBudget too_small(share - 1);
    const auto first = run_batch(mixed, m_archive, too_small);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].result.error, "Image is too large to resize in memory (20×20 to 1000×1000)");
    EXPECT_FALSE(first[0].output.has_value());
    EXPECT_TRUE(first[1].output.has_value()) << first[1].result.error.value_or("");
    EXPECT_LE(too_small.peak(), share - 1);
}

// Gathers six bits per character and emits a byte whenever eight are waiting; count is the number
// of bits not yet emitted. For "TW", 19 and 22 give 1238 with 12 bits; shifting right by 4 leaves
// 77, "M", and 4 bits wait. Input must consist of alphabet characters and end padding, since
// nothing else is handled.
std::string from_base64(std::string_view text) {
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<std::uint32_t>(ALPHABET.find(c));
        if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xff);
    }
    return out;
}

TEST_F(ImagePipeline, ThumbnailsAreJpegsOfAtMost160ASideWithoutAlpha) {
    const struct {
        const char* file;
        Image image;
        // The 16×16 picture is enlarged to 160×160, so 160 is the target for the longer side and
        // not just a limit. 400×100 shrinks by 0.4 to 160×40.
        std::uint32_t width, height;
    } cases[] = {{"small.png", photo(16, 16, 4), 160, 160}, {"wide.png", photo(400, 100), 160, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = m_dir.path() / c.file;
        save(path, encode_png(c.image));
        const ImageInfo info = inspect_image(path.string());
        ASSERT_TRUE(info.thumb.has_value()) << info.error.value_or("");
        constexpr std::string_view PREFIX = "data:image/jpeg;base64,";
        ASSERT_EQ(info.thumb->substr(0, PREFIX.size()), PREFIX);
        const auto thumb = decode_bytes(from_base64(std::string_view(*info.thumb).substr(PREFIX.size())), "jpg");
        ASSERT_TRUE(thumb.has_value()) << thumb.error().cause;
        EXPECT_EQ(thumb->width, c.width);
        EXPECT_EQ(thumb->height, c.height);
        EXPECT_EQ(thumb->channels, 3);
    }
}

// A few flat bands: the lossless optimiser shrinks it well below 98 %.
Image banded(std::uint32_t width, std::uint32_t height) {
    Image image = Image::blank(width, height, 3);
    // i / width is the row, so neighbouring rows differ and the pattern repeats every four rows,
    // with four colours in all.
    for (size_t i = 0; i < image.pixel_count(); ++i) {
        const auto v = static_cast<std::uint8_t>(i / width % 4 * 60);
        image.pixels[i * 3] = v, image.pixels[i * 3 + 1] = 255 - v, image.pixels[i * 3 + 2] = 9;
    }
    return image;
}

TEST_F(ImagePipeline, PreparationNamesItsTargetAndRefusesJobsThatChangeNothing) {
    const std::string jpeg = encode_jpeg(photo(50, 50), 80).value();
    // The first five fields are the file and the job; the rest are expectations. error is null
    // where preparation must succeed, and otherwise the other expectations are not checked.
    struct PrepareCase {
        const char* file;
        TargetFormat format;
        bool optimize, png_small;
        std::optional<Resize> resize;
        TargetFormat target;
        bool converted, resized;
        const char* error;
    };
    // Every file holds the same 50×50 JPEG, so the differences come from name and job. ".jpe"
    // under Keep becomes PNG and counts as converted. 99 percent of 50 is 49.5, which rounds back
    // to 50 and leaves nothing to do. png_small alone is no change either.
    const PrepareCase cases[] = {
        {"photo.JPG", TargetFormat::Keep, true, false, std::nullopt, TargetFormat::Jpeg, false, false, nullptr},
        {"scan.jpe", TargetFormat::Keep, false, false, std::nullopt, TargetFormat::Png, true, false, nullptr},
        {"photo.jpeg", TargetFormat::Webp, false, false, std::nullopt, TargetFormat::Webp, true, false, nullptr},
        {"photo.jpg", TargetFormat::Keep, false, false, ResizePercent{50}, TargetFormat::Jpeg, false, true, nullptr},
        {"photo.jfif", TargetFormat::Keep, false, false, ResizePercent{99}, TargetFormat::Jpeg, false, false,
         NOTHING_TO_DO.data()},
        {"photo.png", TargetFormat::Png, false, true, std::nullopt, TargetFormat::Png, false, false,
         NOTHING_TO_DO.data()},
        {"photo.jpg", TargetFormat::Keep, false, false, ResizeWidth{1'000'000}, TargetFormat::Jpeg, false, false,
         "Image is too large (1000000×1000000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = m_dir.path() / c.file;
        testing::write_file(path, jpeg);
        Job job = job_for(c.format);
        job.optimize = c.optimize;
        job.png_small = c.png_small;
        job.resize = c.resize;
        // Needed by the row that asks for a width of 1,000,000: with enlarging off it would stay
        // at 50×50 and never reach the size limit.
        job.no_enlarge = false;
        const auto prepared = prepare_image(path, job, ResizeFilter::Lanczos3);
        if (c.error) {
            ASSERT_FALSE(prepared.has_value());
            EXPECT_EQ(prepared.error().full(), c.error);
            continue;
        }
        ASSERT_TRUE(prepared.has_value()) << prepared.error().full();
        EXPECT_EQ(prepared->target, c.target);
        EXPECT_EQ(prepared->converted, c.converted);
        EXPECT_EQ(prepared->resized, c.resized);
        EXPECT_EQ(prepared->original_width, 50u);
        EXPECT_EQ(prepared->new_width, c.resized ? 25u : 50u);
        EXPECT_EQ(prepared->image.width, prepared->new_width);
    }
}

TEST_F(ImagePipeline, LargeJpegsAreShrunkWhileDecodedAndKeepTheirOwnSize) {
    const auto path = m_dir.path() / "large.jpg";
    save(path, encode_jpeg(photo(1600, 1200), 90));
    Job job = job_for(TargetFormat::Keep);
    job.resize = ResizeWidth{200};
    // The budget is far from tight here; it serves as a gauge, since its peak shows how many
    // pixels were held.
    MemoryBudget budget(RESIZE_MEMORY_BUDGET);
    const auto prepared = prepare_image(path, job, ResizeFilter::Lanczos3, &budget);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().full();
    EXPECT_EQ(std::make_pair(prepared->original_width, prepared->original_height), std::make_pair(1600u, 1200u));
    EXPECT_TRUE(prepared->resized);
    EXPECT_EQ(std::make_pair(prepared->image.width, prepared->image.height), std::make_pair(200u, 150u));
    // Decoded at a quarter (twice the target), and only that was taken from the budget.
    EXPECT_EQ(budget.peak(), preparation_bytes(400, 300, 3, 200, 150));
    // The reference takes the long way, decoding everything and then resizing. The two cannot
    // match byte for byte, so the mean difference per channel value must stay under 1.5 of 255
    // levels.
    const Image whole = resize_image(decode_image(path).value(), 200, 150, ResizeFilter::Lanczos3);
    double total = 0;
    for (size_t i = 0; i < whole.pixels.size(); ++i)
        total += std::abs(int(whole.pixels[i]) - int(prepared->image.pixels[i]));
    EXPECT_LT(total / static_cast<double>(whole.pixels.size()), 1.5);

    // Information gives the picture's own size beside a thumbnail from the shrunk pixels.
    const ImageInfo info = inspect_image(path.string());
    EXPECT_EQ(std::make_pair(info.width, info.height), std::make_pair(1600u, 1200u));
    ASSERT_TRUE(info.thumb.has_value()) << info.error.value_or("");

    // A PNG has no such shortcut: decoded whole.
    const auto png = m_dir.path() / "large.png";
    save(png, encode_png(photo(1600, 1200)));
    MemoryBudget whole_budget(RESIZE_MEMORY_BUDGET);
    ASSERT_TRUE(prepare_image(png, job, ResizeFilter::Lanczos3, &whole_budget).has_value());
    EXPECT_EQ(whole_budget.peak(), preparation_bytes(1600, 1200, 3, 200, 150));
}

class ImageOutputs : public testing::TempHome {};

TEST_F(ImageOutputs, OutputNamesFollowTheJob) {
    const auto archive = home() / "archive";
    const auto month = archive / format_local(unix_now(), "%Y-%m");
    // written is joined to the row's folder with operator/, which returns the right side alone
    // when it is absolute. That lets rows with their own output folder name a full path in the
    // same field.
    struct NameCase {
        const char* name;
        TargetFormat format;
        std::optional<Resize> resize;
        Output output;
        const char* already_there;      // a file the user has beside the input
        std::filesystem::path written;  // relative to the row's folder, or absolute
    };
    const NameCase cases[] = {
        {"optimize", TargetFormat::Keep, std::nullopt, OutputAlongside{}, nullptr, "beach (optimized).png"},
        {"resize to webp", TargetFormat::Webp, ResizeWidth{60}, OutputAlongside{}, nullptr, "beach (60×40).webp"},
        {"convert", TargetFormat::Jpeg, std::nullopt, OutputAlongside{}, nullptr, "beach.jpg"},
        {"convert, name taken", TargetFormat::Jpeg, std::nullopt, OutputAlongside{}, "beach.jpg", "beach (2).jpg"},
        {"replace", TargetFormat::Jpeg, std::nullopt, OutputReplace{}, nullptr, "beach.jpg"},
        {"new folder", TargetFormat::Jpeg, std::nullopt, OutputFolder{(home() / "out/deeper").string()}, nullptr,
         home() / "out/deeper/beach.jpg"},
        {"folder under ~", TargetFormat::Jpeg, std::nullopt, OutputFolder{"~/Pictures/small"}, nullptr,
         home() / "Pictures/small/beach.jpg"},
    };
    const std::string png = encode_png(banded(120, 80)).value();
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder, so an output from one row cannot occupy the name another
        // expects.
        const auto folder = home() / fmt::format("row{}", row++);
        const auto input = folder / "beach.png";
        testing::write_file(input, png);
        if (c.already_there) testing::write_file(folder / c.already_there, "the user's own file");
        Job job = job_for(c.format, {input.string()});
        job.resize = c.resize;
        // Without this the first row, which keeps format and size, would be refused as nothing to
        // do.
        job.optimize = true;
        job.only_smaller = false;
        job.output = c.output;
        const ImageOutcome outcome = process_image(0, input.string(), job, archive);
        ASSERT_TRUE(outcome.output.has_value()) << outcome.result.error.value_or(outcome.result.note.value_or(""));
        EXPECT_EQ(*outcome.output, folder / c.written);
        EXPECT_EQ(outcome.result.dst, outcome.output->string());
        EXPECT_GT(decode_output(*outcome.output).width, 0u);
        if (c.already_there) EXPECT_EQ(testing::read_file(folder / c.already_there), "the user's own file");
        const bool replaced = std::holds_alternative<OutputReplace>(c.output);
        EXPECT_EQ(std::filesystem::exists(input), !replaced);
        // Only a replacing job moves the input. It then lies in the month folder with its bytes
        // unchanged, which is what makes it possible to bring it back.
        EXPECT_EQ(outcome.archived.has_value(), replaced);
        if (replaced) {
            EXPECT_EQ(outcome.archived->first, input);
            EXPECT_EQ(outcome.archived->second.parent_path(), month);
            EXPECT_EQ(testing::read_file(outcome.archived->second), png);
        }
    }
}

TEST_F(ImageOutputs, ReplaceReencodesAJpegUnderItsOwnStemWithTheTableExtension) {
    const auto archive = home() / "archive";
    const auto input = home() / "scan.JPEG";
    save(input, encode_jpeg(photo(160, 120), 100));
    Job job = job_for(TargetFormat::Keep, {input.string()});
    job.optimize = true;
    // Far below the quality 100 of the input, so the new file is smaller and passes the default
    // only_smaller rule.
    job.quality = 40;
    job.output = OutputReplace{};
    const ImageOutcome outcome = process_image(0, input.string(), job, archive);
    ASSERT_TRUE(outcome.output.has_value()) << outcome.result.error.value_or(outcome.result.note.value_or(""));
    // The output takes the extension the program uses for JPEG, while the archived original keeps
    // "scan.JPEG" exactly. As the two names differ, the old file must also be gone from the
    // folder.
    EXPECT_EQ(*outcome.output, home() / "scan.jpg");
    ASSERT_TRUE(outcome.archived.has_value());
    EXPECT_EQ(outcome.archived->second, archive / format_local(unix_now(), "%Y-%m") / "scan.JPEG");
    EXPECT_FALSE(std::filesystem::exists(input));
}

TEST_F(ImagePipeline, OutputsThatWouldNotPayAreNotedNotWritten) {
    const auto jpeg = m_dir.path() / "photo.jpg";
    save(jpeg, encode_jpeg(photo(160, 120), 10));
    const std::uint64_t jpeg_size = std::filesystem::file_size(jpeg);
    const auto small_png = m_dir.path() / "small.png";
    // Already optimised before it is saved, and optimising such bytes again returns them
    // unchanged, so the later job cannot gain anything.
    save(small_png, Result<std::string>(optimize_png(encode_png(banded(120, 80)).value()).value()));

    Job to_png = job_for(TargetFormat::Png, {jpeg.string()});
    const ImageOutcome bigger = process_image(0, jpeg.string(), to_png, m_archive);
    ASSERT_TRUE(bigger.result.too_big.has_value()) << bigger.result.error.value_or("");
    // too_big holds the size the output would have had, while after_bytes stays at the original's
    // size because nothing was written.
    const std::uint64_t n = *bigger.result.too_big;
    EXPECT_GE(n, jpeg_size);
    EXPECT_EQ(bigger.result.after_bytes, jpeg_size);
    EXPECT_EQ(bigger.result.note,
              fmt::format("Not saved — it would be {} ({:.1f}× the original {}). PNG keeps every pixel exactly, so "
                          "photos get bigger — WebP or JPG keep them small.",
                          size_text(n), double(n) / double(jpeg_size), size_text(jpeg_size)));
    EXPECT_FALSE(bigger.result.error.has_value());
    EXPECT_FALSE(bigger.output.has_value());

    to_png.png_small = true;
    const ImageOutcome reduced = process_image(0, jpeg.string(), to_png, m_archive);
    ASSERT_TRUE(reduced.result.note.has_value()) << reduced.result.error.value_or("");
    // With png_small on, the note must end after the size comparison: the sentence about WebP and
    // JPG belongs only to the full-colour PNG.
    EXPECT_EQ(reduced.result.note->substr(reduced.result.note->size() - 2), ").") << *reduced.result.note;

    Job optimize = job_for(TargetFormat::Keep, {small_png.string()});
    optimize.optimize = true;
    const ImageOutcome well = process_image(0, small_png.string(), optimize, m_archive);
    EXPECT_EQ(well.result.note, std::string(WELL_OPTIMIZED));
    EXPECT_EQ(well.result.after_bytes, std::filesystem::file_size(small_png));
    EXPECT_FALSE(well.output.has_value());
    // Only the two inputs are left, so no output, temporary file or archive folder was made along
    // the way.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 2);
}

TEST(ImageTexts, SizesLabelsAndTiles) {
    // Sizes use decimal units. A single byte already shows as 1 KB, and 999,999 bytes stay in KB
    // as 1000 because the switch to MB comes at exactly 1,000,000.
    EXPECT_EQ(size_text(0), "0 KB");
    EXPECT_EQ(size_text(1), "1 KB");
    EXPECT_EQ(size_text(999'999), "1000 KB");
    EXPECT_EQ(size_text(1'000'000), "1.0 MB");
    Job job = job_for(TargetFormat::Keep);
    job.resize = ResizePercent{50};
    // The label names the resize even though the format is kept; without one, a new format reads
    // as converted and Keep as optimised.
    EXPECT_EQ(session_label(job, 2), "Resized 2 images");
    EXPECT_EQ(session_label(job_for(TargetFormat::Webp), 1), "Converted 1 image");
    EXPECT_EQ(session_label(job_for(TargetFormat::Keep), 5), "Optimized 5 images");
    // Four starts per side make the 16 tiles of the estimate. Each tile is centred in its quarter:
    // for 2000 the first centre is 250, and 250 - 109 = 141.
    EXPECT_EQ(tile_starts(2000, 219), (std::vector<std::uint32_t>{141, 641, 1141, 1641}));
    EXPECT_EQ(tile_starts(3000, 219), (std::vector<std::uint32_t>{266, 1016, 1766, 2516}));
    // A tile as long as the side leaves only one possible place, so all four starts are 0 and none
    // goes negative or past the end.
    EXPECT_EQ(tile_starts(100, 100), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(tile_starts(20000, 219), (std::vector<std::uint32_t>{2391, 7391, 12391, 17391}));
    EXPECT_EQ(thumbnail_size(16, 16), std::make_pair(160u, 160u));
    EXPECT_EQ(thumbnail_size(4000, 1000), std::make_pair(160u, 40u));
    // 3 * 160 / 1000 is 0.48, which would round to nothing; a side is held at 1 at least.
    EXPECT_EQ(thumbnail_size(1000, 3), std::make_pair(160u, 1u));
    job.resize = ResizePercent{50};
    // Half of 333 is 166.5 and rounds up to 167. Zero percent, next, gives 1×1 and not an empty
    // picture.
    EXPECT_EQ(resized_size(job, 333, 200), std::make_pair(167u, 100u));
    job.resize = ResizePercent{0};
    EXPECT_EQ(resized_size(job, 333, 200), std::make_pair(1u, 1u));
    job.resize = ResizePercent{99};
    EXPECT_EQ(resized_size(job, 50, 50), std::make_pair(50u, 50u));  // 49.5 rounds up: not resized
    job.resize = ResizeWidth{1000};
    EXPECT_EQ(resized_size(job, 4000, 3000), std::make_pair(1000u, 750u));
    job.resize = ResizeFit{800, 800};
    // The tighter side decides: 800 / 4000 = 0.2 is less than 800 / 3000, so both sides are scaled
    // by 0.2.
    EXPECT_EQ(resized_size(job, 4000, 3000), std::make_pair(800u, 600u));
    job.resize = ResizeWidth{8000};
    // no_enlarge is on by default, so a width beyond the original leaves the size as it is; the
    // next check switches it off and gets double.
    EXPECT_EQ(resized_size(job, 4000, 3000), std::make_pair(4000u, 3000u));
    job.no_enlarge = false;
    EXPECT_EQ(resized_size(job, 4000, 3000), std::make_pair(8000u, 6000u));
}

}  // namespace
}  // namespace vantoli::images
