#include "engine/memo_file.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/hashing.h"
#include "base/mapped_bytes.h"
#include "core/app_state.h"
#include "core/log.h"
#include "engine/engine_state.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MAGIC = "vantoli analysis memos 1\n";
// The memos are written out a piece of this size at a time.
constexpr size_t WRITE_PIECE = size_t{1} << 20;

// The executable as it lies on the disk: a new build or install is another
// program, whose memos may be worked out differently.
std::string program_identity() {
    struct stat info {};
    if (::stat("/proc/self/exe", &info) != 0) return {};
    return fmt::format("{}:{}:{}:{}.{}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec);
}

// The header: the magic line, the program's identity and the body's digest
// (64 hexadecimal characters).
std::string header_of(const std::string& identity, std::string_view digest) {
    return fmt::format("{}{}\n{}\n", MAGIC, identity, digest);
}
size_t header_size_for(const std::string& identity) { return header_of(identity, std::string(64, '0')).size(); }

std::function<void(const fs::path&)>& before_memo_read() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

// The file's bytes, read into an anonymous mapping whose pages go back to the
// system once it is dropped; none when it is no regular file, is empty or
// larger than MEMO_FILE_MAX_BYTES, or is cut short while it is read.
std::optional<MappedBytes> read_memo_file(const fs::path& path) {
    const OpenedRegularFile opened = open_regular_file(path, FinalLink::Refuse);
    if (!opened.fd || opened.status.st_size <= 0) return std::nullopt;
    const auto size = static_cast<uint64_t>(opened.status.st_size);
    if (size > MEMO_FILE_MAX_BYTES) {
        write_log(fmt::format("analysis memos: {} is {} bytes, more than the {} they may take; left unread",
                              path.native(), size, MEMO_FILE_MAX_BYTES));
        return std::nullopt;
    }
    if (const auto& hook = before_memo_read()) hook(path);
    MappedBytes bytes;
    bytes.resize(size);
    for (size_t at = 0; at < size;) {
        const ssize_t got = ::pread(opened.fd.get(), bytes.data() + at, size - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        at += static_cast<size_t>(got);
    }
    return bytes;
}

}  // namespace

fs::path memo_file_beside(const fs::path& database) {
    if (database.empty() || !database.has_parent_path()) return {};
    return database.parent_path() / MEMO_FILE_NAME;
}

void load_memos_once(EngineState& engine, const fs::path& file) {
    auto state = engine.memo_file.lock();
    if (state->loaded) return;
    state->loaded = true;
    state->saved_kept = engine.analysis.kept_count();
    const std::string identity = program_identity();
    if (file.empty() || identity.empty()) return;
    const std::optional<MappedBytes> read = read_memo_file(file);
    if (!read) return;
    const std::string_view text = read->view(0, read->size());
    const size_t header_size = header_size_for(identity);
    if (text.size() < header_size) return;
    const std::string_view body = text.substr(header_size);
    if (text.substr(0, header_size) != header_of(identity, blake3_hex(body))) return;
    MemoReader in(body);
    engine.analysis.restore_memos(in);
    // What the file holds counts as saved now: the next save comes when due,
    // not after the first pass that keeps a new answer.
    state->saved_at = std::chrono::steady_clock::now();
}

bool save_memos(EngineState& engine, const fs::path& file, MemoSave when) {
    auto state = engine.memo_file.lock();
    const uint64_t kept = engine.analysis.kept_count();
    if (file.empty() || kept == state->saved_kept) return false;
    const auto now = std::chrono::steady_clock::now();
    if (when == MemoSave::WhenDue && state->saved_at && now - *state->saved_at < MEMO_SAVE_EVERY) return false;
    const std::string identity = program_identity();
    if (identity.empty()) return false;
    // Written a piece at a time after room for the header, which names the
    // digest of all that follows it and is written last.
    const auto written = write_file_atomically_with(file, [&](int fd) {
        if (!write_all(fd, std::string(header_size_for(identity), '\n'))) return false;
        Blake3Hasher digest;
        std::string piece;
        piece.reserve(WRITE_PIECE);
        uint64_t total = header_size_for(identity);
        bool wrote = true;
        // A file past the bound would be left unread: none is written.
        const auto flush = [&] {
            total += piece.size();
            digest.update(piece);
            wrote = wrote && total <= MEMO_FILE_MAX_BYTES && write_all(fd, piece);
            piece.clear();
        };
        engine.analysis.save_memos([&](std::string_view bytes) {
            piece.append(bytes);
            if (piece.size() >= WRITE_PIECE) flush();
        });
        flush();
        const std::string header = header_of(identity, digest.finish_hex());
        return wrote && ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    });
    if (!written) {
        write_log("analysis memos: " + written.error().full());
        return false;
    }
    state->saved_kept = kept;
    state->saved_at = now;
    return true;
}

std::function<void(const fs::path&)> set_before_memo_read(std::function<void(const fs::path&)> hook) {
    return std::exchange(before_memo_read(), std::move(hook));
}

void save_memos_as_quitting(AppState& state) {
    const std::unique_lock<std::mutex> no_pass = state.try_lock_pass();
    if (!no_pass.owns_lock()) return;
    const fs::path file = memo_file_beside(state.lock_db()->path());
    (void)save_memos(*engine_state(state), file, MemoSave::Now);
}

}  // namespace vantoli
