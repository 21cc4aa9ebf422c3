/*
 * Decides whether the outcome of an earlier pass still stands, by comparing fingerprints of the
 * disk, the store's version and a time limit. digest_walk fingerprints what a walk met; against
 * that, still_settled answers whether nothing differs, and changed_since names the few candidates
 * to decide again. When a pass ends, settled_after builds the record that later passes are
 * compared with, or none. Tallies of unchanged candidates pass from one record to the next through
 * kept_tally. The current record sits behind a lock in EngineState, where keep_settled_across
 * carries its store version over a write.
 */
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

// Hashes statuses in the order they are written, so the same paths in another order give another
// digest. Beside the hash it gathers what the hash leaves out: the folder statistics, and the flag
// that something changed too recently to be relied on.
class DigestWriter {
public:
    explicit DigestWriter(int64_t now) : m_now(now) {}

    void number(int64_t value) { m_hasher.update(&value, sizeof value); }
    // The length goes in first so that neighbouring texts cannot run together: "ab" then "c" would
    // otherwise hash like "a" then "bc".
    void text(std::string_view value) {
        number(static_cast<int64_t>(value.size()));
        m_hasher.update(value);
    }

    // The entry's status, links not followed; an entry that is gone is
    // written as gone. Returns whether it is a folder; `entry`, when given,
    // receives the status.
    bool status(const std::string& path, EntryStatus* entry = nullptr) {
        text(path);
        struct stat info {};
        // Any failure, not just a missing entry, is written as -1, and `entry` then stays as the
        // caller made it.
        if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            number(-1);
            return false;
        }
        for (int64_t value : {int64_t(info.st_dev), int64_t(info.st_ino), int64_t(info.st_mode), int64_t(info.st_size),
                              int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec), int64_t(info.st_ctim.tv_sec),
                              int64_t(info.st_ctim.tv_nsec)})
            number(value);
        // With now at 100, a change stamped 98 is recent (98 + 2 >= 100) and one stamped 97 is
        // not. A stamp in the future counts as recent too.
        const bool recent = int64_t(info.st_ctim.tv_sec) + CHANGING_SECONDS >= m_now ||
                            int64_t(info.st_mtim.tv_sec) + CHANGING_SECONDS >= m_now;
        // A candidate's own change is kept with it: the next pass decides
        // it again, the others standing.
        if (recent && !entry) m_changing = true;
        // The right side is built in full before it is assigned, so the caller's path_print
        // survives the overwrite.
        if (entry)
            *entry = {.path_print = entry->path_print,
                      .device = uint64_t(info.st_dev),
                      .inode = uint64_t(info.st_ino),
                      .size = uint64_t(info.st_size),
                      .mode = uint32_t(info.st_mode),
                      .modified_ns = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                      .changed_ns = int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
                      .recent = recent};
        return S_ISDIR(info.st_mode);
    }

    // The statistics go into m_folders and not into the hash, so they have to be compared as a
    // list, as rest_holds does. A recent change inside sets the flag even for a candidate, whose
    // own status would not.
    void folder_contents(const fs::path& folder) {
        FolderStats stats = walk_folder(folder);
        if (stats.last_change &&
            std::chrono::floor<std::chrono::seconds>(stats.last_change->time_since_epoch()).count() +
                    CHANGING_SECONDS >=
                m_now)
            m_changing = true;
        m_folders.push_back(std::move(stats));
    }

    DiskDigest finish() {
        DiskDigest digest;
        digest.digest = m_hasher.finish_hex();
        digest.whole_folders = std::move(m_folders);
        digest.changing = m_changing;
        return digest;
    }

private:
    Blake3Hasher m_hasher;
    int64_t m_now;
    std::vector<FolderStats> m_folders;
    bool m_changing = false;
};

}  // namespace

DiskDigest digest_walk(const WalkResult& walk, bool whole_folders, int64_t now) {
    DigestWriter out(now);
    std::vector<EntryStatus> entries;
    entries.reserve(walk.candidates.size());
    out.number(static_cast<int64_t>(walk.candidates.size()));
    for (const fs::path& candidate : walk.candidates) {
        EntryStatus& entry = entries.emplace_back(EntryStatus{.path_print = path_print(candidate)});
        if (out.status(candidate.native(), &entry) && whole_folders) out.folder_contents(candidate);
    }
    // The expanded folders are hashed a second time by themselves, so that rest_holds can tell
    // they are unchanged while the candidates differ. The `changing` flag comes from `out`, which
    // writes them too.
    DigestWriter expanded(now);
    expanded.number(static_cast<int64_t>(walk.expanded.size()));
    out.number(static_cast<int64_t>(walk.expanded.size()));
    for (const fs::path& folder : walk.expanded) {
        out.status(folder.native());
        expanded.status(folder.native());
    }
    DiskDigest digest = out.finish();
    digest.entries = std::move(entries);
    digest.expanded = expanded.finish().digest;
    return digest;
}

