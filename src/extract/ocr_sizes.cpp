// The sizes pages and images are recognised at, kept apart so that the
// recognition worker links them without the app's side of recognition.
#include <algorithm>
#include <cmath>
#include <limits>

#include "extract/ocr.h"

namespace vantoli {
namespace {

std::uint32_t clamp_pixels(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    // 792 × (2,000 / 792) comes out a hair under 2,000; rounding error must
    // not cost the largest side its last pixel.
    if (const double whole = std::round(value); std::abs(value - whole) < 1e-6) value = whole;
    constexpr double largest = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(std::min(std::trunc(value), largest));
}

}  // namespace

double page_render_scale(double width, double height, double max_dimension) {
    double largest = 1.0;
    if (!std::isnan(width)) largest = std::max(largest, width);
    if (!std::isnan(height)) largest = std::max(largest, height);
    return std::min(max_dimension / largest, OCR_MAX_RENDER_SCALE);
}

PixelSize page_render_size(double width, double height, double max_dimension) {
    const double scale = page_render_scale(width, height, max_dimension);
    return {clamp_pixels(width * scale), clamp_pixels(height * scale)};
}

std::optional<PixelSize> image_scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
    const std::uint32_t larger = std::max(width, height);
    if (larger <= max_dimension) return std::nullopt;
    const double scale = static_cast<double>(max_dimension) / static_cast<double>(larger);
    return PixelSize{clamp_pixels(width * scale), clamp_pixels(height * scale)};
}

}  // namespace vantoli
