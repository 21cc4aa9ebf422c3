// Preparation and encoding, the core both the estimate and the batch build
// on: prepare_image decodes a file and resizes it as the job asks (refusing
// animations and jobs that change nothing); encode_image turns pixels into
// the bytes of the target format with the job's quality and PNG options.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "images/image.h"
#include "images/job.h"
#include "images/resize.h"

namespace vantoli::images {

inline constexpr std::string_view ANIMATED_SKIPPED = "Animated image — skipped so the animation isn't lost";
inline constexpr std::string_view NOTHING_TO_DO = "Nothing to do — choose a format, a size or Optimize";
inline constexpr std::string_view NO_FORMAT = "No format chosen";
inline constexpr std::uint32_t ICO_LARGEST_SIDE = 256;

// The bytes of pixels that the images being prepared at once may hold
// together. Enlarging to just under the pixel limit takes close to a
// gigabyte per image, so a batch takes them in turn, not all together.
inline constexpr std::uint64_t RESIZE_MEMORY_BUDGET = std::uint64_t{2} << 30;  // 2 GiB

// Bytes shared by the threads of one batch: a thread waits until its share
// fits beside what the others hold.
class MemoryBudget {
public:
    // Gives its bytes back when it ends.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* owner, std::uint64_t bytes) : m_owner(owner), m_bytes(bytes) {}
        MemoryBudget* m_owner = nullptr;
        std::uint64_t m_bytes = 0;
    };

    explicit MemoryBudget(std::uint64_t total) : m_total(total) {}
    std::uint64_t total() const { return m_total; }
    // Waits until `bytes` fit; nothing when they exceed the whole budget.
    std::optional<Lease> reserve(std::uint64_t bytes);
    // The most bytes held at once so far.
    std::uint64_t peak() const;

private:
    void give_back(std::uint64_t bytes);
    const std::uint64_t m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_held = 0;
    std::uint64_t m_peak = 0;
};

// The pixel buffers that preparing and encoding a W × H image with
// `channels` channels (as decoded, perhaps already shrunk) as a `width` ×
// `height` one hold at once.
std::uint64_t preparation_bytes(std::uint32_t source_width, std::uint32_t source_height, std::uint8_t channels,
                                std::uint32_t width, std::uint32_t height);

// The format an input's extension names; nothing for an unknown one.
std::optional<TargetFormat> source_format(const std::filesystem::path& path);

struct PreparedImage {
    Image image;
    std::uint32_t original_width = 0;
    std::uint32_t original_height = 0;
    bool resized = false;
    std::uint32_t new_width = 0;
    std::uint32_t new_height = 0;
    bool converted = false;
    TargetFormat target = TargetFormat::Png;  // never Keep
    MemoryBudget::Lease lease;                // held until the image is encoded and dropped
};

// The job's resize as a rule the decoder can apply too; nothing without one.
std::optional<ScaleRule> scale_rule(const Job& job);

// The size a job's resize gives a W × H image (the image's own size when
// the job has none).
std::pair<std::uint32_t, std::uint32_t> resized_size(const Job& job, std::uint32_t width, std::uint32_t height);

// With a budget, the image's pixels are taken from it before they are
// allocated, and an image that alone needs more than the whole budget fails.
Result<PreparedImage> prepare_image(const std::filesystem::path& path, const Job& job, ResizeFilter filter,
                                    MemoryBudget* budget = nullptr);

Result<std::string> encode_image(const Image& image, TargetFormat target, const Job& job);

}  // namespace vantoli::images
