/*
 * Resamples 8-bit pixels in two passes, across the rows and then down the columns, and works out
 * the size a picture is scaled to. contributions tables the weights of each direction from the
 * kernel and its support; filter_row applies the across table to one source row in floats, and
 * resize_image sums such rows with the down table, rounding to bytes once at the end.
 * resize_work_bytes repeats the sizes of those tables and buffers as arithmetic, so a change to
 * what resize_image allocates has to be made there too.
 */
#include "images/resize.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
            // At zero the formula below would divide 0 by 0; the limit there is 1.
            if (x < 1e-8) return 1.0;
            if (x >= 3.0) return 0.0;
            const double pix = std::numbers::pi * x;
            return 3.0 * std::sin(pix) * std::sin(pix / 3.0) / (pix * pix);
        }
    }
    return 0.0;
}

// Half the kernel's width in source pixels before any widening. It has to agree with where kernel
// drops to 0, or contributions would cut weights off.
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

// Weighs the source pixels around each destination pixel. Halving 4 pixels to 2 with Box gives
// scale 0.5, widen 2 and reach 1; destination 0 has its centre at 1.0 and takes source pixels 0
// and 1 with weight 0.5 each.
Contributions contributions(std::uint32_t source, std::uint32_t target, ResizeFilter filter) {
    const double scale = static_cast<double>(target) / source;
    const double widen = scale < 1.0 ? 1.0 / scale : 1.0;
    const double reach = support(filter) * widen;
    Contributions c;
    // Rounding outwards at both ends adds less than 2 to a span of twice the reach, so this many
    // weights hold it.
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
        // Dividing by a zero total would give weights that are not numbers, so the nearest source
        // pixel is taken whole, kept inside the last index.
        if (w.empty() || total == 0.0) {
            const auto nearest = std::min<std::int64_t>(source - 1, static_cast<std::int64_t>(centre));
            c.start[i] = static_cast<std::uint32_t>(nearest);
            c.count[i] = 1;
            c.weights[i * c.stride] = 1.0f;
            continue;
        }
        c.start[i] = static_cast<std::uint32_t>(left);
        c.count[i] = static_cast<std::uint32_t>(w.size());
        // Dividing by the total makes the weights sum to 1, so an even area keeps its value, also
        // at the borders where part of the kernel falls outside the image.
        for (std::size_t k = 0; k < w.size(); ++k) c.weights[i * c.stride + k] = static_cast<float>(w[k] / total);
    }
    return c;
}

std::uint8_t clamp_channel(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// One source row filtered across into `out` (`across.start.size()` pixels).
template <unsigned CH>
void filter_row(const std::uint8_t* row, const Contributions& across, float* out) {
    const auto width = static_cast<std::uint32_t>(across.start.size());
    for (std::uint32_t x = 0; x < width; ++x) {
        const float* w = &across.weights[x * across.stride];
        const std::uint8_t* src = row + std::size_t{across.start[x]} * CH;
        float sum[CH] = {};
        for (std::uint32_t j = 0; j < across.count[x]; ++j, src += CH)
            for (unsigned k = 0; k < CH; ++k) sum[k] += w[j] * src[k];
        for (unsigned k = 0; k < CH; ++k) out[x * CH + k] = sum[k];
    }
}

// Picks the version compiled for the channel count, whose inner loops have a fixed length. A count
// other than 1, 2 or 3 is read as 4.
void filter_row(const std::uint8_t* row, unsigned channels, const Contributions& across, float* out) {
    switch (channels) {
        case 1:
            return filter_row<1>(row, across, out);
        case 2:
            return filter_row<2>(row, across, out);
        case 3:
            return filter_row<3>(row, across, out);
        default:
            return filter_row<4>(row, across, out);
    }
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> ScaleRule::apply(std::uint32_t picture_width,
                                                         std::uint32_t picture_height) const {
    const double w = picture_width, h = picture_height;
    const double least = std::min({width / w, height / h, factor});
    // With no bound set the least is still infinity, and multiplying by it would give no usable
    // size. With only width set to 1600, a 4000 × 3000 picture gets 0.4 and becomes 1600 × 1200.
    if (least == NONE) return {picture_width, picture_height};
    const auto side = [least](std::uint32_t length) {
        const double value = std::round(length * least);  // halves away from zero
        // Casting a double beyond the range of the integer type is undefined, so it is limited
        // first.
        const double clamped = std::clamp(value, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
        const auto result = static_cast<std::uint32_t>(clamped);
        return result < 2 ? 1u : result;
    };
    return {side(picture_width), side(picture_height)};
}

std::uint64_t resize_work_bytes(std::uint32_t source_width, std::uint32_t source_height, std::uint8_t channels,
                                std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    const auto stride = [filter](std::uint32_t source, std::uint32_t target) {
        const double scale =
            static_cast<double>(std::max<std::uint32_t>(target, 1)) / std::max<std::uint32_t>(source, 1);
        // The same stride as in contributions, with zero sides counted as 1. Lanczos3 from 4000 to
        // 1000 gives 3 × 4 × 2 + 2 = 26.
        return static_cast<std::uint64_t>(std::ceil(support(filter) * std::max(1.0, 1.0 / scale) * 2.0)) + 2;
    };
    const std::uint64_t down = stride(source_height, height);
    const std::uint64_t row = std::uint64_t{width} * channels * sizeof(float);
    // The 2 added to each stride stands for the start and count entries, which are four bytes each
    // like a weight.
    const std::uint64_t weights =
        (stride(source_width, width) + 2) * width * sizeof(float) + (down + 2) * height * sizeof(float);
    // The extra row is the sums buffer of resize_image.
    return (down + 1) * row + weights;
}

Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    const unsigned ch = image.channels;
    const Contributions across = contributions(image.width, width, filter);
    const Contributions down = contributions(image.height, height, filter);
    // Source rows filtered across, in a ring as wide as the filter's reach
    // down: row r sits in slot r % slots, tagged with r once it is there.
    const std::size_t middle_row = std::size_t{width} * ch;
    // A destination row uses at most stride consecutive source rows, so no two of them share a
    // slot.
    const std::size_t slots = down.stride;
    std::vector<float> ring(slots * middle_row);
    // -1 matches no row number, so each slot is filled before its first use.
    std::vector<std::int64_t> held(slots, -1);
    const auto across_row = [&](std::uint32_t r) -> const float* {
        float* slot = ring.data() + (r % slots) * middle_row;
        if (held[r % slots] != r) {
            filter_row(image.pixels.data() + std::size_t{r} * image.row_bytes(), ch, across, slot);
            held[r % slots] = r;
        }
        return slot;
    };
    Image result;
    result.width = width;
    result.height = height;
    result.channels = image.channels;
    result.pixels.resize(std::size_t{height} * middle_row);
    std::vector<float> sums(middle_row);
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* w = &down.weights[y * down.stride];
        const float* first = across_row(down.start[y]);
        // The first row is assigned, not added, which clears the sums of the previous destination
        // row. contributions gives a count of at least 1, so w[0] exists.
        for (std::size_t i = 0; i < middle_row; ++i) sums[i] = w[0] * first[i];
        for (std::uint32_t j = 1; j < down.count[y]; ++j) {
            const float* src = across_row(down.start[y] + j);
            const float weight = w[j];
            for (std::size_t i = 0; i < middle_row; ++i) sums[i] += weight * src[i];
        }
        std::uint8_t* out = result.pixels.data() + y * result.row_bytes();
        for (std::size_t i = 0; i < middle_row; ++i) out[i] = clamp_channel(sums[i]);
    }
    return result;
}

}  // namespace vantoli::images
