/*
 * Decodes image files in a separate worker process and holds both ends of that exchange. The app's
 * side opens the file, starts `vantoli-image` with it on descriptor 0, waits for the process to
 * end and then reads the answer from a memory file. The worker's side, entered through
 * image_worker_main, limits itself, reads its input to the end and writes the answer to descriptor
 * 1. serve_decode and decode_in_worker must agree byte for byte on the answer's layout. In decode
 * mode an undecodable image is still a regular answer with exit code 0; a nonzero exit, a signal
 * or a timeout means there is no answer to use.
 */
#include "images/decode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_child.h"
#include "base/fd_io.h"
#include "images/codecs.h"

extern char** environ;

namespace vantoli::images {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view ANSWER_MAGIC = "VIMG";
// Shared by both sides: image_worker_main returns it on std::bad_alloc and describe_end turns it
// back into words, so it must differ from the other codes the worker returns (0, 1 and 2).
constexpr int EXIT_OUT_OF_MEMORY = 3;
constexpr int EXIT_USAGE = 2;
constexpr int WORKER_NICENESS = 10;

#if defined(__SANITIZE_ADDRESS__)
// Multiplies the wall-clock deadline and the CPU limit alike, because instrumented code runs
// slower: 60 seconds become 300 and 30 CPU seconds become 150.
constexpr int TIME_STRETCH = 5;
#else
constexpr int TIME_STRETCH = 1;
#endif

std::string heif_message(std::string_view description) {
    return fmt::format(
        "This image couldn't be read ({}). HEIC, HEIF and AVIF photos need the HEIF decoders: install the "
        "libheif1, libde265-0 and libdav1d6 packages (on Debian or Ubuntu: sudo apt install libheif1 "
        "libde265-0 libdav1d6).",
        description);
}

// Updated from whichever threads run workers, hence atomic. The peak is raised by RunningWorker
// and reset by take_image_worker_peak.
std::atomic<unsigned> g_workers_running{0};
std::atomic<unsigned> g_workers_peak{0};

// Counts a worker as running for its lifetime.
class RunningWorker {
public:
    RunningWorker() {
        const unsigned now = g_workers_running.fetch_add(1) + 1;
        unsigned peak = g_workers_peak.load();
        // A failed exchange loads the current peak into `peak`, so the loop ends as soon as
        // another thread has stored a value at least as high. With now = 3 and peak = 2, a rival
        // that stores 4 first makes the condition 4 < 3 and nothing is overwritten.
        while (peak < now && !g_workers_peak.compare_exchange_weak(peak, now)) {
        }
    }
    ~RunningWorker() { g_workers_running.fetch_sub(1); }
    RunningWorker(const RunningWorker&) = delete;
    RunningWorker& operator=(const RunningWorker&) = delete;
};

// How a worker run ended.
struct WorkerRun {
    bool started = false;
    bool timed_out = false;
    int status = 0;  // the wait status
    std::string start_error;
};

// Runs the worker with `input` on descriptor 0 and `output` on 1 and waits
// for it until the deadline, then kills it.
WorkerRun run_worker(std::vector<std::string> args, int input, int output) {
    WorkerRun run;
    // Declared before the start so that every return path uncounts it; a worker that fails to
    // start is counted for that short time too.
    const RunningWorker counted;
    // The program path becomes argv[0], which puts the mode at argv[1], where image_worker_main
    // looks for it.
    args.insert(args.begin(), helper_program_path("vantoli-image").string());
    auto child = start_bounded_child(args, environ, {.input = input, .output = output});
    if (!child) {
        const int code = child.error().code;
        run.start_error = child.error().step == ChildStartFailure::Step::OpenNull
                              ? os_error_text(code)
                              : fmt::format("the image worker could not be started: {}", os_error_text(code));
        return run;
    }
    run.started = true;
    // Without a pidfd, wait for the CPU limit to end it.
    const bool ended = !child->exit_watch || wait_for_end(*child, Clock::now() + IMAGE_WORKER_DEADLINE * TIME_STRETCH);
    run.timed_out = !ended;
    // Both branches reap the child, so no zombie is left behind. After a timeout the status is
    // that of a killed process, which is why describe_end tests timed_out before it looks at the
    // signal.
    run.status = ended ? reap_child(child->pid) : kill_and_reap_child(child->pid);
    return run;
}

// Expects a run that started and went wrong. The deadline is in milliseconds, so 60000 * 1 / 1000
// gives the 60 seconds of the text. SIGXCPU is singled out because the kernel sends it when the
// soft CPU limit is reached.
std::string describe_end(const WorkerRun& run) {
    if (run.timed_out)
        return fmt::format("the decoder ran past {} seconds and was stopped",
                           IMAGE_WORKER_DEADLINE.count() * TIME_STRETCH / 1000);
    if (WIFSIGNALED(run.status)) {
        const int sig = WTERMSIG(run.status);
        return sig == SIGXCPU ? std::string("the decoder used up its CPU time and was stopped")
                              : fmt::format("the decoder stopped with signal {} ({})", sig, sigdescr_np(sig));
    }
    const int code = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    if (code == EXIT_OUT_OF_MEMORY) return "the decoder ran out of memory";
    return fmt::format("the decoder failed (exit code {})", code);
}

// ---- worker side ----------------------------------------------------------

std::optional<std::string> read_all_input() {
    std::string bytes;
    struct stat st {};
    // The size only saves reallocations; the loop below still reads to the end of the file, so a
    // file that grows or shrinks meanwhile is read as it is.
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Writes the machine's own byte order. Both processes run on the same machine and decode_in_worker
// copies the bytes back with memcpy, so no conversion is needed.
void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// The answer: magic, status, width, height, channels, then on success the
// full width and height (the decoded size unless the decoder shrank) and the
// pixels, on failure the cause's length and the cause.
int serve_decode(std::string_view extension, std::optional<ShrinkRequest> shrink) {
    const auto bytes = read_all_input();
    std::string header(ANSWER_MAGIC);
    std::string_view pixels;
    std::expected<Image, DecodeError> decoded =
        bytes ? decode_bytes(*bytes, extension, shrink ? &*shrink : nullptr)
              : std::unexpected(DecodeError{DecodeFailure::CouldNotDecode, os_error_text(errno), 0, 0});
    if (decoded) {
        // decode_bytes reports a shrink by filling in full_width through the pointer it was given.
        // Zero means the picture was decoded whole, and its own size then serves as the full size.
        const bool shrunk = shrink && shrink->full_width != 0;
        header += '\0';
        put_u32(header, decoded->width);
        put_u32(header, decoded->height);
        header += static_cast<char>(decoded->channels);
        put_u32(header, shrunk ? shrink->full_width : decoded->width);
        put_u32(header, shrunk ? shrink->full_height : decoded->height);
        pixels = std::string_view(reinterpret_cast<const char*>(decoded->pixels.data()), decoded->pixels.size());
    } else {
        // The kind takes the place of the success byte 0, so no DecodeFailure that is sent here
        // may have the value 0.
        header += static_cast<char>(decoded.error().kind);
        put_u32(header, decoded.error().width);
        put_u32(header, decoded.error().height);
        header += '\0';
        put_u32(header, static_cast<std::uint32_t>(decoded.error().cause.size()));
        header += decoded.error().cause;
    }
    // A write that fails gives exit code 1, so a partly written answer is refused by its exit code
    // before its header is looked at.
    if (!write_all(STDOUT_FILENO, header) || !write_all(STDOUT_FILENO, pixels)) return 1;
    return 0;
}

// The sum is 18 bytes: magic at 0, status at 4, width at 5, height at 9, channels at 13 and the
// last field at 14. On failure the cause starts at 18; on success the full height is there and the
// pixels start at 22.
constexpr size_t ANSWER_HEADER = 4 + 1 + 4 + 4 + 1 + 4;
constexpr size_t SIZE_AFTER_HEADER = 4;  // the full height, after the full width in the header's last field

// A worker argument for a rule's bound: "inf" for none.
std::string bound_text(double bound) { return fmt::format("{}", bound); }

// Takes back what bound_text wrote, including "inf", which strtod understands. The whole text must
// be a number, and the negated comparison refuses NaN along with negative values.
std::optional<double> read_bound(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 0)) return std::nullopt;
    return value;
}

