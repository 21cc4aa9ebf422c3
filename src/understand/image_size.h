// The pixel size of an image from its header alone: JPEG, PNG, GIF, BMP,
// WebP, TIFF (and the camera raw formats built on it), HEIF and AVIF, ICO
// and PSD. Nothing is decoded; every length and offset is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/regular_file.h"

namespace vantoli {

// Width and height, or nothing for an unknown format, a damaged header or a
// zero size. `head` is the start of the file; headers that may lie further
// (a JPEG frame after large metadata, a TIFF directory anywhere) are read
// from `file` within its size.
std::optional<std::pair<uint64_t, uint64_t>> image_pixel_size(const RegularFile& file, std::string_view head);

}  // namespace vantoli
