/*
 * Measures the home folder's tree in parallel and turns the sizes into a storage report. A scan is
 * admitted through the running flag, then walks on a large-stack thread where measure_folder and
 * measure_subfolder call each other, each folder adding up its children once they are done. The
 * walkers share one ScanContext for big files and developer folders, while counters and the
 * current path live in DiskScanState, where report_scan_progress polls them until the running flag
 * falls. After the walk, tree and candidates become findings, and a scan that wasn't cancelled
 * replaces the last one.
 */
#include "storage/disk_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <thread>

#include "base/paths.h"
#include "core/events.h"
#include "core/threads.h"
#include "storage/entry_facts.h"
#include "storage/findings.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr size_t MAX_WALKERS = 8;
// The walk recurses once per folder level with no depth limit, so both the starting thread and the
// TBB workers get this much stack.
constexpr size_t WALKER_STACK_BYTES = 16 * 1024 * 1024;
// Limits the tree that is kept, not the walk: deeper folders are still measured, and their bytes
// go into other_bytes of the folder at this depth.
constexpr std::uint32_t MAX_NODE_DEPTH = 14;
constexpr size_t MAX_CHILDREN_KEPT = 80;
constexpr size_t BIG_FILES_KEPT = 50;

// Passed down by value. Once whole or hidden is true it stays true for everything below; whole
// stops the breakdown into children, and either one stops the search for big files and developer
// folders.
struct WalkPosition {
    std::uint32_t depth = 0;
    bool whole = false;
    bool hidden = false;
};

// The archive and device are set before the walk and only read during it. Each vector is filled
// under its own lock, and read without it after the walker thread is joined.
struct ScanContext {
    explicit ScanContext(DiskScanState& state) : scans(state) {}

    DiskScanState& scans;
    fs::path archive;
    dev_t device = 0;
    std::mutex big_lock;
    std::vector<BigFileCandidate> big_files;
    std::mutex developer_lock;
    std::vector<DeveloperFolder> developer_folders;
};

bool cancelled(const ScanContext& context) { return context.scans.cancel.load(std::memory_order_relaxed); }

// The extension is what follows the last dot, compared in lower case: "Work.PVM" gives "pvm" and
// counts as whole.
bool whole_by_name(std::string_view name) {
    if (name == ".git" || is_package_bundle(name)) return true;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "pvm" || ext == "vmwarevm" || ext == "utm" || ext == "sparsebundle";
}

struct Measured {
    FolderNode node;
    bool other_disk = false;  // not ours to count at all
};

Measured measure_folder(ScanContext& context, const fs::path& folder, std::string name, WalkPosition position);

Measured measure_subfolder(ScanContext& context, const fs::path& parent, std::string name, WalkPosition position) {
    const fs::path path = parent / name;
    // Not tested inside a whole or hidden folder, so a rebuildable folder nested in another one
    // isn't listed, and its bytes counted, a second time.
    const bool developer = !position.whole && !position.hidden && rebuildable_folder(path).has_value();
    const bool whole = position.whole || developer || whole_by_name(name);
    const bool hidden = position.hidden || name.starts_with('.');
    Measured child = measure_folder(context, path, name, {position.depth + 1, whole, hidden});
    if (child.other_disk) return child;
    // Marks just the top folder of a whole subtree, and leaves an Unreadable note in place.
    if (!position.whole && whole && !child.node.note) child.node.note = FolderNote::Whole;
    // After a cancel the size may be partial, so the folder isn't offered as a finding.
    if (developer && child.node.bytes != 0 && !cancelled(context)) {
        std::lock_guard lock(context.developer_lock);
        context.developer_folders.push_back({path, child.node.bytes, child.node.items});
    }
    return child;
}

