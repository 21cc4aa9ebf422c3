/*
 * Turns a finished pass into a Ledger and, at the next pass, works out which candidates still need
 * a decision. digest_walk takes the candidates' statuses before any file is read, ledger_after
 * pairs them with the pass's tallies as compact sorted records, dirty_since compares those records
 * with a fresh walk, and recorded_tally unpacks the ones that stand. A check that fails gives
 * nullopt, so doubt costs a full pass and not a stale answer. The records are found by binary
 * search on the path print, so they must stay sorted and unique by it. The store version kept in
 * the ledger ties it to one state of the database; note_handed_files and keep_ledger_across move
 * it forward.
 */
#include "engine/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/hashing.h"
#include "base/time.h"
#include "base/value_print.h"
#include "core/app_state.h"
#include "core/file_identity.h"
#include "core/settings.h"
#include "engine/duplicates.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "understand/analysis.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// Feeds paths and statuses into one running hash, so both the values and their order shape the
// digest. It also gathers what is not hashed: the stats of whole folders, and whether anything
// changed too recently to rely on. Not copyable, since it owns the open folder descriptor that the
// destructor closes.
class DigestWriter {
public:
    DigestWriter(int64_t now, const fs::path& home) : m_now(now), m_home(home) {}
    DigestWriter(const DigestWriter&) = delete;
    DigestWriter& operator=(const DigestWriter&) = delete;
    ~DigestWriter() {
        if (m_folder >= 0) ::close(m_folder);
    }

    void number(int64_t value) { m_hasher.update(&value, sizeof value); }
    // The length goes in first so that neighbouring texts cannot run together: "ab" then "c"
    // hashes differently from "a" then "bc".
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
        if (!read_status(path, info)) {
            // A single -1 stands where the eight status numbers would be, so an entry that
            // vanishes or comes back changes the digest. `entry` is not touched here: it keeps its
            // path print, and its mode stays 0.
            number(-1);
            return false;
        }
        // The change time is hashed beside the write time because a program can set the write time
        // back, while the system moves the change time on its own.
        for (int64_t value : {int64_t(info.st_dev), int64_t(info.st_ino), int64_t(info.st_mode), int64_t(info.st_size),
                              int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec), int64_t(info.st_ctim.tv_sec),
                              int64_t(info.st_ctim.tv_nsec)})
            number(value);
        const bool recent = FileIdentity::of(info).too_recent_at(m_now);
        // A candidate's own change is kept with it: the next pass decides
        // it again, the others standing.
        if (recent && !entry) m_changing = true;
        // The assignment replaces the whole struct, so the path print the caller filled in is
        // carried over by hand; without that the record could not be matched to its tally.
        if (entry)
            *entry = {.path_print = entry->path_print,
                      .device = uint64_t(info.st_dev),
                      .inode = uint64_t(info.st_ino),
                      .size = uint64_t(info.st_size),
                      .mode = uint32_t(info.st_mode),
                      .modified_ns = nanoseconds_of(info.st_mtim),
                      .changed_ns = nanoseconds_of(info.st_ctim),
                      .recent = recent};
        // The status is that of the link itself, so a link to a folder answers false and its
        // target is not walked as a whole folder.
        return S_ISDIR(info.st_mode);
    }

    // The stats are kept as they are and not hashed; rest_holds compares them as values. A recent
    // change inside the folder marks the whole digest as changing, even though the folder itself
    // is a candidate, because its own status need not show a change deeper down.
    void folder_contents(const fs::path& folder) {
        FolderStats stats = walk_folder(folder, m_home);
        if (stats.last_change &&
            too_recent(
                std::chrono::duration_cast<std::chrono::nanoseconds>(stats.last_change->time_since_epoch()).count(),
                m_now))
            m_changing = true;
        m_folders.push_back(std::move(stats));
    }

    // Call it once, last: it closes the hash and moves the folder stats out.
    DiskDigest finish() {
        DiskDigest digest;
        digest.digest = m_hasher.finish_hex();
        digest.whole_folders = std::move(m_folders);
        digest.changing = m_changing;
        return digest;
    }