// The hash depends on order, so digests can be compared only when made from the same list in the
// same order. settled_after stores its sorted list for this.
DiskDigest digest_paths(const std::vector<std::string>& paths, int64_t now) {
    DigestWriter out(now);
    for (const std::string& path : paths) out.status(path);
    return out.finish();
}

namespace {

// Every candidate of `walked` with its tally: this pass's, or for the files
// it met unchanged, the followed pass's. Nothing when one has none.
bool same_counts(const PassStats& a, const PassStats& b) {
    // Applied moves, the session and move failures are not compared here, because settled_after
    // has already turned away a pass that has them.
    return a.scanned == b.scanned && a.untouched == b.untouched && a.proposals == b.proposals &&
           a.duplicates == b.duplicates && a.cleanup == b.cleanup && a.review == b.review &&
           a.reclaimable_bytes == b.reclaimable_bytes && a.by_category == b.by_category && a.skipped == b.skipped;
}

// Joins statuses and tallies by path_print. This pass's own tally wins over the followed pass's,
// since a candidate decided again can have both.
std::optional<std::vector<KeptEntry>> kept_entries(const DiskDigest& walked, const std::vector<FileTally>& tallies,
                                                   const SettledPass* followed, const PassStats& stats) {
    std::unordered_map<uint64_t, const FileTally*> own;
    own.reserve(tallies.size());
    for (const FileTally& tally : tallies) own.emplace(tally.path_print, &tally);
    std::vector<KeptEntry> entries;
    entries.reserve(walked.entries.size());
    for (const EntryStatus& status : walked.entries) {
        const FileTally* tally = nullptr;
        if (auto found = own.find(status.path_print); found != own.end())
            tally = found->second;
        else if (followed)
            tally = kept_tally(*followed, status.path_print);
        if (!tally) return std::nullopt;
        entries.push_back({status, *tally});
    }
    // The tallies make the report the pass gave, or a pass that follows
    // this one could not make its own from them.
    std::vector<const FileTally*> in_order;
    in_order.reserve(entries.size());
    for (const KeptEntry& entry : entries) in_order.push_back(&entry.tally);
    if (!same_counts(report_of(in_order), stats)) return std::nullopt;
    // Sorted only now because the report is made from the tallies in walk order. The binary search
    // in kept_entry relies on the order by print.
    std::ranges::sort(entries, {}, [](const KeptEntry& entry) { return entry.status.path_print; });
    // Two paths of one print could not be told apart.
    if (std::ranges::adjacent_find(entries, {}, [](const KeptEntry& entry) { return entry.status.path_print; }) !=
        entries.end())
        return std::nullopt;
    return entries;
}

const KeptEntry* kept_entry(const SettledPass& settled, uint64_t print) {
    auto found = std::ranges::lower_bound(settled.entries, print, {},
                                          [](const KeptEntry& entry) { return entry.status.path_print; });
    return found != settled.entries.end() && found->status.path_print == print ? &*found : nullptr;
}

// What `settled` stood on besides the walk's candidates is as it was.
bool rest_holds(const SettledPass& settled, const PassStart& start, const DiskDigest& walked,
                const PassContext& context) {
    // Generation 0 never matches. `until` is exclusive: with until at 1000, a pass at 999 can
    // still hold and one at 1000 cannot.
    if (start.generation == 0 || settled.generation != start.generation || settled.automatic != start.automatic ||
        settled.version != start.version || settled.whole_folders != start.whole_folders || start.now >= settled.until)
        return false;
    if (walked.whole_folders != settled.walked.whole_folders || walked.expanded != settled.walked.expanded)
        return false;
    if (!stamps_still_hold(settled.looked_at) || !lists_still_hold(settled.looked_at, context)) return false;
    // The files compared with are looked at on disk only once all the checks above have held.
    const DiskDigest compared = digest_paths(settled.compared_with, start.now);
    return !compared.changing && compared.digest == settled.compared;
}

}  // namespace

// The pointer leads into `settled`, so it is good only while that record's entries stay in place;
// kept_entries copies the tally out.
const FileTally* kept_tally(const SettledPass& settled, uint64_t print) {
    const KeptEntry* entry = kept_entry(settled, print);
    return entry ? &entry->tally : nullptr;
}

