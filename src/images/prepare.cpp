/*
 * Turns a job and a source file into a finished image in two steps: prepare_image decodes and
 * resizes, then encode_image writes the pixels in the target format. Between them stands
 * PreparedImage, which also holds the memory lease, so the bytes stay booked until it is
 * destroyed. MemoryBudget is shared by threads and makes them wait when their images together
 * would pass its total. scale_rule and resized_size are the one source of target sizes, used for
 * the decoder's hint, the memory estimate and the resize alike.
 */
#include "images/prepare.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "images/codecs.h"
#include "images/decode.h"
#include "images/png_optimize.h"

namespace vantoli::images {
namespace {

// JPEG has no alpha: a translucent pixel is laid on white.
Image flattened_on_white(const Image& image) {
    // Without alpha there is nothing to blend, and only the channel count is brought to three.
    if (!image.has_alpha()) return with_channels(image, 3);
    const Image rgba = with_channels(image, 4);
    Image out = Image::blank(image.width, image.height, 3);
    for (size_t i = 0; i < rgba.pixel_count(); ++i) {
        // Each channel is weighted by alpha, the rest filled with white: 100 at alpha 128 gives
        // (12800 + 127 * 255) / 255 = 177, rounded down.
        const unsigned a = rgba.pixels[i * 4 + 3];
        for (int c = 0; c < 3; ++c)
            out.pixels[i * 3 + c] = static_cast<std::uint8_t>((rgba.pixels[i * 4 + c] * a + (255 - a) * 255) / 255);
    }
    return out;
}

// Reduces the image to few colours before encoding, so unlike optimize_png alone it can change
// pixels. An alpha channel that is 255 throughout counts as no alpha, and the image is then
// quantized in three channels.
Result<std::string> encode_small_png(const Image& image) {
    Image source = image;
    bool translucent = false;
    if (image.has_alpha()) {
        source = with_channels(image, 4);
        for (size_t i = 0; i < source.pixel_count() && !translucent; ++i) translucent = source.pixels[i * 4 + 3] != 255;
    }
    std::string encoded;
    if (translucent) {
        // Fully transparent pixels all become one colour, so they share a
        // palette entry whatever colour they were stored with.
        for (size_t i = 0; i < source.pixel_count(); ++i)
            if (source.pixels[i * 4 + 3] == 0) std::fill_n(&source.pixels[i * 4], 4, 0);
        encoded = VTL_TRY(encode_png(VTL_TRY(quantize_256(source, 0.0f))));
    } else {
        encoded = VTL_TRY(encode_png(VTL_TRY(quantize_256(with_channels(image, 3), 0.875f))));
    }
    // The optimiser turns the reduced image into a palette PNG.
    if (auto optimized = optimize_png(encoded)) return std::move(*optimized);
    // Reached when optimize_png gives nothing; the plain encoding is still a valid answer.
    return encoded;
}

}  // namespace

// The moved-from lease loses its owner, so the bytes are given back once, by whichever lease holds
// them last.
MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // What this lease held goes back first, or those bytes would stay booked for good.
        if (m_owner) m_owner->give_back(m_bytes);
        m_owner = std::exchange(other.m_owner, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

MemoryBudget::Lease::~Lease() {
    if (m_owner) m_owner->give_back(m_bytes);
}

// Blocks until the bytes fit. With a total of 100 and 70 held, a request for 40 waits until at
// most 60 are held. A request above the total could never be met and gets nothing at once. A
// thread should not ask while it holds a lease, as it may wait for its own bytes. The budget must
// outlive its leases, which point back to it.
std::optional<MemoryBudget::Lease> MemoryBudget::reserve(std::uint64_t bytes) {
    if (bytes > m_total) return std::nullopt;
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return m_held + bytes <= m_total; });
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    return Lease(this, bytes);
}

std::uint64_t MemoryBudget::peak() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
    // Wakes all waiters because their requests differ in size: a single one woken might still not
    // fit while another would.
    m_freed.notify_all();
}

// Estimates the bytes for one image at its peak. A 4000×3000 source in 3 channels that keeps its
// size counts 36 million decoded plus 48 million for the encoder. The source size is the one the
// decoder will deliver, which may be smaller than the file's. Work memory is counted for Lanczos3
// whichever filter is used later.
std::uint64_t preparation_bytes(std::uint32_t source_width, std::uint32_t source_height, std::uint8_t channels,
                                std::uint32_t width, std::uint32_t height) {
    const std::uint64_t decoded = std::uint64_t{source_width} * source_height * channels;
    const std::uint64_t output = std::uint64_t{width} * height;
    const bool resized = width != source_width || height != source_height;
    // The resize's rows of floats between its two passes and its result.
    const std::uint64_t resizing =
        resized ? resize_work_bytes(source_width, source_height, channels, width, height, ResizeFilter::Lanczos3) +
                      output * channels
                : 0;
    // The encoders' own copy, in at most four channels.
    return decoded + resizing + output * 4;
}

// Goes by the extension alone; the content is not opened. Nothing for an unknown extension, which
// prepare_image takes as a conversion, to PNG if the job keeps the format.
std::optional<TargetFormat> source_format(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return TargetFormat::Jpeg;
    if (ext == "png") return TargetFormat::Png;
    if (ext == "webp") return TargetFormat::Webp;
    if (ext == "gif") return TargetFormat::Gif;
    if (ext == "bmp") return TargetFormat::Bmp;
    if (ext == "tif" || ext == "tiff") return TargetFormat::Tiff;
    if (ext == "ico") return TargetFormat::Ico;
    return std::nullopt;
}