private:
    // The status of the entry at `path`, read relative to its folder, which
    // stays open while the entries that follow are in it too (a walk lists a
    // folder's entries one after the other): the path is not looked up again
    // from its root for each.
    bool read_status(const std::string& path, struct stat& info) {
        const size_t slash = path.rfind('/');
        // These paths do not split into a folder and a name: no slash at all, an entry right under
        // the root (the folder part would be empty), or a trailing slash (the name would be
        // empty). For "/home/a/x.txt" the last slash is at 7, so the folder is "/home/a" and the
        // name starts at 8.
        if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
            return ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        const std::string_view folder(path.data(), slash);
        if (folder != m_folder_path) {
            if (m_folder >= 0) ::close(m_folder);
            m_folder_path.assign(folder);
            // O_PATH gives a handle for lookups without needing read permission on the folder. The
            // old descriptor was closed just above and is overwritten even when the open fails, so
            // it is not closed twice.
            m_folder = ::open(m_folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        // The folder could not be opened. Its path is remembered all the same, so the open is not
        // tried again for each of its entries; they are looked up by full path.
        if (m_folder < 0) return ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        return ::fstatat(m_folder, path.c_str() + slash + 1, &info, AT_SYMLINK_NOFOLLOW) == 0;
    }

    Blake3Hasher m_hasher;
    std::string m_folder_path;
    int m_folder = -1;
    int64_t m_now;
    fs::path m_home;
    std::vector<FolderStats> m_folders;
    bool m_changing = false;
};

}  // namespace

