// Lossless PNG recompression: the image data is unfiltered, reduced where no
// pixel changes (16 to 8 bits, alpha that is all opaque, colour that is all
// grey, at most 256 colours to a palette), refiltered with several row
// strategies and deflated again with libdeflate; the smallest wins. Every
// other chunk is kept. Works on the file's bytes alone; our own parser, every
// length and checksum checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantoli::images {

// Above this many pixels the optimiser tries fewer strategies at a lower level.
inline constexpr std::uint64_t PNG_LARGE_IMAGE_PIXELS = 8'000'000;

// Equivalent PNG bytes never larger than the input (the input itself when
// nothing smaller was found); nothing when the bytes are no PNG, a checksum
// does not match or the data is damaged.
std::optional<std::string> optimize_png(std::string_view png);

// Whether optimize_png takes its large-image settings for these bytes, by
// the size in their header (false when the header cannot be read).
bool png_uses_large_settings(std::string_view png);

}  // namespace vantoli::images
