#include "engine/settled_pass.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/hashing.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "engine/duplicates.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "understand/analysis.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// A status whose last change is this recent is not trusted to tell the next
// change apart (the same clock tick).
constexpr int64_t CHANGING_SECONDS = 2;

class DigestWriter {
public:
    explicit DigestWriter(int64_t now) : m_now(now) {}

    void number(int64_t value) { m_hasher.update(&value, sizeof value); }
    void text(std::string_view value) {
        number(static_cast<int64_t>(value.size()));
        m_hasher.update(value);
    }

    // The entry's status, links not followed; an entry that is gone is
    // written as gone. Returns whether it is a folder.
    bool status(const std::string& path) {
        text(path);
        struct stat info {};
        if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            number(-1);
            return false;
        }
        for (int64_t value : {int64_t(info.st_dev), int64_t(info.st_ino), int64_t(info.st_mode), int64_t(info.st_size),
                              int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec), int64_t(info.st_ctim.tv_sec),
                              int64_t(info.st_ctim.tv_nsec)})
            number(value);
        if (int64_t(info.st_ctim.tv_sec) + CHANGING_SECONDS >= m_now ||
            int64_t(info.st_mtim.tv_sec) + CHANGING_SECONDS >= m_now)
            m_changing = true;
        return S_ISDIR(info.st_mode);
    }

    void folder_contents(const fs::path& folder) {
        FolderStats stats = walk_folder(folder);
        if (stats.last_change &&
            std::chrono::floor<std::chrono::seconds>(stats.last_change->time_since_epoch()).count() +
                    CHANGING_SECONDS >=
                m_now)
            m_changing = true;
        m_folders.push_back(std::move(stats));
    }

    DiskDigest finish() { return {m_hasher.finish_hex(), std::move(m_folders), m_changing}; }

private:
    Blake3Hasher m_hasher;
    int64_t m_now;
    std::vector<FolderStats> m_folders;
    bool m_changing = false;
};

}  // namespace

DiskDigest digest_walk(const WalkResult& walk, bool whole_folders, int64_t now) {
    DigestWriter out(now);
    out.number(static_cast<int64_t>(walk.candidates.size()));
    for (const fs::path& candidate : walk.candidates)
        if (out.status(candidate.native()) && whole_folders) out.folder_contents(candidate);
    out.number(static_cast<int64_t>(walk.expanded.size()));
    for (const fs::path& folder : walk.expanded) out.status(folder.native());
    return out.finish();
}

DiskDigest digest_paths(const std::vector<std::string>& paths, int64_t now) {
    DigestWriter out(now);
    for (const std::string& path : paths) out.status(path);
    return out.finish();
}

std::optional<SettledPass> settled_after(const PassStart& start, PassEnd end) {
    const PassStats& stats = *end.stats;
    if (start.generation == 0 || !end.store_unchanged || end.walked.changing || end.left_for_a_while ||
        !end.recognitions_left || !end.stamps->every_decision_repeatable() || stats.auto_applied > 0 ||
        stats.session_id || !stats.move_failures.empty() || !stats.already_have.empty())
        return std::nullopt;
    int64_t until = std::min({start.now + std::chrono::seconds(SETTLED_PASS_TRUSTED_FOR).count(),
                              end.stamps->stands_until(), end.store_changes_at});
    std::vector<std::string> compared = std::move(end.compared_with);
    for (const Analysed& analysis : *end.analyses) {
        if (analysis.failed_reading) until = std::min(until, analysis.failed_reading->retry_at);
        if (analysis.copy_of) compared.push_back(analysis.copy_of->native());
        if (const Plan* plan = plan_of(analysis.outcome))
            if (plan->duplicate_of) compared.push_back(*plan->duplicate_of);
    }
    if (until <= start.now) return std::nullopt;
    std::ranges::sort(compared);
    compared.erase(std::unique(compared.begin(), compared.end()), compared.end());
    DiskDigest digest = digest_paths(compared, start.now);
    if (digest.changing) return std::nullopt;
    return SettledPass{.generation = start.generation,
                       .automatic = start.automatic,
                       .version = end.version,
                       .whole_folders = start.whole_folders,
                       .walked = std::move(end.walked),
                       .compared_with = std::move(compared),
                       .compared = std::move(digest.digest),
                       .looked_at = end.stamps->record(),
                       .until = until,
                       .stats = stats};
}

bool still_settled(const SettledPass& settled, const PassStart& start, const WalkResult& walk) {
    if (start.generation == 0 || settled.generation != start.generation || settled.automatic != start.automatic ||
        settled.version != start.version || settled.whole_folders != start.whole_folders || start.now >= settled.until)
        return false;
    if (!stamps_still_hold(settled.looked_at)) return false;
    const DiskDigest compared = digest_paths(settled.compared_with, start.now);
    if (compared.changing || compared.digest != settled.compared) return false;
    const DiskDigest walked = digest_walk(walk, start.whole_folders, start.now);
    return !walked.changing && walked.digest == settled.walked.digest &&
           walked.whole_folders == settled.walked.whole_folders;
}

Result<void> keep_settled_across(EngineState& engine, Database& db, const std::function<Result<void>()>& write) {
    const auto before = store_version(db);
    const Result<void> written = write();
    const auto after = store_version(db);
    auto settled = engine.settled.lock();
    if (*settled && before && after && (*settled)->version == *before)
        (*settled)->version = *after;
    else
        settled->reset();
    return written;
}

Result<void> save_scan_time(AppState& state) {
    const std::shared_ptr<EngineState> engine = engine_state(state);
    auto settings = state.lock_settings();
    settings->last_scan = unix_now();
    auto db = state.lock_db();
    return keep_settled_across(*engine, *db, [&] { return save_settings_row(*db, *settings); });
}

}  // namespace vantoli
