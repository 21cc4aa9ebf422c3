// What the last pass over the watched folders left for the next: a record of
// every candidate it met (its status and its part of the report, LedgerRecord),
// what their decisions read besides their files (their records of reads,
// understand/reads.h, with the candidates that read each list of stored
// files), and the report they sum to. Every pass over the watched folders
// takes the same path with it:
//   - it walks and reads each entry's status (device, inode, type, size, last
//     write and change), with nothing locked;
//   - it marks dirty the candidates whose status changed since, those added,
//     those the ledger left for later, and those whose decisions read a
//     list of stored files that answers otherwise now (dirty_since);
//   - it decides the dirty ones, and writes what it decided;
//   - it sums the report: the dirty ones' parts as it counted them, every
//     other candidate's from its record.
// Nothing dirty is the common case between two passes (the background pass
// finds nothing new most of the time): such a pass has nothing to decide or
// write, reads no stored row, and costs the walk and a status call per entry.
//
// Every candidate is dirty when what the records do not key changed:
//   - the context, by its generation (settings, folders, companies, rules…),
//     and whether the pass may apply what it is sure of;
//   - the store: anything written to it since, by this connection or another,
//     but the program's own writes that no pass reads (keep_ledger_across);
//   - the folders the walk sorted inside, the contents of the folders judged
//     as wholes, a candidate gone, or more than DIRTY_AT_MOST dirty;
//   - everything the decisions read of the disk besides their files, and the
//     copies elsewhere that files were compared with;
//   - the clock: past the first moment one of the decisions' clock answers
//     flips (a month's turn, a fresh copy's day, a folder judged as a whole
//     gone quiet long enough to move...), a failed reading is tried again or
//     an undone file stops counting as just undone; and past
//     LEDGER_TRUSTED_FOR, so that whatever else the clock might move waits
//     at most that long.
// So is every candidate when what the dirty ones turned out to be could reach
// the others' decisions (a copy of one of them, a text naming a path in the
// watched folders, an invoice that changes the own businesses).
//
// A pass that moved anything, or during which anything but its own
// recording wrote to the store, leaves no records; what it recorded is the
// store the next pass starts from. A file it left for later (its text
// waiting for a recognition run the pass had none left for, settling, gone
// before it was read) is marked on its own record, as one changed a moment
// before the pass is: the next pass decides those files again, the others
// standing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/database.h"
#include "engine/pass_stats.h"
#include "engine/stored_state.h"
#include "understand/folder_stats.h"
#include "understand/reads.h"

namespace vantoli {

struct Analysed;
struct PassContext;
struct WalkResult;
struct EngineState;
class AppState;

// Three of the watcher's full passes (every 20 minutes) find nothing dirty
// while nothing changes; in the fourth every candidate is dirty.
inline constexpr std::chrono::minutes LEDGER_TRUSTED_FOR{60};

// A candidate of the walk as its status was read (links not followed).
struct EntryStatus {
    uint64_t path_print = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    uint32_t mode = 0;  // 0 when the entry is gone
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    // Changed within the last seconds: the same status may hide a change.
    bool recent = false;

