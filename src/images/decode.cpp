#include "images/decode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/fd_io.h"
#include "base/spawn_setup.h"
#include "images/codecs.h"

extern char** environ;

namespace vantoli::images {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view ANSWER_MAGIC = "VIMG";
constexpr int EXIT_OUT_OF_MEMORY = 3;
constexpr int EXIT_USAGE = 2;
// Where tests and benchmarks find the worker in the build tree (shared with
// the document reader's workers); otherwise it lies beside the executable.
constexpr const char* WORKER_FOLDER_VARIABLE = "VANTOLI_WORKER_DIR";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool LIMIT_ADDRESS_SPACE = false;  // the sanitizer reserves terabytes up front
constexpr int TIME_STRETCH = 5;
#else
constexpr bool LIMIT_ADDRESS_SPACE = true;
constexpr int TIME_STRETCH = 1;
#endif

std::string heif_message(std::string_view description) {
    return fmt::format(
        "This image couldn't be read ({}). HEIC, HEIF and AVIF photos need the HEIF decoders: install the "
        "libheif1, libde265-0 and libdav1d6 packages (on Debian or Ubuntu: sudo apt install libheif1 "
        "libde265-0 libdav1d6).",
        description);
}

std::filesystem::path worker_path() {
    if (const char* folder = std::getenv(WORKER_FOLDER_VARIABLE); folder && *folder)
        return std::filesystem::path(folder) / "vantoli-image";
    static const std::filesystem::path beside_us = [] {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : self.parent_path();
    }();
    return beside_us / "vantoli-image";
}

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
    UniqueFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!dev_null) {
        run.start_error = os_error_text(errno);
        return run;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, input >= 0 ? input : dev_null.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output >= 0 ? output : dev_null.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, dev_null.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGXCPU, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = worker_path().string();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawn_error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (spawn_error != 0) {
        run.start_error = fmt::format("the image worker could not be started: {}", os_error_text(spawn_error));
        return run;
    }
    run.started = true;
    UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = Clock::now() + IMAGE_WORKER_DEADLINE * TIME_STRETCH;
    bool ended = !exit_watch;  // without a pidfd, wait for the CPU limit to end it
    while (!ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd watched{exit_watch.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        ended = ready > 0;
        if (ready < 0) break;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        run.timed_out = true;
    }
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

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

void apply_worker_limits() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlim_t cpu = IMAGE_WORKER_CPU_SECONDS * TIME_STRETCH;
    const rlimit cpu_limit{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cpu_limit);
    if (LIMIT_ADDRESS_SPACE) {
        const rlimit memory{IMAGE_WORKER_ADDRESS_SPACE, IMAGE_WORKER_ADDRESS_SPACE};
        setrlimit(RLIMIT_AS, &memory);
    }
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && current < 10) setpriority(PRIO_PROCESS, 0, 10);
}

std::optional<std::string> read_all_input() {
    std::string bytes;
    struct stat st {};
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

void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

int serve_decode(std::string_view extension) {
    const auto bytes = read_all_input();
    std::string header(ANSWER_MAGIC);
    std::string_view pixels;
    std::expected<Image, DecodeError> decoded =
        bytes ? decode_bytes(*bytes, extension)
              : std::unexpected(DecodeError{DecodeFailure::CouldNotDecode, os_error_text(errno), 0, 0});
    if (decoded) {
        header += '\0';
        put_u32(header, decoded->width);
        put_u32(header, decoded->height);
        header += static_cast<char>(decoded->channels);
        put_u32(header, 0);
        pixels = std::string_view(reinterpret_cast<const char*>(decoded->pixels.data()), decoded->pixels.size());
    } else {
        header += static_cast<char>(decoded.error().kind);
        put_u32(header, decoded.error().width);
        put_u32(header, decoded.error().height);
        header += '\0';
        put_u32(header, static_cast<std::uint32_t>(decoded.error().cause.size()));
        header += decoded.error().cause;
    }
    if (!write_all(STDOUT_FILENO, header) || !write_all(STDOUT_FILENO, pixels)) return 1;
    return 0;
}

constexpr size_t ANSWER_HEADER = 4 + 1 + 4 + 4 + 1 + 4;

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

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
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
    const WorkerRun run = run_worker({"gif-frames"}, file.get(), -1);
    return run.started && !run.timed_out && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

Result<Image> decode_image(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    const bool heif = is_heif_extension(ext);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(heif ? heif_message(std::strerror(errno)) : os_error_text(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(heif ? heif_message(std::strerror(EISDIR)) : os_error_text(EISDIR));
    UniqueFd answer(::memfd_create("vantoli-image", MFD_CLOEXEC));
    if (!answer) return fail(os_error_text(errno));
    const WorkerRun run = run_worker({"decode", ext}, file.get(), answer.get());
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
    std::memcpy(&width, header + 5, 4);
    std::memcpy(&height, header + 9, 4);
    const auto channels = static_cast<std::uint8_t>(header[13]);
    std::memcpy(&extra, header + 14, 4);
    if (status != 0) {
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
    if (channels < 1 || channels > 4 || std::uint64_t{width} * height > DECODE_PIXEL_LIMIT)
        return stopped("the decoder's answer could not be read");
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    try {
        image.pixels.resize(size_t{width} * height * channels);
    } catch (const std::bad_alloc&) {
        return stopped("not enough memory for the pixels");
    }
    if (!read_at(answer.get(), image.pixels.data(), image.pixels.size(), ANSWER_HEADER))
        return stopped("the decoder's answer was cut short");
    return image;
}

int image_worker_main(int argc, char** argv) {
    apply_worker_limits();
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    try {
        if (mode == "decode") return serve_decode(argc >= 3 ? argv[2] : "");
        if (mode == "gif-frames") {
            const auto bytes = read_all_input();
            return bytes && gif_has_second_frame(*bytes) ? 0 : 1;
        }
    } catch (const std::bad_alloc&) {
        return EXIT_OUT_OF_MEMORY;
    }
    return EXIT_USAGE;
}

}  // namespace vantoli::images
