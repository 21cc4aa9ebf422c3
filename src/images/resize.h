// Resampling with a separable filter, in linear steps over 8-bit channels
// (each channel filtered on its own; alpha is not premultiplied), and the
// rule that gives the size a picture is scaled to.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

#include "images/image.h"

namespace vantoli::images {

enum class ResizeFilter : std::uint8_t {
    Triangle,  // linear interpolation, support 1: fast, for estimates
    Lanczos3,  // three lobes, support 3: for results that are kept
    Box,       // each new pixel the average of the source pixels it covers
};

// A scale known before the picture's size is: the factor for a W × H
// picture is the least of width ÷ W, height ÷ H and factor (a bound left
// at infinity does not count). Both sides are scaled by it and rounded to
// the nearest pixel, halves away from zero; a side below 2 becomes 1.
struct ScaleRule {
    static constexpr double NONE = std::numeric_limits<double>::infinity();
    double width = NONE;
    double height = NONE;
    double factor = NONE;

    std::pair<std::uint32_t, std::uint32_t> apply(std::uint32_t picture_width, std::uint32_t picture_height) const;
};

// The image scaled to exactly `width` × `height` (each at least 1). When
// shrinking, the filter is widened by the scale so every source pixel counts.
// Rows are filtered across as the filter down needs them, so besides the
// result only a few rows of the filter's reach are held.
Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter);

// The bytes resize_image holds besides its source and result.
std::uint64_t resize_work_bytes(std::uint32_t source_width, std::uint32_t source_height, std::uint8_t channels,
                                std::uint32_t width, std::uint32_t height, ResizeFilter filter);

}  // namespace vantoli::images