// Sets only the fields the job names and leaves the others at the rule's defaults. 150 percent
// becomes a factor of 1.5, which no_enlarge lowers to 1.0.
std::optional<ScaleRule> scale_rule(const Job& job) {
    if (!job.resize) return std::nullopt;
    ScaleRule rule;
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ResizeWidth>)
                rule.width = r.value;
            else if constexpr (std::is_same_v<R, ResizeHeight>)
                rule.height = r.value;
            else if constexpr (std::is_same_v<R, ResizeFit>) {
                rule.width = r.width;
                rule.height = r.height;
            } else
                rule.factor = r.value / 100.0;
        },
        *job.resize);
    if (job.no_enlarge) rule.factor = std::min(rule.factor, 1.0);
    return rule;
}

std::pair<std::uint32_t, std::uint32_t> resized_size(const Job& job, std::uint32_t width, std::uint32_t height) {
    const auto rule = scale_rule(job);
    return rule ? rule->apply(width, height) : std::make_pair(width, height);
}

Result<PreparedImage> prepare_image(const std::filesystem::path& path, const Job& job, ResizeFilter filter,
                                    MemoryBudget* budget) {
    // Refused before anything is decoded or booked.
    if (is_animated(path)) return fail(std::string(ANIMATED_SKIPPED));
    const auto source = source_format(path);
    const TargetFormat target = job.format != TargetFormat::Keep ? job.format : source.value_or(TargetFormat::Png);
    PreparedImage prepared;
    // Handed to the decoder, which passes the sizes it found. The target is worked out from the
    // full size, the memory from the size to be decoded. The lease is stored in `prepared`, so an
    // early return gives it back.
    const auto take_from_budget = [&](const DecodedSize& size) -> Result<void> {
        const auto [width, height] = resized_size(job, size.full_width, size.full_height);
        // Past the pixel limit the image is refused below, before any resizing.
        if (!budget || std::uint64_t{width} * height > DECODE_PIXEL_LIMIT) return {};
        auto lease = budget->reserve(preparation_bytes(size.width, size.height, size.channels, width, height));
        if (!lease)
            return fail(fmt::format("Image is too large to resize in memory ({}×{} to {}×{})", size.full_width,
                                    size.full_height, width, height));
        prepared.lease = std::move(*lease);
        return {};
    };
    // A resize lets the decoder shrink on the way (JPEG), so a large photo
    // is never held whole.
    if (const auto rule = scale_rule(job)) {
        DecodedImage decoded = VTL_TRY(decode_image_for(path, *rule, take_from_budget));
        prepared.image = std::move(decoded.image);
        prepared.original_width = decoded.full_width;
        prepared.original_height = decoded.full_height;
    } else {
        prepared.image = VTL_TRY(decode_image(path, take_from_budget));
        prepared.original_width = prepared.image.width;
        prepared.original_height = prepared.image.height;
    }
    // Worked out from the original size, not from the decoded image: a 50 percent job on a photo
    // the decoder had already halved would otherwise be halved twice.
    const auto [width, height] = resized_size(job, prepared.original_width, prepared.original_height);
    // Enlarging is held to the decoder's own limit: a side typed too long
    // must fail this image, not exhaust the memory of the thread making it.
    if (std::uint64_t{width} * height > DECODE_PIXEL_LIMIT)
        return fail(fmt::format("Image is too large ({}×{})", width, height));
    if (width != prepared.image.width || height != prepared.image.height) {
        prepared.image = resize_image(prepared.image, width, height, filter);
        prepared.resized = true;
    }
    prepared.new_width = prepared.image.width;
    prepared.new_height = prepared.image.height;
    prepared.converted = !source || *source != target;
    prepared.target = target;
    if (!prepared.resized && !prepared.converted && !job.optimize) return fail(std::string(NOTHING_TO_DO));
    return prepared;
}

// `target` must be a real format, as prepare_image settles it; Keep is refused. Quality is held to
// 1 to 100, so 0 becomes 1 and 255 becomes 100.
Result<std::string> encode_image(const Image& image, TargetFormat target, const Job& job) {
    const int quality = std::clamp<int>(job.quality, 1, 100);
    switch (target) {
        case TargetFormat::Keep:
            return fail(std::string(NO_FORMAT));
        case TargetFormat::Jpeg:
            return encode_jpeg(flattened_on_white(image), quality);
        case TargetFormat::Png: {
            // Takes precedence over `optimize`, since the small encoding runs the optimiser
            // itself.
            if (job.png_small) return encode_small_png(image);
            std::string encoded = VTL_TRY(encode_png(image));
            if (job.optimize)
                if (auto optimized = optimize_png(encoded)) return std::move(*optimized);
            return encoded;
        }
        case TargetFormat::Webp:
            return encode_webp(image, quality);
        case TargetFormat::Gif:
            return encode_gif(image);
        case TargetFormat::Bmp:
            return encode_bmp(image);
        case TargetFormat::Tiff:
            return encode_tiff(image);
        case TargetFormat::Ico: {
            if (image.width <= ICO_LARGEST_SIDE && image.height <= ICO_LARGEST_SIDE)
                return encode_ico(with_channels(image, 4));
            // The smaller ratio makes both sides fit and keeps the proportions. A thin side could
            // round to zero, as 3 at a factor of 0.1 does, so each is at least 1.
            const double factor = std::min(static_cast<double>(ICO_LARGEST_SIDE) / image.width,
                                           static_cast<double>(ICO_LARGEST_SIDE) / image.height);
            const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(image.width * factor)));
            const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(image.height * factor)));
            return encode_ico(with_channels(resize_image(image, w, h, ResizeFilter::Box), 4));
        }
    }
    return fail(std::string(NO_FORMAT));
}

}  // namespace vantoli::images
