// What an image says of itself: its pixel size, the camera that took it,
// the day it was taken, whether it calls itself a screenshot, and whether
// it is a PNG saved at the double density of high-resolution screens. The
// classifier tells photos from screenshots with these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantoli {

struct ImageFacts {
    // Make and model, or the one of them the file has.
    std::optional<std::string> camera;
    uint64_t width = 0;
    uint64_t height = 0;
    // The day written in DateTimeOriginal, without any time zone applied.
    std::optional<std::chrono::year_month_day> taken;
    bool screenshot_mark = false;
    // A PNG whose pHYs chunk states 5,669 pixels per metre (144 dpi) both ways.
    bool retina = false;
    bool png = false;

    bool operator==(const ImageFacts&) const = default;
};

// Bytes read from the start of an image to look for marks.
inline constexpr size_t IMAGE_SCAN_BYTES = 262'144;

// The facts of the regular file at `path`, or nothing when its header gives
// no pixel size (an unknown format, a damaged header, not a regular file).
// `png` says whether the image steps take the file as a PNG. Headers and
// EXIF data are read without decoding pixels; a damaged or hostile file
// gives fewer facts or none, never an error.
std::optional<ImageFacts> read_image_facts(const std::filesystem::path& path, bool png);

// The position of the first occurrence of `pattern` in `bytes`.
std::optional<size_t> find_bytes(std::string_view bytes, std::string_view pattern);

}  // namespace vantoli
