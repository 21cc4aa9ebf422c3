// The image tools' three operations behind their commands: the output-size
// estimate (nothing written), the image information with its thumbnail, and
// the batch that writes new files (never replacing one) and records them as
// one undoable session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/database.h"
#include "images/job.h"
#include "images/prepare.h"

namespace vantoli::images {

// ---- estimate ---------------------------------------------------------------

inline constexpr unsigned ESTIMATE_THREADS = 4;
inline constexpr std::uint64_t ESTIMATE_WHOLE_PIXELS = 1'536'000;
inline constexpr std::uint32_t ESTIMATE_TILE_SIDE = 219;
inline constexpr unsigned ESTIMATE_GRID = 4;

struct ImageEstimate {
    std::string path;
    std::uint64_t before_bytes = 0;
    std::uint64_t after_bytes = 0;
    std::optional<std::string> error;
};
OrderedJson to_json(const ImageEstimate& estimate);

ImageEstimate estimate_image(const std::string& path, const Job& job, MemoryBudget* budget = nullptr);
// In path order; groups of ESTIMATE_THREADS at a time.
std::vector<ImageEstimate> estimate_job(const Job& job);

// The top-left corners of the sample tiles along one side of `length`
// pixels with tiles of `tile` pixels.
std::vector<std::uint32_t> tile_starts(std::uint32_t length, std::uint32_t tile);

// ---- information ------------------------------------------------------------

inline constexpr std::uint32_t THUMBNAIL_SIDE = 160;
inline constexpr int THUMBNAIL_QUALITY = 70;

struct ImageInfo {
    std::string path;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string format;
    std::uint64_t bytes = 0;
    bool animated = false;
    std::optional<std::string> thumb;
    std::optional<std::string> error;
};
OrderedJson to_json(const ImageInfo& info);

ImageInfo inspect_image(const std::string& path);
// On the image pool (image_pool_size() threads), answers in path order.
std::vector<ImageInfo> inspect_images(const std::vector<std::string>& paths);
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

// ---- one image and the batch ---------------------------------------------------

inline constexpr std::string_view WELL_OPTIMIZED = "Already well optimized — left unchanged";
inline constexpr std::string_view PNG_PHOTO_HINT =
    " PNG keeps every pixel exactly, so photos get bigger — WebP or JPG keep them small.";
inline constexpr std::string_view NOT_OPTIMIZED = "Could not optimize this PNG";
inline constexpr unsigned BATCH_THREADS = 4;

// The threads that work on images at once, each with at most one image
// worker process: min(cores, BATCH_THREADS), 2 when the cores are unknown.
unsigned image_pool_size();

struct ImageResult {
    std::string src;
    std::optional<std::string> dst;
    std::uint64_t before_bytes = 0;
    std::uint64_t after_bytes = 0;
    std::pair<std::uint32_t, std::uint32_t> before{0, 0};
    std::pair<std::uint32_t, std::uint32_t> after{0, 0};
    std::optional<std::string> note;
    std::optional<std::string> error;
    std::optional<std::uint64_t> too_big;
};
OrderedJson to_json(const ImageResult& result);

struct ImageOutcome {
    size_t position = 0;
    ImageResult result;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> archived;  // (input, where it lies now)
    std::optional<std::filesystem::path> output;
};

// "{n} KB" (rounded up) below a million bytes, else "{x.y} MB".
std::string size_text(std::uint64_t bytes);

ImageOutcome process_image(size_t position, const std::string& path, const Job& job,
                           const std::filesystem::path& archive_root, MemoryBudget* budget = nullptr);

struct BatchAnswer {
    std::vector<ImageResult> results;
    std::optional<std::string> session_id;
};
OrderedJson to_json(const BatchAnswer& answer);

// Runs the images on the image pool, worker k taking the positions p with
// p mod image_pool_size() = k in turn; the outcomes in position order. The
// images' pixels share one RESIZE_MEMORY_BUDGET (or `budget`). Decoding runs
// in child processes, so no lock may be held across it.
std::vector<ImageOutcome> run_batch(const Job& job, const std::filesystem::path& archive_root);
std::vector<ImageOutcome> run_batch(const Job& job, const std::filesystem::path& archive_root, MemoryBudget& budget);

// Records the session of a batch's outcomes and its actions in `db` in
// position order. The caller holds the database lock.
Result<BatchAnswer> record_batch(Database& db, const Job& job, std::vector<ImageOutcome> outcomes,
                                 const std::filesystem::path& archive_root);

// "{word} {n} image{s}".
std::string session_label(const Job& job, size_t written);

}  // namespace vantoli::images
