#include "engine/memo_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "base/atomic_file.h"
#include "base/hashing.h"
#include "base/regular_file.h"
#include "core/app_state.h"
#include "core/log.h"
#include "engine/engine_state.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MAGIC = "vantoli analysis memos 1\n";
// Far above what a home of a few hundred thousand files keeps.
constexpr size_t MEMO_FILE_MAX_BYTES = size_t{2} << 30;

// The executable as it lies on the disk: a new build or install is another
// program, whose memos may be worked out differently.
std::string program_identity() {
    struct stat info {};
    if (::stat("/proc/self/exe", &info) != 0) return {};
    return fmt::format("{}:{}:{}:{}.{}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec);
}

// The header: the magic line, the program's identity and the body's digest.
std::string header_of(const std::string& identity, std::string_view body) {
    return fmt::format("{}{}\n{}\n", MAGIC, identity, blake3_hex(body));
}

// The digest is 64 hexadecimal characters.
size_t header_size_for(const std::string& identity) { return MAGIC.size() + identity.size() + 1 + 64 + 1; }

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
    auto bytes = read_file_prefix(file, MEMO_FILE_MAX_BYTES);
    if (!bytes) return;
    const std::string_view text(*bytes);
    const size_t header_size = header_size_for(identity);
    if (text.size() < header_size) return;
    const std::string_view body = text.substr(header_size);
    if (text.substr(0, header_size) != header_of(identity, body)) return;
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
    // The body is written after room for the header, which names its digest.
    const size_t header_size = header_size_for(identity);
    std::string contents(header_size, '\n');
    MemoWriter out(contents);
    engine.analysis.save_memos(out);
    contents.replace(0, header_size, header_of(identity, std::string_view(contents).substr(header_size)));
    if (auto written = write_file_atomically(file, contents); !written) {
        write_log("analysis memos: " + written.error().full());
        return false;
    }
    state->saved_kept = kept;
    state->saved_at = now;
    return true;
}

void save_memos_as_quitting(AppState& state) {
    const std::unique_lock<std::mutex> no_pass = state.try_lock_pass();
    if (!no_pass.owns_lock()) return;
    const fs::path file = memo_file_beside(state.lock_db()->path());
    (void)save_memos(*engine_state(state), file, MemoSave::Now);
}

}  // namespace vantoli
