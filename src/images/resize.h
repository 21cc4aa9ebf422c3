// Resampling with a separable filter, in linear steps over 8-bit channels
// (each channel filtered on its own; alpha is not premultiplied).
#pragma once

#include <cstdint>

#include "images/image.h"

namespace vantoli::images {

enum class ResizeFilter : std::uint8_t {
    Triangle,  // linear interpolation, support 1: fast, for estimates
    Lanczos3,  // three lobes, support 3: for results that are kept
    Box,       // each new pixel the average of the source pixels it covers
};

// The image scaled to exactly `width` × `height` (each at least 1). When
// shrinking, the filter is widened by the scale so every source pixel counts.
Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter);

}  // namespace vantoli::images