Measured measure_folder(ScanContext& context, const fs::path& folder, std::string name, WalkPosition position) {
    Measured measured;
    FolderNode& node = measured.node;
    node.name = std::move(name);
    if (cancelled(context)) return measured;
    DiskScanState& scans = context.scans;
    if (const ScanFolderHook hook = scans.folder_hook.load(std::memory_order_acquire)) hook(folder);
    // Deeper folders leave the shown path as it is, which spares them the shared lock.
    if (position.depth <= 3 && !position.whole) {
        std::lock_guard lock(scans.current_lock);
        scans.current = folder.native();
    }

    // The home folder itself may be reached through a link (/home -> /usr/home);
    // below it no link is followed.
    const int no_follow = position.depth == 0 ? 0 : O_NOFOLLOW;
    // A subfolder replaced by a link since it was listed fails to open here and is noted as
    // unreadable.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | no_follow | O_CLOEXEC);
    if (fd < 0) {
        node.note = FolderNote::Unreadable;
        return measured;
    }
    // Asks the open descriptor itself, so the facts belong to the folder about to be listed even
    // if its path now leads elsewhere.
    const auto own = read_entry_facts(fd, "", AT_EMPTY_PATH);
    if (!own) {
        ::close(fd);
        node.note = FolderNote::Unreadable;
        return measured;
    }
    // The device number alone would miss a mount of the same file system inside the home, which
    // would be counted twice. The home is exempt from the mount test because it may be a mount of
    // its own.
    if (own->device != context.device || (position.depth > 0 && own->mount_root)) {
        ::close(fd);
        measured.other_disk = true;
        return measured;
    }
    // On success the stream owns the descriptor and closedir closes it; on failure it must be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        node.note = FolderNote::Unreadable;
        return measured;
    }

    std::vector<std::string> subfolders;
    std::uint64_t own_bytes = 0, own_files = 0;
    const bool may_hold_big_files = !position.whole && !position.hidden;
    while (const dirent* entry = ::readdir(dir)) {
        const char* entry_name = entry->d_name;
        if (entry_name[0] == '.' && (entry_name[1] == 0 || (entry_name[1] == '.' && entry_name[2] == 0))) continue;
        // The type from the listing saves a lookup. File systems that report no type fall through
        // to read_entry_facts, and the mode tests below sort out links and folders.
        if (entry->d_type == DT_DIR) {
            subfolders.emplace_back(entry_name);
            continue;
        }
        if (entry->d_type == DT_LNK) continue;
        const auto st = read_entry_facts(::dirfd(dir), entry_name);
        if (!st) continue;
        if (S_ISLNK(st->mode)) continue;
        if (S_ISDIR(st->mode)) {
            subfolders.emplace_back(entry_name);
            continue;
        }
        if (st->device != context.device || st->mount_root) continue;  // a file mounted over this one
        const std::uint64_t size = st->size;
        ++own_files;
        own_bytes += size;
        if (may_hold_big_files && size >= ScanThresholds::BIG_FILE_MIN_BYTES) {
            fs::path path = folder / entry_name;
            // Archived files still count in the totals; they are just not offered as big files.
            if (!is_inside(context.archive, path)) {
                std::lock_guard lock(context.big_lock);
                context.big_files.push_back({std::move(path), size, st->modified});
            }
        }
    }
    ::closedir(dir);
    // The folder is closed before its subfolders are walked, so open descriptors don't pile up
    // with depth. Adding once per folder keeps walkers from contending over the counters for each
    // file.
    scans.files.fetch_add(own_files, std::memory_order_relaxed);
    scans.bytes.fetch_add(own_bytes, std::memory_order_relaxed);

    // Sized up front so that each task writes its own slot without a lock; the vector must not
    // grow while tasks run.
    std::vector<Measured> children(subfolders.size());
    const auto measure_child = [&](size_t i) {
        children[i] = measure_subfolder(context, folder, std::move(subfolders[i]), position);
    };
    if (subfolders.size() == 1) {
        measure_child(0);
    } else if (!subfolders.empty()) {
        // Returns when all children are measured, so the sums below need no lock. A thread waiting
        // here may run another folder's task on the same stack, which adds to the depth the stack
        // must hold.
        tbb::parallel_for(size_t{0}, subfolders.size(), measure_child);
    }

    node.bytes = own_bytes;
    node.items = own_files;
    std::vector<FolderNode> kept_candidates;
    kept_candidates.reserve(children.size());
    for (Measured& child : children) {
        if (child.other_disk) continue;
        node.bytes += child.node.bytes;
        node.items += child.node.items;
        kept_candidates.push_back(std::move(child.node));
    }
    // Largest first, so the limit on kept children drops the smallest. Equal sizes go by name.
    std::stable_sort(kept_candidates.begin(), kept_candidates.end(), [](const FolderNode& a, const FolderNode& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.name < b.name;
    });
    for (FolderNode& child : kept_candidates) {
        const bool noted = child.note && *child.note != FolderNote::Unreadable && *child.note != FolderNote::Whole;
        // What isn't kept is folded, so node.bytes equals the folder's own files plus its kept
        // children plus other_bytes. With 100 subfolders over the minimum size, 80 are kept and
        // other_count becomes 20.
        if ((child.bytes >= ScanThresholds::NODE_MIN_BYTES || noted) && position.depth < MAX_NODE_DEPTH &&
            !position.whole && node.children.size() < MAX_CHILDREN_KEPT) {
            node.children.push_back(std::move(child));
        } else {
            node.other_bytes += child.bytes;
            ++node.other_count;
        }
    }
    return measured;
}

