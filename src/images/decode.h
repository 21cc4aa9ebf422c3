// Reading image files for the image tools. The decoders are third-party code
// fed with downloaded files, so decode_image runs them in the image worker
// (`vantoli-image`, a helper process started per image under the document
// reader's limits: address space, CPU seconds, a wall-clock deadline, and
// the size declared in the header checked before a pixel is decoded). A
// decoder that crashes, runs away or exhausts its memory fails that image
// with "Could not decode image"; the app goes on.
//
// Usage:
//     if (is_animated(path)) ...;
//     const Image image = VTL_TRY(decode_image(path));
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "images/image.h"
#include "images/resize.h"

namespace vantoli::images {

// Limits of one decode in the worker.
inline constexpr std::uint64_t IMAGE_WORKER_ADDRESS_SPACE = std::uint64_t{3} << 29;  // 1.5 GiB
inline constexpr unsigned IMAGE_WORKER_CPU_SECONDS = 30;
inline constexpr std::chrono::milliseconds IMAGE_WORKER_DEADLINE{60'000};

// Messages.
inline constexpr std::string_view UNSUPPORTED_IMAGE = "Unsupported or damaged image";
inline constexpr std::string_view UNDECODABLE_IMAGE = "Could not decode image";

// The extension of a path's file name in lower case, without the dot; empty
// when the name has none (or its only dot is its first character).
std::string lower_extension(const std::filesystem::path& path);

// Whether the file holds an animation: a ".webp" whose bytes contain "ANIM",
// a ".gif" that delivers a second frame. Never fails: what cannot be read is
// not animated.
bool is_animated(const std::filesystem::path& path);

// The pixels a decode delivers: `width` × `height` with `channels`, of a
// picture whose full upright size is `full_width` × `full_height` (larger
// when the decoder shrank it on the way, see decode_image_for).
struct DecodedSize {
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
};

// Asked with the decoded size before this process allocates the pixels; its
// failure becomes the decode's.
using PixelGate = std::function<Result<void>(const DecodedSize&)>;

struct DecodedImage {
    Image image;
    std::uint32_t full_width = 0;  // the picture's upright size before any shrink
    std::uint32_t full_height = 0;
};

// A decoder that can shrink while it decodes may then deliver fewer pixels:
// no fewer than `DECODE_SHRINK_GAP` times the size `rule` gives for the
// full picture on each side, so that the caller's own filter makes the last
// step. JPEG does (scaling by 1/2, 1/4 or 1/8 in its inverse DCT); the
// other formats are decoded whole.
inline constexpr unsigned DECODE_SHRINK_GAP = 2;

// The file's pixels, upright. Fails with "{system message} (os error {n})"
// when the file cannot be opened, UNSUPPORTED_IMAGE or UNDECODABLE_IMAGE with
// the codec's reason as cause, "Image is too large ({w}×{h})", or, for
// HEIC/HEIF/AVIF, a sentence that says which packages read them.
Result<Image> decode_image(const std::filesystem::path& path, const PixelGate& gate = {});

// decode_image for a caller that will scale the picture by `rule`: the
// same failures, but the pixels may come shrunk as said above.
Result<DecodedImage> decode_image_for(const std::filesystem::path& path, const ScaleRule& rule,
                                      const PixelGate& gate = {});

// The most image workers that ran at the same time since the last call,
// which starts the count again from those running now.
unsigned take_image_worker_peak();

// The image worker's main(): `vantoli-image decode <extension>` reads the
// file on descriptor 0 and writes its answer to descriptor 1;
// `vantoli-image gif-frames` answers by exit code (0: a second frame).
int image_worker_main(int argc, char** argv);

// The "(os error n)" text of a system error number.
std::string os_error_text(int code);

}  // namespace vantoli::images
