// Decoded pixels as the image tools pass them around: 8 bits a channel, rows
// top to bottom with no padding, 1 (grey), 2 (grey, alpha), 3 (RGB) or 4
// (RGBA, straight alpha) channels. Deeper inputs are brought to 8 bits when
// they are decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantoli::images {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 4;
    std::vector<std::uint8_t> pixels;

    bool has_alpha() const { return channels == 2 || channels == 4; }
    std::size_t row_bytes() const { return std::size_t{width} * channels; }
    std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }

    static Image blank(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
        return {width, height, channels, std::vector<std::uint8_t>(std::size_t{width} * height * channels)};
    }
};

// The same picture with `channels` channels: grey is spread to RGB, colour
// is made grey by luma, alpha is added as opaque or dropped (not blended).
Image with_channels(const Image& image, std::uint8_t channels);

// The `width` × `height` pixels from (x, y), which must lie inside.
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace vantoli::images
