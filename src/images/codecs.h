// The image codecs: decoders for PNG, JPEG, GIF (first frame), WebP (first
// frame), BMP, ICO, TIFF and, by extension, HEIC/HEIF/AVIF; encoders for
// every target format; the 256-colour quantiser. The decoders parse
// downloaded files with third-party libraries, so the app runs them only in
// the image worker (decode.h); the encoders see only our own pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "images/image.h"
#include "images/resize.h"

namespace vantoli::images {

// Largest image decoded, by the pixel count its header declares.
inline constexpr std::uint64_t DECODE_PIXEL_LIMIT = 120'000'000;

enum class DecodeFailure : std::uint8_t {
    Unsupported = 1,     // no format for the bytes, or the decoder could not start
    CouldNotDecode = 2,  // the decoder failed while reading the pixels
    TooLarge = 3,        // more than DECODE_PIXEL_LIMIT pixels by the header
    Heif = 4,            // the HEIC/HEIF/AVIF route failed
};

struct DecodeError {
    DecodeFailure kind = DecodeFailure::Unsupported;
    std::string cause;
    std::uint32_t width = 0;  // for TooLarge
    std::uint32_t height = 0;
};

// Whether the extension (lower case, no dot) selects the HEIF route.
bool is_heif_extension(std::string_view extension);

// Decodes a file's bytes: the format by its signature, else by the
// extension (lower case, no dot); the header's size is checked before a
// pixel is decoded; the result is turned upright by its EXIF orientation.
// With a `shrink` request, a JPEG is scaled in its inverse DCT by the
// largest of 1/2, 1/4 and 1/8 that leaves each side at least `gap` times
// what the rule gives for the full upright picture; the request then holds
// that full size.
struct ShrinkRequest {
    ScaleRule rule;
    unsigned gap = 1;
    std::uint32_t full_width = 0;  // out: set when the decoder shrank
    std::uint32_t full_height = 0;
};
std::expected<Image, DecodeError> decode_bytes(std::string_view bytes, std::string_view extension,
                                               ShrinkRequest* shrink = nullptr);

// The largest JPEG scale denominator (1, 2, 4 or 8) whose output, each side
// rounded up, is at least `gap` times `target` on both sides.
unsigned jpeg_shrink_denominator(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                 std::uint32_t target_height, unsigned gap);

// Whether a GIF delivers a second frame (one that fails to decode counts).
bool gif_has_second_frame(std::string_view bytes);

// Encoders. JPEG and BMP take grey or RGB; ICO takes RGBA of at most 256 a
// side; the others take any layout.
Result<std::string> encode_jpeg(const Image& image, int quality);
Result<std::string> encode_png(const Image& image);
Result<std::string> encode_webp(const Image& image, int quality);
Result<std::string> encode_gif(const Image& image);
Result<std::string> encode_bmp(const Image& image);
Result<std::string> encode_tiff(const Image& image);
Result<std::string> encode_ico(const Image& image);

// Reduces an RGB or RGBA image to at most 256 colours (same layout, every
// pixel one of the palette's), with error diffusion of the given strength.
Result<Image> quantize_256(const Image& image, float dithering);

}  // namespace vantoli::images