    // The status but `recent` as one number.
    uint64_t print() const;
};

// What the disk holds of what a pass read, as one digest, and what the walks
// of the folders judged as wholes found, whole, so that whatever a folder's
// judgement stands on is compared without a list of it to keep up.
struct DiskDigest {
    std::string digest;
    std::vector<FolderStats> whole_folders;
    // The walk's candidates one by one, in walk order, and the folders it
    // sorted inside as one digest (digest_walk only).
    std::vector<EntryStatus> entries;
    std::string expanded;
    // An entry changed within the last seconds: a change in the same clock
    // tick would leave its status as it was, so the pass is not kept. A
    // candidate is marked on its own instead (EntryStatus::recent): its
    // record is kept dirty, and the next pass decides it again
    // (RECORD_LEFT_FOR_LATER).
    bool changing = false;
};

// The walk's entries with their status (and, for folders when
// `whole_folders`, what their contents add up to, walked as the analysis
// walks them in `home`), and the folders sorted inside: taken before the
// pass reads any file.
DiskDigest digest_walk(const WalkResult& walk, bool whole_folders, int64_t now, const std::filesystem::path& home);
// The status of each of `paths`: the copies elsewhere the pass compared
// files with, taken once it is done.
DiskDigest digest_paths(const std::vector<std::string>& paths, int64_t now);

// The record of a candidate: its status and what it added to the report, in
// 32 bytes (the ledger of 100,000 files holds 3 MB of them).
struct LedgerRecord {
    uint64_t path_print = 0;
    uint64_t status = 0;  // EntryStatus::print
    uint64_t reclaimable_bytes = 0;
    uint32_t skipped_first = 0;  // in Ledger::skipped
    uint16_t category = 0;       // 1 + its index in Ledger::categories; 0 for none
    uint8_t skipped_count = 0;
    uint8_t flags = 0;  // RECORD_* below
};
// RECORD_LEFT_FOR_LATER: changed a moment before the pass, or left for later by
// it; the next pass decides it again.
inline constexpr uint8_t RECORD_UNTOUCHED = 1, RECORD_PROPOSAL = 2, RECORD_DUPLICATE = 4, RECORD_CLEANUP = 8,
                         RECORD_REVIEW = 16, RECORD_SKIPPED_UNREAD = 32, RECORD_LEFT_FOR_LATER = 64;

struct Ledger {
    uint64_t generation = 0;
    AutoApply automatic = AutoApply::Never;
    StoreVersion version;
    bool whole_folders = false;
    DiskDigest walked;  // digest_walk
    std::vector<std::string> compared_with;
    std::string compared;      // digest_paths of compared_with
    ReadRecord looked_at;      // everything the pass's decisions read
    ListReaders list_readers;  // the candidates that read each of its lists
    int64_t until = 0;
    PassStats stats;
    std::vector<LedgerRecord> records{};    // every candidate, by path print
    std::vector<std::string> categories{};  // named by the records
    std::vector<NamedReason> skipped{};     // named by the records
    // Files a pass over handed files recorded since (by path print): the
    // next pass decides them again, and one moved away is not missed.
    std::unordered_set<uint64_t> decide_again{};
    // Files of a folder to rename are listed once for the folder, which no
    // single file's record can say: the records stand only all together.
    bool renames_listed = false;
};

// What a pass starting now would have to match.
struct PassStart {
    uint64_t generation = 0;
    AutoApply automatic = AutoApply::Never;
    StoreVersion version;
    bool whole_folders = false;
    int64_t now = 0;
};

// How a pass that may be kept ended.
struct PassEnd {
    DiskDigest walked;                                // taken before any file was read
    const std::vector<Analysed>* analyses = nullptr;  // as recorded
    const PassStamps* stamps = nullptr;               // what the pass's decisions read
    // Copies elsewhere the pass compared files with, besides those its
    // analyses name.
    std::vector<std::string> compared_with;
    // The candidates the pass left for later, by path print: each waiting
    // for a recognition run, settling, or gone before it was read.
    std::unordered_set<uint64_t> left{};
    // When what the pass read of the store changes with the clock alone (a
    // file undone a moment ago stops being one).
    int64_t store_changes_at = INT64_MAX;
    // Nothing was written to the store while the pass ran, but what the pass
    // recorded and its own list of its candidates.
    bool store_unchanged = false;
    StoreVersion version;  // the store's as the pass ends
    const PassStats* stats = nullptr;
    // What each candidate of the walk added to the report: for a pass with
    // records standing, the files it did not decide with those records'
    // tallies.
    const std::vector<FileTally>* tallies = nullptr;
    bool renames_listed = false;
    // The ledger whose records stood for the files this one did not
    // decide: what its decisions stood on, and until when, holds for them.
    const Ledger* standing = nullptr;
};

// What a pass that started as `start` and ended as `end` leaves for the next
// one, or nothing when it cannot answer for one.
std::optional<Ledger> ledger_after(const PassStart& start, PassEnd end);

// A pass over handed files that started on the store the ledger left and
// wrote only what it recorded of them keeps the ledger for the next pass
// over the watched folders, which decides those files again; anything else
// written since forgets it.
void note_handed_files(Ledger& ledger, StoreVersion ended_at, const std::vector<FileTally>& tallies,
                       const std::vector<std::filesystem::path>& left);

// A pass decides at most this many files changed or added since the kept
// pass, besides those that pass left for later, with the others' records
// standing; with more every candidate is dirty.
inline constexpr size_t DIRTY_AT_MOST = 256;

// The dirty candidates (by their index in walk order) of a pass starting as
// `start` that walked `walked`, the records of `ledger` standing for
// every other one: those changed or added, those it left for later, and
// those whose decisions read a list that answers otherwise now. None when
// every record stands; nothing when every candidate is dirty (anything else
// changed, a candidate gone, a changed list read by a decision about no one
// candidate, too many to decide).
std::optional<std::vector<size_t>> dirty_since(const Ledger& ledger, const PassStart& start, const DiskDigest& walked,
                                               const PassContext& context);

// The candidates whose decisions read a list of `ledger` that answers
// otherwise in `context`; nothing when a decision about no one candidate
// read one.
std::optional<std::unordered_set<uint64_t>> readers_of_changed_lists(const Ledger& ledger, const PassContext& context);

// The tally the record of the file whose path prints as `print` holds, if
// it has one.
std::optional<FileTally> recorded_tally(const Ledger& ledger, uint64_t print);

// Runs one of the program's own writes that no pass reads (the time of the
// last scan) with the ledger standing.
Result<void> keep_ledger_across(EngineState& engine, Database& db, const std::function<Result<void>()>& write);

// Stamps the time of the last scan in the settings and stores them; a failed
// save keeps the new time in memory, and the next save stores it.
Result<void> save_scan_time(AppState& state);

}  // namespace vantoli
