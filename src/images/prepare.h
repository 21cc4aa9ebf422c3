// Preparation and encoding, the core both the estimate and the batch build
// on: prepare_image decodes a file and resizes it as the job asks (refusing
// animations and jobs that change nothing); encode_image turns pixels into
// the bytes of the target format with the job's quality and PNG options.
#pragma once

#include <cstdint>
#include <filesystem>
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
};

// The size a job's resize gives a W × H image (the image's own size when
// the job has none).
std::pair<std::uint32_t, std::uint32_t> resized_size(const Job& job, std::uint32_t width, std::uint32_t height);

Result<PreparedImage> prepare_image(const std::filesystem::path& path, const Job& job, ResizeFilter filter);

Result<std::string> encode_image(const Image& image, TargetFormat target, const Job& job);

}  // namespace vantoli::images