// Reads exactly `length` bytes or fails; an end of file before that counts as failure. pread is
// needed because the worker's writes moved the file offset it shares with this descriptor, so a
// plain read would begin after the answer.
bool read_at(int fd, void* out, size_t length, off_t offset) {
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = ::pread(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

unsigned take_image_worker_peak() { return g_workers_peak.exchange(g_workers_running.load()); }

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Only the last dot counts: "a.tar.GZ" gives "gz", while ".gif" and "photo." give an empty string.
std::string lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool is_animated(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    if (ext != "webp" && ext != "gif") return false;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    if (ext == "webp") {
        // The whole file, byte by byte: the chunk structure is not parsed.
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes.find("ANIM") != std::string::npos;
    }
    // The worker reads from the shared file offset, so the file must still stand at its start
    // here; the WebP branch, which moves it, has returned already. A worker that could not start,
    // timed out or crashed counts as "not animated".
    const WorkerRun run = run_worker({"gif-frames"}, file.get(), -1);
    return run.started && !run.timed_out && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

namespace {

Result<DecodedImage> decode_in_worker(const std::filesystem::path& path, const ScaleRule* rule, const PixelGate& gate) {
    const std::string ext = lower_extension(path);
    const bool heif = is_heif_extension(ext);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(heif ? heif_message(std::strerror(errno)) : os_error_text(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(os_error_text(errno));
    // Opening a directory read-only succeeds on Linux and only reading it fails, so it is refused
    // here with the proper system error before a worker is started.
    if (S_ISDIR(st.st_mode)) return fail(heif ? heif_message(std::strerror(EISDIR)) : os_error_text(EISDIR));
    // A memory file takes the whole answer while this process only waits. A pipe would fill up and
    // block the worker, as nothing is read before it has ended.
    UniqueFd answer(::memfd_create("vantoli-image", MFD_CLOEXEC));
    if (!answer) return fail(os_error_text(errno));
    std::vector<std::string> args = {"decode", ext};
    // With a rule the worker sees six arguments, counting its own name, and that count is how
    // image_worker_main knows that a shrink is allowed.
    if (rule) {
        args.push_back(bound_text(rule->width));
        args.push_back(bound_text(rule->height));
        args.push_back(bound_text(rule->factor));
    }
    const WorkerRun run = run_worker(std::move(args), file.get(), answer.get());
    // For ends without a usable answer: HEIF files get the sentence about the packages, others the
    // reason under UNDECODABLE_IMAGE.
    const auto stopped = [&](std::string why) -> std::unexpected<Error> {
        if (heif) return fail(heif_message(why));
        Error error = Error::message(std::move(why));
        return fail(std::move(error).context(std::string(UNDECODABLE_IMAGE)));
    };
    if (!run.started) return stopped(run.start_error);
    if (run.timed_out || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) return stopped(describe_end(run));

    char header[ANSWER_HEADER];
    if (!read_at(answer.get(), header, sizeof header, 0) || std::string_view(header, 4) != ANSWER_MAGIC)
        return stopped("the decoder's answer could not be read");
    const auto status = static_cast<std::uint8_t>(header[4]);
    std::uint32_t width = 0, height = 0, extra = 0;
    // The fields lie at unaligned offsets, so they are copied out rather than read through a cast
    // pointer.
    std::memcpy(&width, header + 5, 4);
    std::memcpy(&height, header + 9, 4);
    const auto channels = static_cast<std::uint8_t>(header[13]);
    std::memcpy(&extra, header + 14, 4);
    if (status != 0) {
        // `extra` is the cause's length here. It is capped at 65536 bytes so that the answer
        // cannot dictate the allocation; a longer cause is cut, and one that cannot be read in
        // full is dropped.
        std::string cause(std::min<std::uint32_t>(extra, 1 << 16), '\0');
        if (!read_at(answer.get(), cause.data(), cause.size(), ANSWER_HEADER)) cause.clear();
        switch (static_cast<DecodeFailure>(status)) {
            case DecodeFailure::TooLarge:
                return fail(fmt::format("Image is too large ({}×{})", width, height));
            case DecodeFailure::Heif:
                return fail(heif_message(cause));
            case DecodeFailure::Unsupported:
                return fail(Error::message(std::move(cause)).context(std::string(UNSUPPORTED_IMAGE)));
            default:
                return fail(Error::message(std::move(cause)).context(std::string(UNDECODABLE_IMAGE)));
        }
    }
    std::uint32_t full_height = 0;
    if (!read_at(answer.get(), &full_height, sizeof full_height, ANSWER_HEADER))
        return stopped("the decoder's answer could not be read");
    const std::uint32_t full_width = extra;
    // The 64-bit product of two 32-bit sides cannot overflow. As the decoded sides may not exceed
    // the full ones, this check also bounds the allocation below to DECODE_PIXEL_LIMIT pixels of
    // four bytes.
    if (channels < 1 || channels > 4 || std::uint64_t{full_width} * full_height > DECODE_PIXEL_LIMIT ||
        width > full_width || height > full_height)
        return stopped("the decoder's answer could not be read");
    // The gate has to run before the resize below, since its purpose is to be asked before the
    // memory is taken. Its error is passed on unchanged.
    if (gate) VTL_TRY(gate({full_width, full_height, width, height, channels}));
    DecodedImage decoded{{}, full_width, full_height};
    Image& image = decoded.image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    try {
        image.pixels.resize(size_t{width} * height * channels);
    } catch (const std::bad_alloc&) {
        return stopped("not enough memory for the pixels");
    }
    // A 100 × 50 RGB picture is 15000 bytes from offset 22. Fewer bytes than the header promised
    // make the whole decode fail instead of leaving zeroed rows.
    if (!read_at(answer.get(), image.pixels.data(), image.pixels.size(), ANSWER_HEADER + SIZE_AFTER_HEADER))
        return stopped("the decoder's answer was cut short");
    return decoded;
}

}  // namespace

Result<Image> decode_image(const std::filesystem::path& path, const PixelGate& gate) {
    auto decoded = VTL_TRY(decode_in_worker(path, nullptr, gate));
    // A member of a local is not moved implicitly on return; without std::move the pixels would be
    // copied.
    return std::move(decoded.image);
}

Result<DecodedImage> decode_image_for(const std::filesystem::path& path, const ScaleRule& rule, const PixelGate& gate) {
    return decode_in_worker(path, &rule, gate);
}

int image_worker_main(int argc, char** argv) {
    // Must come first, so that reading the input and decoding both run under the limits.
    limit_this_process({.cpu_seconds = std::uint64_t{IMAGE_WORKER_CPU_SECONDS} * TIME_STRETCH,
                        .address_space = IMAGE_WORKER_ADDRESS_SPACE,
                        .niceness = WORKER_NICENESS});
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    try {
        if (mode == "decode") {
            std::optional<ShrinkRequest> shrink;
            // The bounds come as a group. One that does not parse ends the worker with EXIT_USAGE
            // rather than with an unshrunk decode.
            if (argc >= 6) {
                const auto width = read_bound(argv[3]), height = read_bound(argv[4]), factor = read_bound(argv[5]);
                if (!width || !height || !factor) return EXIT_USAGE;
                shrink = ShrinkRequest{{*width, *height, *factor}, DECODE_SHRINK_GAP};
            }
            return serve_decode(argc >= 3 ? argv[2] : "", shrink);
        }
        if (mode == "gif-frames") {
            const auto bytes = read_all_input();
            return bytes && gif_has_second_frame(*bytes) ? 0 : 1;
        }
    } catch (const std::bad_alloc&) {
        // Allocations beyond the address space limit fail and surface as std::bad_alloc, which
        // becomes an exit code that the app's side can name.
        return EXIT_OUT_OF_MEMORY;
    }
    return EXIT_USAGE;
}

}  // namespace vantoli::images