// Runs `work` on a thread of its own with a large stack and waits for it.
Result<void> run_on_large_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0)
        return std::unexpected(Error::from_errno("pthread_attr_init", rc));
    ::pthread_attr_setstacksize(&attr, WALKER_STACK_BYTES);
    // The new thread owns this copy and deletes it; if the thread can't be created, it is deleted
    // here instead. An exception leaving the work would end the program, so callers must catch
    // inside it.
    auto* job = new std::function<void()>(work);
    pthread_t thread;
    const int rc = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* fn = static_cast<std::function<void()>*>(arg);
            (*fn)();
            delete fn;
            return nullptr;
        },
        job);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return std::unexpected(Error::from_errno("pthread_create", rc));
    }
    ::pthread_join(thread, nullptr);
    return {};
}

size_t walker_count() { return std::min<size_t>(usable_cores(), MAX_WALKERS); }

// Lowers the running flag on every way out and wakes the progress thread.
struct RunningGuard {
    DiskScanState& scans;
    ~RunningGuard() {
        {
            // Lowering the flag under the lock keeps the change from falling between the progress
            // thread's test and its sleep, where the wake-up would be missed.
            std::lock_guard lock(scans.ended_lock);
            scans.running.store(false);
        }
        scans.ended.notify_all();
    }
};

}  // namespace

std::shared_ptr<DiskScanState> disk_scan_state(AppState& state) {
    auto slot = state.lock_disk_scan();
    if (!*slot) *slot = std::make_shared<DiskScanState>();
    return *slot;
}

bool disk_scan_running(const DiskScanState& scans) noexcept { return scans.running.load(); }

// The release store pairs with the acquire load in measure_folder.
void set_scan_folder_hook(DiskScanState& scans, ScanFolderHook hook) noexcept {
    scans.folder_hook.store(hook, std::memory_order_release);
}

// The lock is held for as long as the returned value lives, so keep it short-lived.
LockedLastScan lock_last_scan(DiskScanState& scans) { return {std::unique_lock(scans.last_lock), scans.last}; }