std::optional<SettledPass> settled_after(const PassStart& start, PassEnd end) {
    const PassStats& stats = *end.stats;
    // A record is kept only for a pass that would decide the same if run again. One that changed
    // the store, applied moves or left something for later gives none.
    if (start.generation == 0 || !end.store_unchanged || end.walked.changing || end.left_for_a_while ||
        !end.recognitions_left || !end.stamps->every_decision_repeatable() || stats.auto_applied > 0 ||
        stats.session_id || !stats.move_failures.empty() || !stats.already_have.empty() || !end.tallies)
        return std::nullopt;
    std::optional<std::vector<KeptEntry>> entries = kept_entries(end.walked, *end.tallies, end.followed, stats);
    if (!entries) return std::nullopt;
    // The earliest limit wins: if a failed reading may be retried at 1030 and the other limits lie
    // later, `until` becomes 1030.
    int64_t until = std::min({start.now + std::chrono::seconds(SETTLED_PASS_TRUSTED_FOR).count(),
                              end.stamps->stands_until(), end.store_changes_at});
    std::vector<std::string> compared = std::move(end.compared_with);
    // Files met unchanged have no analysis in this pass, so the paths they were compared with come
    // from the followed record. Taking over its limit as well keeps a chain of following passes
    // from prolonging the trust without end.
    if (end.followed) {
        until = std::min(until, end.followed->until);
        compared.insert(compared.end(), end.followed->compared_with.begin(), end.followed->compared_with.end());
    }
    for (const Analysed& analysis : *end.analyses) {
        if (analysis.failed_reading) until = std::min(until, analysis.failed_reading->retry_at);
        if (analysis.copy_of) compared.push_back(analysis.copy_of->native());
        if (const Plan* plan = plan_of(analysis.outcome))
            if (plan->duplicate_of) compared.push_back(*plan->duplicate_of);
    }
    if (until <= start.now) return std::nullopt;
    // Sorting brings repeats together for unique, which drops paths that both this pass and the
    // followed one name.
    std::ranges::sort(compared);
    compared.erase(std::unique(compared.begin(), compared.end()), compared.end());
    DiskDigest digest = digest_paths(compared, start.now);
    if (digest.changing) return std::nullopt;
    end.walked.entries.clear();  // kept with their tallies
    // A recent candidate does not prevent the record. It makes still_settled answer no, while
    // changed_since lists that candidate to be decided again.
    const bool recent = std::ranges::any_of(*entries, [](const KeptEntry& entry) { return entry.status.recent; });
    return SettledPass{.generation = start.generation,
                       .automatic = start.automatic,
                       .version = end.version,
                       .whole_folders = start.whole_folders,
                       .walked = std::move(end.walked),
                       .compared_with = std::move(compared),
                       .compared = std::move(digest.digest),
                       .looked_at = end.stamps->record(),
                       .until = until,
                       .stats = stats,
                       .entries = std::move(*entries),
                       .entries_recent = recent,
                       .renames_listed = end.renames_listed || (end.followed && end.followed->renames_listed)};
}

bool still_settled(const SettledPass& settled, const PassStart& start, const DiskDigest& walked,
                   const PassContext& context) {
    // The digest covers candidates and expanded folders in walk order, so a mere change of order
    // also answers no.
    return !walked.changing && !settled.entries_recent &&
           std::ranges::none_of(walked.entries, [](const EntryStatus& entry) { return entry.recent; }) &&
           walked.digest == settled.walked.digest && rest_holds(settled, start, walked, context);
}

std::optional<std::vector<size_t>> changed_since(const SettledPass& settled, const PassStart& start,
                                                 const DiskDigest& walked, const PassContext& context) {
    if (settled.renames_listed || walked.entries.size() < settled.entries.size()) return std::nullopt;
    std::vector<size_t> changed;
    // Counts the kept candidates met again, which the size check cannot tell: with a, b, c kept
    // and a, b, d walked the sizes agree, but `met` is 2 of 3 and the answer is nothing.
    size_t met = 0;
    for (size_t i = 0; i < walked.entries.size(); ++i) {
        const EntryStatus& now = walked.entries[i];
        const KeptEntry* kept = kept_entry(settled, now.path_print);
        if (kept) ++met;
        if (kept && kept->status.same_as(now) && !now.recent && !kept->status.recent) continue;
        // Checked before adding, so exactly FOLLOW_AT_MOST changed candidates are still followed
        // and one more gives up.
        if (changed.size() == FOLLOW_AT_MOST) return std::nullopt;
        changed.push_back(i);
    }
    // A candidate gone takes with it what its text said of the others.
    if (met != settled.entries.size()) return std::nullopt;
    if (!rest_holds(settled, start, walked, context)) return std::nullopt;
    return changed;
}

// `write` must touch nothing the settled decisions rest on, since the record outlives it. A record
// at the version seen before the write moves to the one after; a record at any other version
// missed some change and is dropped. This happens whether or not the write succeeded.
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
    // Settings are locked before the database, the order the settings commands use, and the
    // settled lock comes last, inside keep_settled_across. If the write fails, the held record
    // keeps the new time.
    auto settings = state.lock_settings();
    settings->last_scan = unix_now();
    auto db = state.lock_db();
    return keep_settled_across(*engine, *db, [&] { return save_settings_row(*db, *settings); });
}

}  // namespace vantoli
