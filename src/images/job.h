// The image tools' one request record, as the front end sends it under the
// argument `job`, and its reader. The reader is strict in what a request may
// say (exact key names, whole numbers in range, no key twice) and lenient in
// what it ignores (unknown keys), so a request that is refused is refused as
// a whole, before anything is read from disk.
//
// Usage:
//     const Job job = VTL_TRY(args.strict_record<Job>("job", read_job));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantoli::images {

// The format of a result; the codes are the order of the texts.
enum class TargetFormat : std::uint8_t { Keep = 0, Jpeg, Png, Webp, Gif, Bmp, Tiff, Ico };

std::string_view format_text(TargetFormat format);

struct OutputAlongside {};
struct OutputFolder {
    std::string path;
};
struct OutputReplace {};
using Output = std::variant<OutputAlongside, OutputFolder, OutputReplace>;

struct ResizeWidth {
    std::uint32_t value = 0;
};
struct ResizeHeight {
    std::uint32_t value = 0;
};
struct ResizeFit {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct ResizePercent {
    std::uint32_t value = 0;
};
using Resize = std::variant<ResizeWidth, ResizeHeight, ResizeFit, ResizePercent>;

struct Job {
    std::vector<std::string> paths;
    TargetFormat format = TargetFormat::Keep;
    std::optional<Resize> resize;
    bool no_enlarge = true;
    bool optimize = false;
    std::uint8_t quality = 80;
    Output output = OutputAlongside{};
    bool png_small = false;
    bool only_smaller = true;
};

// Reads a job from its object form or its array form (the nine values in
// field order, the last two optional). The error names the offending key or
// value; it never carries a partial job.
Result<Job> read_job(const OrderedJson& value);

}  // namespace vantoli::images