// Refuses an empty or relative path and the root "/" itself, whose relative part is empty. A link
// to a folder is accepted, as the walk follows one at the top.
bool usable_home(const fs::path& home) {
    if (home.empty() || !home.is_absolute() || home.relative_path().empty()) return false;
    struct stat st {};
    return ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The counters and the path are read one after another, so they may be slightly out of step with
// each other.
StorageProgress current_scan_progress(DiskScanState& scans) {
    StorageProgress progress{scans.files.load(), scans.bytes.load(), {}};
    std::lock_guard lock(scans.current_lock);
    progress.current = scans.current;
    return progress;
}

Result<StorageReport> run_disk_scan(DiskScanState& scans, const ScanOptions& options) {
    if (!usable_home(options.home)) return std::unexpected(Error::message(std::string(HOME_NOT_FOUND)));
    // The exchange tests and sets in one step, so two callers can't both be admitted. The guard
    // comes after it: a refused call must not lower the flag of the scan that is running.
    if (scans.running.exchange(true)) return std::unexpected(Error::message(std::string(SCAN_ALREADY_RUNNING)));
    RunningGuard guard{scans};
    // Clears a cancel left over from an earlier scan, which would otherwise stop this one at once.
    scans.cancel.store(false);
    scans.files = 0;
    scans.bytes = 0;
    {
        std::lock_guard lock(scans.current_lock);
        scans.current.clear();
    }
    const auto started = std::chrono::steady_clock::now();

    struct stat home_stat {};
    if (::stat(options.home.c_str(), &home_stat) != 0)
        return std::unexpected(Error::from_errno("stat " + options.home.native(), errno));

    ScanContext context(scans);
    context.archive = options.archive;
    context.device = home_stat.st_dev;
    FolderNode root;
    std::optional<Error> failure;
    VTL_TRY(run_on_large_stack([&] {
        try {
            // Applies to TBB's workers, not to the calling thread, which is why the walk also
            // starts on a large stack. It must outlive the arena's work.
            tbb::global_control stack(tbb::global_control::thread_stack_size, WALKER_STACK_BYTES);
            tbb::task_arena arena(static_cast<int>(walker_count()));
            arena.execute([&] { root = measure_folder(context, options.home, "Home", {0, false, false}).node; });
        } catch (const std::exception& e) {
            failure = Error::from_exception(e);
        }
    }));
    if (failure) return std::unexpected(*failure);

    StorageReport report;
    report.finished_at = static_cast<std::int64_t>(std::time(nullptr));
    report.findings = collect_findings(root, options.home, context.developer_folders, report.finished_at);
    std::stable_sort(context.big_files.begin(), context.big_files.end(),
                     [](const BigFileCandidate& a, const BigFileCandidate& b) { return a.size > b.size; });
    for (size_t i = 0; i < context.big_files.size() && i < BIG_FILES_KEPT; ++i)
        report.big_files.push_back(big_file_finding(context.big_files[i]));
    report.home = options.home;
    report.home_bytes = root.bytes;
    report.files = root.items;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.cancelled = scans.cancel.load();

    // A cancelled scan's report goes to the caller, but its partial sizes never replace the last
    // complete scan.
    if (!report.cancelled) {
        auto last = lock_last_scan(scans);
        last.scan = LastScan{report, std::move(root), options.home};
    }
    return report;
}

void report_scan_progress(DiskScanState& scans, const std::function<void(const StorageProgress&)>& emit) {
    using namespace std::chrono_literals;
    const auto send = [&](const StorageProgress& progress) {
        if (emit)
            emit(progress);
        else
            emit_event(EVENT_STORAGE_PROGRESS, OrderedJson(progress));
    };
    // The scan this call asked for may not be admitted yet.
    std::this_thread::sleep_for(150ms);
    // The lock is released while sending, so a slow receiver can't hold up the end of the scan.
    // The wait tests the flag first, so a scan that ended meanwhile isn't waited for. If none is
    // running after the first pause, nothing is sent.
    std::unique_lock lock(scans.ended_lock);
    while (scans.running.load()) {
        lock.unlock();
        send(current_scan_progress(scans));
        lock.lock();
        scans.ended.wait_for(lock, 300ms, [&] { return !scans.running.load(); });
    }
}

}  // namespace vantoli
