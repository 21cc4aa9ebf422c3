#include "images/resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vantoli::images {
namespace {

double kernel(ResizeFilter filter, double x) {
    x = std::fabs(x);
    switch (filter) {
        case ResizeFilter::Triangle:
            return x < 1.0 ? 1.0 - x : 0.0;
        case ResizeFilter::Box:
            return x <= 0.5 ? 1.0 : 0.0;
        case ResizeFilter::Lanczos3: {
            if (x < 1e-8) return 1.0;
            if (x >= 3.0) return 0.0;
            const double pix = std::numbers::pi * x;
            return 3.0 * std::sin(pix) * std::sin(pix / 3.0) / (pix * pix);
        }
    }
    return 0.0;
}

double support(ResizeFilter filter) {
    switch (filter) {
        case ResizeFilter::Triangle:
            return 1.0;
        case ResizeFilter::Box:
            return 0.5;
        case ResizeFilter::Lanczos3:
            return 3.0;
    }
    return 1.0;
}

// For each destination index, the first source index and its weights.
struct Contributions {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `stride` per destination index
    std::size_t stride = 0;
};

Contributions contributions(std::uint32_t source, std::uint32_t target, ResizeFilter filter) {
    const double scale = static_cast<double>(target) / source;
    const double widen = scale < 1.0 ? 1.0 / scale : 1.0;
    const double reach = support(filter) * widen;
    Contributions c;
    c.stride = static_cast<std::size_t>(std::ceil(reach * 2.0)) + 2;
    c.start.resize(target);
    c.count.resize(target);
    c.weights.assign(c.stride * target, 0.0f);
    for (std::uint32_t i = 0; i < target; ++i) {
        const double centre = (i + 0.5) / scale;
        const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - reach)));
        const auto right = static_cast<std::int64_t>(std::min<double>(source, std::ceil(centre + reach)));
        double total = 0.0;
        std::vector<double> w;
        for (std::int64_t j = left; j < right && w.size() < c.stride; ++j) {
            const double value = kernel(filter, (j + 0.5 - centre) / widen);
            w.push_back(value);
            total += value;
        }
        if (w.empty() || total == 0.0) {
            const auto nearest = std::min<std::int64_t>(source - 1, static_cast<std::int64_t>(centre));
            c.start[i] = static_cast<std::uint32_t>(nearest);
            c.count[i] = 1;
            c.weights[i * c.stride] = 1.0f;
            continue;
        }
        c.start[i] = static_cast<std::uint32_t>(left);
        c.count[i] = static_cast<std::uint32_t>(w.size());
        for (std::size_t k = 0; k < w.size(); ++k) c.weights[i * c.stride + k] = static_cast<float>(w[k] / total);
    }
    return c;
}

std::uint8_t clamp_channel(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    const unsigned ch = image.channels;
    // Horizontal pass into floats, then vertical into bytes.
    const Contributions across = contributions(image.width, width, filter);
    std::vector<float> middle(std::size_t{width} * image.height * ch);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * image.row_bytes();
        float* out = middle.data() + std::size_t{y} * width * ch;
        for (std::uint32_t x = 0; x < width; ++x) {
            const float* w = &across.weights[x * across.stride];
            for (unsigned k = 0; k < ch; ++k) {
                float sum = 0.0f;
                for (std::uint32_t j = 0; j < across.count[x]; ++j) sum += w[j] * row[(across.start[x] + j) * ch + k];
                out[x * ch + k] = sum;
            }
        }
    }
    const Contributions down = contributions(image.height, height, filter);
    Image result = Image::blank(width, height, image.channels);
    const std::size_t middle_row = std::size_t{width} * ch;
    std::vector<float> sums(middle_row);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        const float* w = &down.weights[y * down.stride];
        for (std::uint32_t j = 0; j < down.count[y]; ++j) {
            const float* src = middle.data() + (down.start[y] + j) * middle_row;
            const float weight = w[j];
            for (std::size_t i = 0; i < middle_row; ++i) sums[i] += weight * src[i];
        }
        std::uint8_t* out = result.pixels.data() + y * result.row_bytes();
        for (std::size_t i = 0; i < middle_row; ++i) out[i] = clamp_channel(sums[i]);
    }
    return result;
}

}  // namespace vantoli::images
