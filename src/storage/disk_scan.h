// The disk scan: measures everything below the home folder into a tree of
// FolderNode records, the findings and the biggest files, and keeps the
// finished result as the last scan of this run (in memory only, in the
// program's DiskScanState). It only reads the file system and never takes
// the database lock.
//
// The walk lists each folder once (readdir, d_type sparing a stat for
// folders and links), reads each file's apparent size without following
// links, and neither enters nor counts symbolic links or anything on
// another file system than the home folder's (mounted drives, network
// shares, FUSE). Subfolders are measured in parallel by at most 8 walkers;
// the walk runs on a driver thread with a 16 MiB stack.
//
// Usage:
//     const auto scans = disk_scan_state(state);
//     std::jthread progress([scans] { report_scan_progress(*scans); });   // the events, every 300 ms
//     auto report = VTL_TRY(run_disk_scan(*scans, {.home = home_dir(), .archive = archive}));
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app_state.h"
#include "storage/storage_records.h"

namespace vantoli {

inline constexpr std::string_view EVENT_STORAGE_PROGRESS = "vantoli://storage-progress";
inline constexpr std::string_view SCAN_ALREADY_RUNNING = "Vantoli is already measuring your disk.";
inline constexpr std::string_view HOME_NOT_FOUND =
    "Vantoli couldn't find your home folder, so it didn't measure anything.";

struct ClearedEntry {
    std::int64_t action_id = 0;         // the action that recorded it
    std::vector<std::string> relative;  // below home
    bool folder = false;
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
};
struct LastScan {
    StorageReport report;
    FolderNode root;
    std::filesystem::path home;
    // What clearing took out of the totals: given back when undone (clearing.h).
    std::vector<ClearedEntry> cleared{};
};

// For tests only: when set, the walk calls `hook` on its own thread with each
// folder it is about to list, after the cancel check, so that a test can hold
// a scan at a known point instead of racing it. Unset, it costs one atomic
// load per folder.
using ScanFolderHook = void (*)(const std::filesystem::path& folder);

// What the disk scan keeps while a scan runs and between scans: one per
// program, in its AppState (disk_scan_state), or a test's own. Made by
// disk_scan_state on first use; never replaced.
struct DiskScanState {
    // True from the moment a scan is admitted until it has ended.
    std::atomic<bool> running{false};
    // Raised by the front end's cancel command; the scan lowers it when it
    // starts (an exchange to false) and its walkers stop when they see it raised.
    std::atomic<bool> cancel{false};
    // The running (or last) scan's progress.
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex current_lock;
    std::string current;
    // Notified when a scan ends, under ended_lock.
    std::mutex ended_lock;
    std::condition_variable ended;
    // The last scan that finished without a cancel (lock_last_scan).
    std::mutex last_lock;
    std::optional<LastScan> last;
    std::atomic<ScanFolderHook> folder_hook{nullptr};
};

// The program's, made on first use.
std::shared_ptr<DiskScanState> disk_scan_state(AppState& state);

// True from the moment a scan is admitted until it has ended.
bool disk_scan_running(const DiskScanState& scans) noexcept;

// The last scan that finished without a cancel, behind its own lock. Where
// the database lock is needed too, it is taken first.
struct LockedLastScan {
    std::unique_lock<std::mutex> lock;
    std::optional<LastScan>& scan;
};
LockedLastScan lock_last_scan(DiskScanState& scans);

struct ScanOptions {
    std::filesystem::path home;
    std::filesystem::path archive;  // no big file is offered from inside it
};

// Whether a home folder can be measured and cleared: an absolute path other
// than "/" naming a folder. A home that fell back to "/" would have the
// whole machine measured and offered for clearing.
bool usable_home(const std::filesystem::path& home);

// Runs one scan on the calling thread's behalf and answers its report;
// fails when a scan is running already, when the home folder is unusable or
// cannot be read, or when the walkers cannot start.
Result<StorageReport> run_disk_scan(DiskScanState& scans, const ScanOptions& options);

// Emits "vantoli://storage-progress" every 300 ms while a scan runs, the
// first 150 ms after the call; returns when no scan runs. `emit` defaults
// to the event sink.
void report_scan_progress(DiskScanState& scans, const std::function<void(const StorageProgress&)>& emit = {});

// The progress of the running (or last) scan.
StorageProgress current_scan_progress(DiskScanState& scans);

// For tests only: sets the folder hook (ScanFolderHook above).
void set_scan_folder_hook(DiskScanState& scans, ScanFolderHook hook) noexcept;

}  // namespace vantoli
