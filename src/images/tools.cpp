/*
 * Estimates the size images would have after a job, describes images with a thumbnail, and carries
 * a job out on a batch of files. Estimates and batches send each path through prepare_image and
 * encode_image, on threads that share one MemoryBudget; inspection decodes by itself through
 * decode_image_for. An ordinary failure is stored in that image's own result and leaves the others
 * running. run_batch does the file work and returns outcomes in the order of the paths, and
 * record_batch afterwards turns them into a session in the database and the answer to show.
 */
#include "images/tools.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <thread>

#include "base/fd_io.h"
#include "base/text.h"
#include "base/time.h"
#include "core/action.h"
#include "core/crash_report.h"
#include "core/skip_rules.h"
#include "core/threads.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"
#include "images/codecs.h"
#include "images/decode.h"
#include "images/png_optimize.h"
#include "images/prepare.h"

namespace vantoli::images {
namespace {

// Runs `work` on its own thread; an exception there is reported as a crash
// and the thread contributes nothing.
template <class T, class Work>
std::thread start_reported(std::optional<T>& slot, std::string_view name, Work work) {
    // The slot is captured by reference, so it must outlive the thread and may be read only after
    // the join. An exception leaving a thread's function would end the whole program, hence the
    // two handlers.
    return std::thread([&slot, name, work = std::move(work)] {
        try {
            slot = work();
        } catch (const std::exception& e) {
            report_crash(name, e.what(), "images");
        } catch (...) {
            report_crash(name, "unknown exception", "images");
        }
    });
}

// Runs work(p) for every position p < count on the image pool: worker k
// takes the positions p with p mod w = k, one after another. The results
// come in position order; an item whose work threw is reported as a crash
// and left out.
template <class T, class Work>
std::vector<T> run_on_pool(size_t count, std::string_view name, Work work) {
    // With a count of 0 there are no workers and the result is empty.
    const size_t workers = std::min<size_t>(image_pool_size(), count);
    // Each position belongs to one worker, so the slots are written without a lock. The vector
    // keeps this size while the threads run.
    std::vector<std::optional<T>> slots(count);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (size_t k = 0; k < workers; ++k)
        threads.emplace_back([&slots, &work, name, k, workers, count] {
            // With 3 workers and 8 items, worker 1 takes positions 1, 4 and 7. The handlers sit
            // inside the loop, so one failing item does not cost the worker its later ones.
            for (size_t p = k; p < count; p += workers) {
                try {
                    slots[p] = work(p);
                } catch (const std::exception& e) {
                    report_crash(name, e.what(), "images");
                } catch (...) {
                    report_crash(name, "unknown exception", "images");
                }
            }
        });
    // The threads refer to slots and work, so they have to end before the results are moved out
    // and before this function returns.
    for (auto& thread : threads) thread.join();
    std::vector<T> out;
    // Left-out items close the gap, so an index in the result need not be the item's position.
    // Callers that need to match them rely on what the item itself carries, such as a path or
    // ImageOutcome's position.
    out.reserve(count);
    for (auto& slot : slots)
        if (slot) out.push_back(std::move(*slot));
    return out;
}

// stat follows symbolic links, so a link gives the size of the file it points to.
Result<std::uint64_t> size_on_disk(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// Reads until the end of the file rather than to a size asked for beforehand, so a file that
// changes length in between is still read to its end.
Result<std::string> read_whole(const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(os_error_text(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // A signal can interrupt the call before any byte arrives; that is no failure, and the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Goes through ICU so that letters outside ASCII are raised too; the result may differ from the
// input in length.
std::string upper_case(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper()
        .toUTF8String(out);
    return out;
}

// Turns each three bytes into four characters of 6 bits and fills the last group up with '='. The
// single byte "M" is 0x4D, so v is 0x4D0000, the indexes are 19 and 16, and the text is "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over the
        // other bits of v.
        const std::uint32_t v = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                                (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[v >> 18], out += ALPHABET[(v >> 12) & 63], out += ALPHABET[(v >> 6) & 63],
            out += ALPHABET[v & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += ALPHABET[v >> 18], out += ALPHABET[(v >> 12) & 63];
        // Two bytes left give three characters and one '='; one byte left gives two characters and
        // two.
        out += i + 1 < bytes.size() ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? OrderedJson(to_valid_utf8(*text)) : OrderedJson(nullptr);
}

}  // namespace

// ---- estimate -----------------------------------------------------------------

OrderedJson to_json(const ImageEstimate& e) {
    OrderedJson json;
    // A path on Linux may hold bytes that are not UTF-8, which JSON text must be.
    json["path"] = to_valid_utf8(e.path);
    json["beforeBytes"] = e.before_bytes;
    json["afterBytes"] = e.after_bytes;
    json["error"] = optional_text(e.error);
    return json;
}

// Gives the starts of tiles centred at 1/8, 3/8 and so on of the length, pushed inwards where they
// would stick out. A length of 1000 with a tile of 400 gives 0, 175, 425 and 600, so tiles may
// overlap. The factor 0.25 spaces the centres by a quarter, so it and ESTIMATE_GRID have to change
// together.
std::vector<std::uint32_t> tile_starts(std::uint32_t length, std::uint32_t tile) {
    std::vector<std::uint32_t> starts;
    for (unsigned i = 0; i < ESTIMATE_GRID; ++i) {
        const double centre = std::clamp((i + 0.5) * length * 0.25, 0.0, 4294967295.0);
        const auto c = static_cast<std::int64_t>(centre);
        std::int64_t start = std::max<std::int64_t>(0, c - tile / 2);
        // The tile must not be longer than the length, or this unsigned difference would wrap;
        // estimate_image sees to it with std::min.
        start = std::min<std::int64_t>(start, length - tile);
        starts.push_back(static_cast<std::uint32_t>(start));
    }
    return starts;
}

// Small images and icons are encoded whole and give the size of that encoding; larger ones are
// judged by a grid of sample tiles. When a step fails, the estimate returns with its error set and
// whatever was filled in before.
ImageEstimate estimate_image(const std::string& path, const Job& job, MemoryBudget* budget) {
    ImageEstimate estimate;
    estimate.path = path;
    const auto size = size_on_disk(path);
    if (!size) {
        estimate.error = size.error().full();
        return estimate;
    }
    estimate.before_bytes = *size;
    // Triangle reaches less far than the Lanczos3 used by process_into, so it is faster, but the
    // pixels and thus the size can differ a little from the real result.
    auto prepared = prepare_image(path, job, ResizeFilter::Triangle, budget);
    if (!prepared) {
        estimate.error = prepared.error().full();
        return estimate;
    }
    const Image& image = prepared->image;
    if (image.pixel_count() <= ESTIMATE_WHOLE_PIXELS || prepared->target == TargetFormat::Ico) {
        auto encoded = encode_image(image, prepared->target, job);
        if (encoded)
            estimate.after_bytes = encoded->size();
        else
            estimate.error = encoded.error().full();
        return estimate;
    }
    const std::uint32_t tw = std::min(image.width, ESTIMATE_TILE_SIDE), th = std::min(image.height, ESTIMATE_TILE_SIDE);
    const auto rows = tile_starts(image.height, th), columns = tile_starts(image.width, tw);
    std::uint64_t tile_bytes = 0, tile_pixels = 0;
    for (std::uint32_t y0 : rows)
        for (std::uint32_t x0 : columns) {
            // One tile that cannot be encoded ends the estimate, since a total without it would
            // stand for other pixels than those counted.
            auto encoded = encode_image(crop(image, x0, y0, tw, th), prepared->target, job);
            if (!encoded) {
                estimate.error = encoded.error().full();
                return estimate;
            }
            tile_bytes += encoded->size();
            tile_pixels += std::uint64_t{tw} * th;
        }
    // Scales the bytes by area, multiplying first so that the integer division loses only the last
    // fraction. Tiles of 300,000 bytes over 1,000,000 pixels give 3,600,000 bytes for an image of
    // 12,000,000 pixels.
    estimate.after_bytes = tile_bytes * image.pixel_count() / tile_pixels;
    return estimate;
}

// Works through the paths in groups of up to ESTIMATE_THREADS, one thread per path, and starts the
// next group when the whole group is done. A path whose thread threw is missing from the result,
// so match estimates by their path, not by index.
std::vector<ImageEstimate> estimate_job(const Job& job) {
    std::vector<ImageEstimate> out;
    out.reserve(job.paths.size());
    // One budget for all groups; it is declared outside the loop so that it outlives the threads
    // that refer to it.
    MemoryBudget budget(RESIZE_MEMORY_BUDGET);
    for (size_t group = 0; group < job.paths.size(); group += ESTIMATE_THREADS) {
        const size_t end = std::min(job.paths.size(), group + ESTIMATE_THREADS);
        std::vector<std::optional<ImageEstimate>> slots(end - group);
        std::vector<std::thread> threads;
        for (size_t i = group; i < end; ++i)
            threads.push_back(
                start_reported(slots[i - group], "vantoli-estimate",
                               [&job, &budget, &path = job.paths[i]] { return estimate_image(path, job, &budget); }));
        // Must come before the slots are read, and before this round's slots go out of scope.
        for (auto& thread : threads) thread.join();
        for (auto& slot : slots)
            if (slot) out.push_back(std::move(*slot));
    }
    return out;
}

// ---- information -------------------------------------------------------------

OrderedJson to_json(const ImageInfo& info) {
    OrderedJson json;
    json["path"] = to_valid_utf8(info.path);
    json["name"] = to_valid_utf8(info.name);
    json["width"] = info.width;
    json["height"] = info.height;
    json["format"] = to_valid_utf8(info.format);
    json["bytes"] = info.bytes;
    json["animated"] = info.animated;
    json["thumb"] = optional_text(info.thumb);
    json["error"] = optional_text(info.error);
    return json;
}

namespace {
// The factor stays unset, so a picture smaller than the square is scaled up until its longer side
// fills it.
const ScaleRule THUMBNAIL_RULE{.width = THUMBNAIL_SIDE, .height = THUMBNAIL_SIDE};
}  // namespace

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
    return THUMBNAIL_RULE.apply(width, height);
}

// Collects name, size and format before decoding, so a file that cannot be decoded still comes
// back with these beside its error.
ImageInfo inspect_image(const std::string& path) {
    ImageInfo info;
    const std::filesystem::path p(path);
    info.name = p.filename().string();
    // A size that cannot be read is shown as 0 and does not stop the inspection.
    info.bytes = size_on_disk(p).value_or(0);
    const size_t dot = info.name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".png" gets no format, while "a.b.png"
    // gets "PNG".
    if (dot != std::string::npos && dot != 0) info.format = upper_case(info.name.substr(dot + 1));
    info.path = path;
    info.animated = is_animated(p);
    // A large JPEG comes already shrunk by its decoder (block averages), so
    // a photo is never held whole for a thumbnail.
    auto decoded = decode_image_for(p, THUMBNAIL_RULE);
    if (!decoded) {
        info.error = decoded.error().full();
        return info;
    }
    // The full size is reported, because the decoded pixels may already be a shrunk version.
    info.width = decoded->full_width;
    info.height = decoded->full_height;
    const Image& pixels = decoded->image;
    const auto [tw, th] = thumbnail_size(decoded->full_width, decoded->full_height);
    // Compared with the pixels at hand, not the full size. Box averages well when shrinking but
    // would only repeat pixels when enlarging, so Triangle is taken if either side grows.
    const bool shrinking = tw <= pixels.width && th <= pixels.height;
    const Image thumb = resize_image(pixels, tw, th, shrinking ? ResizeFilter::Box : ResizeFilter::Triangle);
    // JPEG has no alpha channel, so the thumbnail is brought to three channels first. If encoding
    // fails, the thumbnail stays empty and no error is set.
    if (auto jpeg = encode_jpeg(with_channels(thumb, 3), THUMBNAIL_QUALITY))
        info.thumb = "data:image/jpeg;base64," + base64(*jpeg);
    return info;
}

std::vector<ImageInfo> inspect_images(const std::vector<std::string>& paths) {
    return run_on_pool<ImageInfo>(paths.size(), "vantoli-image-info",
                                  [&](size_t i) { return inspect_image(paths[i]); });
}

// ---- one image -----------------------------------------------------------------

OrderedJson to_json(const ImageResult& r) {
    OrderedJson json;
    json["src"] = to_valid_utf8(r.src);
    json["dst"] = optional_text(r.dst);
    json["beforeBytes"] = r.before_bytes;
    json["afterBytes"] = r.after_bytes;
    json["before"] = OrderedJson::array({r.before.first, r.before.second});
    json["after"] = OrderedJson::array({r.after.first, r.after.second});
    json["note"] = optional_text(r.note);
    json["error"] = optional_text(r.error);
    json["tooBig"] = optional_json(r.too_big);
    return json;
}

// Decimal units, with kilobytes rounded up so that a file of 1 byte shows as 1 KB rather than 0.
// 1,500,000 bytes give "1.5 MB".
std::string size_text(std::uint64_t bytes) {
    if (bytes < 1'000'000) return fmt::format("{} KB", (bytes + 999) / 1000);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'000'000.0);
}

namespace {

// The steps of process_image, filling `outcome` as they go.
void process_into(ImageOutcome& outcome, const std::string& path, const Job& job,
                  const std::filesystem::path& archive_root, MemoryBudget* budget) {
    // Written through a reference at each step, so an early return or an exception keeps what is
    // already known. Up to the choice of the output folder nothing on disk is changed, so a
    // failure or a refusal before that leaves the input where it was.
    ImageResult& result = outcome.result;
    const std::filesystem::path input(path);
    const auto failed = [&](const Error& error) { result.error = error.full(); };
    const auto size = size_on_disk(input);
    if (!size) return failed(size.error());
    const std::uint64_t s = *size;
    result.before_bytes = s;
    auto prepared = prepare_image(input, job, ResizeFilter::Lanczos3, budget);
    if (!prepared) return failed(prepared.error());
    result.before = {prepared->original_width, prepared->original_height};
    result.after = {prepared->new_width, prepared->new_height};
    const TargetFormat target = prepared->target;
    // Neither size nor format changes, so the only gain can be a smaller file.
    const bool pure = !prepared->resized && !prepared->converted;

    std::string bytes;
    // This case works on the bytes of the file itself instead of encoding the decoded pixels
    // again.
    if (pure && target == TargetFormat::Png && !job.png_small) {
        auto original = read_whole(input);
        if (!original) return failed(original.error());
        auto optimized = optimize_png(*original);
        if (!optimized) return failed(Error::message(std::string(NOT_OPTIMIZED)));
        bytes = std::move(*optimized);
    } else {
        auto encoded = encode_image(prepared->image, target, job);
        if (!encoded) return failed(encoded.error());
        bytes = std::move(*encoded);
    }
    // The pixels are done with: their share of the budget goes to the next
    // image before this one's file is written.
    prepared->image = Image{};
    // Given back after the pixels are freed, so that the budget does not count them as gone while
    // they are still held.
    prepared->lease = MemoryBudget::Lease{};
    const std::uint64_t n = bytes.size();
    if (pure) {
        // Less than about 2% saved is not worth a new file: from 1,000,000 bytes, 980,000 is
        // refused and 979,999 is kept. The return leaves dst empty and the input in place, also
        // when the job replaces files.
        if (n >= s * 98 / 100) {
            result.note = std::string(WELL_OPTIMIZED);
            result.after_bytes = s;
            return;
        }
    } else {
        // A conversion from HEIF is exempt from the size check below, so it is saved even when the
        // new file is larger.
        const bool from_heif = prepared->converted && is_heif_extension(lower_extension(input));
        if (!from_heif && job.only_smaller && n >= s) {
            result.too_big = n;
            result.after_bytes = s;
            const bool hint = target == TargetFormat::Png && !job.png_small;
            // For 500,000 bytes that would become 1,200,000, this reads "1.2 MB (2.4× the original
            // 500 KB)". The std::max keeps an empty input from dividing by zero.
            result.note = fmt::format("Not saved — it would be {} ({:.1f}× the original {}).{}", size_text(n),
                                      static_cast<double>(n) / static_cast<double>(std::max<std::uint64_t>(s, 1)),
                                      size_text(s), hint ? PNG_PHOTO_HINT : "");
            return;
        }
    }

    // Indexed by the value of the target, so the order must follow TargetFormat and a new format
    // needs its entry here.
    static constexpr std::string_view EXTENSIONS[] = {"", "jpg", "png", "webp", "gif", "bmp", "tiff", "ico"};
    const std::string_view ext = EXTENSIONS[static_cast<size_t>(target)];
    const std::string stem = input.has_stem() ? split_file_name(input.filename().string()).stem : "image";
    // A bare file name has no parent, and an empty folder would not name the current one.
    const std::filesystem::path input_folder = input.has_parent_path() ? input.parent_path() : ".";
    std::filesystem::path folder = input_folder;
    std::string name;
    // The name tells what was done: "photo (800×600).jpg" when resized, even if also converted,
    // "photo.webp" when only converted, and "photo (optimized).png" otherwise.
    if (std::holds_alternative<OutputAlongside>(job.output)) {
        if (prepared->resized)
            name = fmt::format("{} ({}×{}).{}", stem, prepared->new_width, prepared->new_height, ext);
        else if (prepared->converted)
            name = fmt::format("{}.{}", stem, ext);
        else
            name = fmt::format("{} (optimized).{}", stem, ext);
    } else if (std::holds_alternative<OutputReplace>(job.output)) {
        // The original goes to the archive's folder for the current month before the new file is
        // written, because both may have the same name. From here on a failure leaves the input
        // moved.
        const std::filesystem::path month = archive_root / format_local(unix_now(), "%Y-%m");
        auto moved = move_file_into(input, month, input.filename().string());
        if (!moved) return failed(moved.error());
        // Set right after the move, so that record_batch learns of it even if the writing below
        // fails.
        outcome.archived = std::make_pair(input, moved->final_path);
        name = fmt::format("{}.{}", stem, ext);
    } else {
        folder = expand_home(std::get<OutputFolder>(job.output).path);
        auto created = create_missing_folders(folder);
        if (!created) return failed(created.error());
        name = fmt::format("{}.{}", stem, ext);
    }
    auto written = write_new_file(folder, name, bytes);
    if (!written) return failed(written.error());
    // Takes the path that write_new_file returns, not one joined from folder and name.
    result.dst = written->string();
    result.after_bytes = n;
    outcome.output = *written;
}

}  // namespace

ImageOutcome process_image(size_t position, const std::string& path, const Job& job,
                           const std::filesystem::path& archive_root, MemoryBudget* budget) {
    ImageOutcome outcome;
    // Position and source are set before the work starts, so a failed outcome can still be matched
    // to its input.
    outcome.position = position;
    outcome.result.src = path;
    try {
        process_into(outcome, path, job, archive_root, budget);
    } catch (const std::exception& e) {
        // The image fails; what was done stays in its outcome, so an input
        // already moved into the archive or a file already written is still
        // recorded with the batch.
        report_crash("vantoli-images", e.what(), "images");
        outcome.result.error = fmt::format("Something went wrong: {}", e.what());
    }
    return outcome;
}

// ---- the batch -------------------------------------------------------------------

OrderedJson to_json(const BatchAnswer& answer) {
    OrderedJson json;
    json["results"] = OrderedJson::array();
    for (const auto& r : answer.results) json["results"].push_back(to_json(r));
    json["sessionId"] = optional_json(answer.session_id);
    return json;
}

// A job that both converts and resizes counts as "Converted"; "Optimized" is left for jobs that do
// neither. Examples are "Converted 1 image" and "Resized 3 images".
std::string session_label(const Job& job, size_t written) {
    const char* word = job.format != TargetFormat::Keep ? "Converted" : !job.resize ? "Optimized" : "Resized";
    return fmt::format("{} {} image{}", word, written, written == 1 ? "" : "s");
}

unsigned image_pool_size() { return std::min(usable_cores(), BATCH_THREADS); }

// Returns when the last image is done. Workers may wait inside prepare_image for bytes held by
// others, and process_into gives its share back before it writes, which lets them go on.
std::vector<ImageOutcome> run_batch(const Job& job, const std::filesystem::path& archive_root, MemoryBudget& budget) {
    return run_on_pool<ImageOutcome>(job.paths.size(), "vantoli-images", [&](size_t p) {
        return process_image(p, job.paths[p], job, archive_root, &budget);
    });
}

// Makes a budget for this call alone, so batches started side by side through it do not limit each
// other.
std::vector<ImageOutcome> run_batch(const Job& job, const std::filesystem::path& archive_root) {
    MemoryBudget budget(RESIZE_MEMORY_BUDGET);
    return run_batch(job, archive_root, budget);
}

// Records what the batch did to files and passes the results on. A batch that neither wrote nor
// archived anything creates no session, and its answer holds the results only.
Result<BatchAnswer> record_batch(Database& db, const Job& job, std::vector<ImageOutcome> outcomes,
                                 const std::filesystem::path& archive_root) {
    BatchAnswer answer;
    const size_t written =
        std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.output.has_value(); });
    // An input moved into the archive whose new file then failed is recorded
    // too, so that it can be put back, even when no image produced a file.
    const bool archived =
        std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.archived.has_value(); });
    if (written > 0 || archived) {
        // The label counts written files, so a session that holds only archived originals is
        // labelled with 0 images.
        const std::string session = VTL_TRY(create_session(db, SESSION_IMAGES, session_label(job, written)));
        for (const ImageOutcome& o : outcomes) {
            // The move is recorded before the output, in the order in which process_into did them.
            if (o.archived)
                VTL_TRY(record_action(db, ActionToRecord{.session_id = session,
                                                         .kind = std::string(ACTION_ARCHIVE),
                                                         .src = o.archived->first.string(),
                                                         .dst = o.archived->second.string(),
                                                         .category = "Image (original)",
                                                         .size = static_cast<int64_t>(o.result.before_bytes),
                                                         .note = "Original kept in the archive"}));
            if (o.output)
                VTL_TRY(record_action(db, ActionToRecord{.session_id = session,
                                                         .kind = std::string(ACTION_IMAGE_OUTPUT),
                                                         .src = o.result.src,
                                                         .dst = o.output->string(),
                                                         .category = "Image",
                                                         .size = static_cast<int64_t>(o.result.after_bytes),
                                                         .created_dirs = {archive_root}}));
        }
        // A session that holds only archived originals is in the database but is not named in the
        // answer.
        if (written > 0) answer.session_id = session;
    }
    // Moved out last, because the loop above still reads sizes and sources from these results.
    for (auto& o : outcomes) answer.results.push_back(std::move(o.result));
    return answer;
}

}  // namespace vantoli::images