// The counts written before each list keep a candidate from being mistaken for an expanded folder
// in the digest.
DiskDigest digest_walk(const WalkResult& walk, bool whole_folders, int64_t now, const fs::path& home) {
    DigestWriter out(now, home);
    std::vector<EntryStatus> entries;
    entries.reserve(walk.candidates.size());
    out.number(static_cast<int64_t>(walk.candidates.size()));
    for (const fs::path& candidate : walk.candidates) {
        EntryStatus& entry = entries.emplace_back(EntryStatus{.path_print = path_print(candidate)});
        // Passing `entry` makes a recent change count against this candidate alone; the expanded
        // folders below are passed without one, so a recent change there marks the whole digest.
        if (out.status(candidate.native(), &entry) && whole_folders) out.folder_contents(candidate);
    }
    // The expanded folders get a second digest of their own, so that they can be compared while
    // candidates come and go. Its changing flag is dropped, as `out` reads the same folders and
    // keeps that flag.
    DigestWriter expanded(now, home);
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

// The order of `paths` counts: the same paths in another order give another digest. A path that is
// gone is part of the digest too, so its return is noticed. No folder is walked, hence the empty
// home.
DiskDigest digest_paths(const std::vector<std::string>& paths, int64_t now) {
    DigestWriter out(now, fs::path());
    for (const std::string& path : paths) out.status(path);
    return out.finish();
}

namespace {

// The records of a ledger, with the categories and skipped files they
// name, made from the tallies of its candidates.
class RecordWriter {
public:
    // Whether the tally fits an entry (no count above one). A file `left`
    // for later is decided again by the next pass, as one changed a moment
    // before this one.
    bool add(const EntryStatus& status, const FileTally& tally, bool left) {
        // Each count is squeezed into one flag bit, and the skipped reasons into an 8-bit length
        // and a 32-bit start. A tally that does not fit is refused before anything is stored,
        // since a record that lost part of it would make later reports wrong.
        if (std::max({tally.untouched, tally.proposals, tally.duplicates, tally.cleanup, tally.review}) > 1 ||
            tally.skipped.size() > UINT8_MAX || m_skipped.size() + tally.skipped.size() > UINT32_MAX)
            return false;
        // The start is taken before this tally's reasons are appended: with 5 reasons stored and 2
        // to add, the record says first 5, count 2, and reads back positions 5 and 6.
        LedgerRecord entry{.path_print = status.path_print,
                           .status = status.print(),
                           .reclaimable_bytes = tally.reclaimable_bytes,
                           .skipped_first = static_cast<uint32_t>(m_skipped.size()),
                           .category = 0,
                           .skipped_count = static_cast<uint8_t>(tally.skipped.size()),
                           .flags = 0};
        if (!tally.category.empty()) {
            auto found = std::ranges::find(m_categories, tally.category);
            if (found == m_categories.end()) {
                // Categories are stored from 1 because 0 means none. The limit lets in at most
                // 65535 of them, so the last has index 65534 and number 65535, the largest that
                // fits.
                if (m_categories.size() >= UINT16_MAX) return false;
                found = m_categories.insert(m_categories.end(), tally.category);
            }
            entry.category = static_cast<uint16_t>(found - m_categories.begin() + 1);
        }
        m_skipped.insert(m_skipped.end(), tally.skipped.begin(), tally.skipped.end());
        const std::pair<bool, uint8_t> flags[] = {{tally.untouched > 0, RECORD_UNTOUCHED},
                                                  {tally.proposals > 0, RECORD_PROPOSAL},
                                                  {tally.duplicates > 0, RECORD_DUPLICATE},
                                                  {tally.cleanup > 0, RECORD_CLEANUP},
                                                  {tally.review > 0, RECORD_REVIEW},
                                                  {tally.skipped_unread, RECORD_SKIPPED_UNREAD},
                                                  {status.recent || left, RECORD_LEFT_FOR_LATER}};
        for (const auto& [set, flag] : flags)
            if (set) entry.flags |= flag;
        m_entries.push_back(entry);
        return true;
    }

    // After sort_by_print.
    void finish(Ledger& ledger) {
        // Records point into the categories and the skipped reasons by position, so the three
        // lists must move together. Sorting the records leaves those positions valid.
        ledger.records = std::move(m_entries);
        ledger.categories = std::move(m_categories);
        ledger.skipped = std::move(m_skipped);
    }

    // Sorts the records by path print, and answers whether no two share one
    // (two such paths could not be told apart).
    bool sort_by_print() {
        std::ranges::sort(m_entries, {}, &LedgerRecord::path_print);
        return std::ranges::adjacent_find(m_entries, {}, &LedgerRecord::path_print) == m_entries.end();
    }

private:
    std::vector<LedgerRecord> m_entries;
    std::vector<std::string> m_categories;
    std::vector<NamedReason> m_skipped;
};

// Compares the parts of a report that tallies can add up to. The session, moves and failures are
// left out; ledger_after refuses passes that have them.
bool same_counts(const PassStats& a, const PassStats& b) {
    return a.scanned == b.scanned && a.untouched == b.untouched && a.proposals == b.proposals &&
           a.duplicates == b.duplicates && a.cleanup == b.cleanup && a.review == b.review &&
           a.reclaimable_bytes == b.reclaimable_bytes && a.by_category == b.by_category && a.skipped == b.skipped;
}

// The records of every candidate of `walked` with its tally, those `left`
// for later marked. Nothing when one has none, or when the tallies do not
// make the report the pass gave (the next pass could not sum its own from
// them).
std::optional<RecordWriter> ledger_records(const DiskDigest& walked, const std::vector<FileTally>& tallies,
                                           const PassStats& stats, const std::unordered_set<uint64_t>& left) {
    std::unordered_map<uint64_t, const FileTally*> by_print;
    by_print.reserve(tallies.size());
    // The map holds pointers into `tallies`, which must outlive it. Of two tallies with one print
    // the first is kept, and the sum check below catches a loss that changes the report.
    for (const FileTally& tally : tallies) by_print.emplace(tally.path_print, &tally);
    std::vector<std::pair<const EntryStatus*, const FileTally*>> in_order;
    in_order.reserve(walked.entries.size());
    for (const EntryStatus& status : walked.entries) {
        auto found = by_print.find(status.path_print);
        if (found == by_print.end()) return std::nullopt;
        in_order.emplace_back(&status, found->second);
    }
    std::vector<const FileTally*> counted;
    counted.reserve(in_order.size());
    for (const auto& [status, tally] : in_order) counted.push_back(tally);
    // Tallies are summed over the walked candidates and not over the whole list, so a tally that
    // belongs to no candidate but added to the report shows up as a difference here.
    if (!same_counts(report_of(counted), stats)) return std::nullopt;
    RecordWriter writer;
    for (const auto& [status, tally] : in_order)
        if (!writer.add(*status, *tally, left.contains(status->path_print))) return std::nullopt;
    if (!writer.sort_by_print()) return std::nullopt;
    return writer;
}

// Needs the records sorted by path print, as ledger_records leaves them. The pointer is valid
// until the ledger's records change.
const LedgerRecord* record_of(const Ledger& ledger, uint64_t print) {
    auto found = std::ranges::lower_bound(ledger.records, print, {}, &LedgerRecord::path_print);
    return found != ledger.records.end() && found->path_print == print ? &*found : nullptr;
}

// Whether what `ledger` stood on besides the walk's candidates and the
// lists of stored files (which mark their readers dirty) is as it was.
bool rest_holds(const Ledger& ledger, const PassStart& start, const DiskDigest& walked) {
    // The plain comparisons come first, so a ledger that cannot hold is dropped before the disk is
    // read again. A generation of 0 matches nothing, not even another 0. `until` itself is already
    // too late: with until 4600, a pass at 4600 starts afresh.
    if (start.generation == 0 || ledger.generation != start.generation || ledger.automatic != start.automatic ||
        ledger.version != start.version || ledger.whole_folders != start.whole_folders || start.now >= ledger.until)
        return false;
    // The digest over the candidates is deliberately not compared: one changed file would alter
    // it, and dirty_since looks at candidates one by one.
    if (walked.whole_folders != ledger.walked.whole_folders || walked.expanded != ledger.walked.expanded) return false;
    if (!stamps_still_hold(ledger.looked_at, start.now)) return false;
    const DiskDigest compared = digest_paths(ledger.compared_with, start.now);
    // A copy that changed moments ago may hide a second change behind the same status, so an equal
    // digest is not enough.
    return !compared.changing && compared.digest == ledger.compared;
}

}  // namespace

// `recent` stays out because it depends on when the status was read: the same untouched file would
// print differently a minute later.
uint64_t EntryStatus::print() const {
    ValuePrint print;
    for (const uint64_t part :
         {path_print, device, inode, size, uint64_t(mode), uint64_t(modified_ns), uint64_t(changed_ns)})
        print.add(part);
    return print.value();
}

// The reverse of RecordWriter::add: a set flag becomes a count of 1, and category 3 is read from
// index 2. It does not look at decide_again or at RECORD_LEFT_FOR_LATER, so the caller must ask
// for files whose records stand.
std::optional<FileTally> recorded_tally(const Ledger& ledger, uint64_t print) {
    const LedgerRecord* entry = record_of(ledger, print);
    if (!entry) return std::nullopt;
    const auto flag = [&](uint8_t bit) { return static_cast<uint8_t>((entry->flags & bit) != 0 ? 1 : 0); };
    FileTally tally{.path_print = print,
                    .category = entry->category == 0 ? std::string() : ledger.categories[entry->category - 1],
                    .skipped = {},
                    .skipped_unread = flag(RECORD_SKIPPED_UNREAD) != 0,
                    .reclaimable_bytes = entry->reclaimable_bytes,
                    .untouched = flag(RECORD_UNTOUCHED),
                    .proposals = flag(RECORD_PROPOSAL),
                    .duplicates = flag(RECORD_DUPLICATE),
                    .cleanup = flag(RECORD_CLEANUP),
                    .review = flag(RECORD_REVIEW)};
    const auto first = ledger.skipped.begin() + entry->skipped_first;
    tally.skipped.assign(first, first + entry->skipped_count);
    return tally;
}

std::optional<Ledger> ledger_after(const PassStart& start, PassEnd end) {
    const PassStats& stats = *end.stats;
    // Each of these means the disk or the store may no longer be what the decisions were made on,
    // or that the report holds something the records cannot say.
    if (start.generation == 0 || !end.store_unchanged || end.walked.changing ||
        !end.stamps->every_decision_repeatable() || stats.auto_applied > 0 || stats.session_id ||
        !stats.move_failures.empty() || !stats.already_have.empty() || !end.tallies)
        return std::nullopt;
    std::optional<RecordWriter> entries = ledger_records(end.walked, *end.tallies, stats, end.left);
    if (!entries) return std::nullopt;
    // The earliest moment wins. A pass at 1000 is kept until 4600 at most (60 minutes); a failed
    // reading to be retried at 2800 pulls that down to 2800.
    int64_t until = std::min({start.now + std::chrono::seconds(LEDGER_TRUSTED_FOR).count(), end.stamps->stands_until(),
                              end.store_changes_at});
    std::vector<std::string> compared = std::move(end.compared_with);
    // The files this pass did not decide still rest on the older ledger's decisions, so its end
    // time and its compared copies carry over. Without this, records could be renewed pass after
    // pass beyond the time they were good for.
    if (end.standing) {
        until = std::min(until, end.standing->until);
        compared.insert(compared.end(), end.standing->compared_with.begin(), end.standing->compared_with.end());
    }
    for (const Analysed& analysis : *end.analyses) {
        if (analysis.failed_reading) until = std::min(until, analysis.failed_reading->retry_at);
        if (analysis.copy_of) compared.push_back(analysis.copy_of->native());
        if (const Plan* plan = plan_of(analysis.outcome))
            if (plan->duplicate_of) compared.push_back(*plan->duplicate_of);
    }
    if (until <= start.now) return std::nullopt;
    // The paths come from several sources and may repeat. Sorting fixes the order the digest
    // depends on, and the same list is stored for rest_holds to digest again.
    std::ranges::sort(compared);
    compared.erase(std::unique(compared.begin(), compared.end()), compared.end());
    DiskDigest digest = digest_paths(compared, start.now);
    if (digest.changing) return std::nullopt;
    end.walked.entries.clear();  // kept with their tallies
    // Filled by the record call for `looked_at` below and then moved into `list_readers`.
    // Initializers run in the order written, so `looked_at` must stay ahead of `list_readers`, or
    // an empty list would be stored.
    ListReaders readers;
    Ledger ledger{.generation = start.generation,
                  .automatic = start.automatic,
                  .version = end.version,
                  .whole_folders = start.whole_folders,
                  .walked = std::move(end.walked),
                  .compared_with = std::move(compared),
                  .compared = std::move(digest.digest),
                  .looked_at = end.stamps->record(&readers),
                  .list_readers = std::move(readers),
                  .until = until,
                  .stats = stats,
                  .renames_listed = end.renames_listed || (end.standing && end.standing->renames_listed)};
    entries->finish(ledger);
    return ledger;
}

std::optional<std::unordered_set<uint64_t>> readers_of_changed_lists(const Ledger& ledger, const PassContext& context) {
    std::unordered_set<uint64_t> readers;
    const std::vector<size_t> changed = lists_changed(ledger.looked_at, context);
    if (changed.empty()) return readers;
    // The two lists run in parallel: readers at position 4 belong to the looked-at list at
    // position 4. If the lengths differ, a changed list cannot be traced to its readers.
    if (ledger.list_readers.size() != ledger.looked_at.lists.size()) return std::nullopt;
    for (const size_t at : changed)
        for (const uint64_t reader : ledger.list_readers[at]) {
            // A reader of 0 is a decision about no single candidate, so there is no one file to
            // decide again.
            if (reader == 0) return std::nullopt;
            readers.insert(reader);
        }
    return readers;
}

// An empty vector and nullopt are opposites here: empty means that all records stand, nullopt that
// none can be relied on.
std::optional<std::vector<size_t>> dirty_since(const Ledger& ledger, const PassStart& start, const DiskDigest& walked,
                                               const PassContext& context) {
    if (ledger.decide_again.size() > DIRTY_AT_MOST) return std::nullopt;
    if (!rest_holds(ledger, start, walked)) return std::nullopt;
    std::optional<std::unordered_set<uint64_t>> readers = readers_of_changed_lists(ledger, context);
    if (!readers || readers->size() > DIRTY_AT_MOST) return std::nullopt;
    // Counts the records that must turn up in the walk. Files in decide_again may have moved away,
    // so they are not expected: with 1000 records and 3 such files, 2 of them recorded, 998 must
    // be met. Fewer entries than that already proves one is gone.
    size_t to_meet = ledger.records.size();
    for (const uint64_t print : ledger.decide_again)
        if (record_of(ledger, print)) --to_meet;
    if (walked.entries.size() < to_meet) return std::nullopt;
    std::vector<size_t> changed;
    size_t met = 0;
    size_t changed_or_added = 0;
    for (size_t i = 0; i < walked.entries.size(); ++i) {
        const EntryStatus& now = walked.entries[i];
        const LedgerRecord* kept = record_of(ledger, now.path_print);
        // Treated as if newly added: the record is older than what the handed pass did to the
        // file. Such a file is therefore dirty and counts towards DIRTY_AT_MOST.
        if (kept && ledger.decide_again.contains(now.path_print)) kept = nullptr;
        if (kept) ++met;
        const bool as_kept = kept && kept->status == now.print() && !now.recent;
        // Erased before the test below can skip the candidate, so that what remains in `readers`
        // after the loop is exactly the readers the walk did not meet.
        const bool read_a_change = readers->erase(now.path_print) > 0;
        if (as_kept && (kept->flags & RECORD_LEFT_FOR_LATER) == 0 && !read_a_change) continue;
        // What the ledger left for later does not count: it is the same
        // files pass after pass until they are read.
        if (!as_kept && ++changed_or_added > DIRTY_AT_MOST) return std::nullopt;
        changed.push_back(i);
    }
    // A candidate gone takes with it what its text said of the others; one
    // a pass over handed files recorded may have been moved by it, its row
    // and text going with it.
    if (met != to_meet) return std::nullopt;
    // A reader that is no candidate now: its decision went where no record
    // can be kept for it.
    if (!readers->empty()) return std::nullopt;
    // Files of a folder to rename were listed once for the folder, which no
    // one file's record can say: they stand only all together.
    if (ledger.renames_listed && !changed.empty()) return std::nullopt;
    return changed;
}

void note_handed_files(Ledger& ledger, StoreVersion ended_at, const std::vector<FileTally>& tallies,
                       const std::vector<std::filesystem::path>& left) {
    ledger.version = ended_at;
    // Prints pile up over several handed passes until a new ledger replaces this one; past
    // DIRTY_AT_MOST, dirty_since gives up on the records.
    for (const FileTally& tally : tallies) ledger.decide_again.insert(tally.path_print);
    for (const fs::path& path : left) ledger.decide_again.insert(path_print(path));
}

Result<void> keep_ledger_across(EngineState& engine, Database& db, const std::function<Result<void>()>& write) {
    // The version is read on both sides of the write. A ledger that stood on the version before it
    // is moved to the one after; one that was already behind is dropped, since moving it forward
    // would hide someone else's write. The same happens if either version cannot be read.
    const auto before = store_version(db);
    const Result<void> written = write();
    const auto after = store_version(db);
    // Such a write makes no proposal either.
    if (auto known = engine.pending_known.lock(); *known && before && after && (*known)->version == *before)
        (*known)->version = *after;
    else
        known->reset();
    // Both are settled whether or not the write succeeded, and the write's own result is returned.
    // The lock on pending_known is released before this one is taken.
    auto ledger = engine.ledger.lock();
    if (*ledger && before && after && (*ledger)->version == *before)
        (*ledger)->version = *after;
    else
        ledger->reset();
    return written;
}

Result<void> save_scan_time(AppState& state) {
    const std::shared_ptr<EngineState> engine = engine_state(state);
    // The settings are locked before the database, and both stay locked through the save, while
    // keep_ledger_across takes the engine's locks inside them. Other code that takes several of
    // these locks needs the same order to avoid a deadlock.
    auto settings = state.lock_settings();
    settings->last_scan = unix_now();
    auto db = state.lock_db();
    return keep_ledger_across(*engine, *db, [&] { return save_settings_row(*db, *settings); });
}

}  // namespace vantoli
