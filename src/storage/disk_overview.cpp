#include "storage/disk_overview.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <functional>
#include <unordered_set>
#include <utility>

#include "base/fd_io.h"
#include "base/paths.h"
#include "base/refusal.h"
#include "core/skip_rules.h"
#include "fsops/confined.h"
#include "fsops/trash.h"
#include "storage/clearing.h"
#include "storage/disk_scan.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr int TRASH_ACTIONS_LOOKED_AT = 2000;

struct TrashRow {
    std::string src;
    std::string dst;
    std::int64_t size = 0;
};

std::vector<TrashRow> standing_trash_actions(Database& db) {
    std::vector<TrashRow> rows;
    auto statement = db.query(
        "SELECT src, dst, size FROM actions WHERE kind = 'trash' AND reverted_at IS NULL ORDER BY id DESC LIMIT ?1",
        TRASH_ACTIONS_LOOKED_AT);
    if (!statement) return {};
    for (;;) {
        auto more = statement->step();
        if (!more) return {};
        if (!*more) break;
        if (statement->is_null(0) || statement->is_null(1) || statement->is_null(2)) return {};
        rows.push_back({statement->text(0), statement->text(1), statement->int64(2)});
    }
    return rows;
}

std::function<void(const std::string&)>& before_archive_entry_trashed() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

bool exists_unfollowed(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<DiskSpace> disk_space(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    return DiskSpace{static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                     static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

OrderedJson storage_overview(DiskScanState& scans, Database& db, const fs::path& home) {
    OrderedJson overview = OrderedJson::object();
    if (const auto space = disk_space(home))
        overview["disk"] = {{"total", space->total}, {"free", space->free}};
    else
        overview["disk"] = nullptr;
    auto last = lock_last_scan(scans);
    if (last.scan) give_back_undone_clearing(db, *last.scan);
    overview["report"] = last.scan ? OrderedJson(last.scan->report) : OrderedJson(nullptr);
    overview["running"] = disk_scan_running(scans);

    const std::vector<TrashRow> rows = standing_trash_actions(db);
    // Rows written before the Trash place was recorded are found by where
    // they came from; paths compare exactly, as Linux names do.
    std::unordered_set<std::string> in_trash;
    if (std::any_of(rows.begin(), rows.end(), [](const TrashRow& row) { return row.dst.empty(); }))
        for (const TrashItem& item : list_trash().value_or(std::vector<TrashItem>{}))
            in_trash.insert(item.original.native());
    std::uint64_t items = 0, bytes = 0;
    for (const TrashRow& row : rows) {
        const bool counted = row.dst.empty() ? in_trash.contains(row.src) : exists_unfollowed(row.dst);
        if (!counted) continue;
        ++items;
        if (row.size > 0) bytes += static_cast<std::uint64_t>(row.size);
    }
    overview["inTrash"] = {{"items", items}, {"bytes", bytes}};
    return overview;
}

Result<void> trash_archive(const Settings& settings, const fs::path& home) {
    if (!settings.allow_trash) return refuse(std::string(ARCHIVE_TRASH_TURNED_OFF));
    const fs::path archive = expand_home(settings.archive_dir.native());
    if (auto refused = archive_refusal(archive, home, settings, ArchiveUse::Empty)) return refuse(std::move(*refused));
    // The folder is opened once, where its links lead, without following a
    // link on the way there (so a link changed since it was judged stops the
    // walk), and everything listed is moved through that one descriptor: a
    // link or another folder put in the archive's place meanwhile is never
    // reached. Judged again in the form that is opened, for a link changed
    // between the two looks.
    const std::optional<fs::path> real = real_place(archive);
    if (!real) return {};
    if (auto refused = archive_refusal(*real, home, settings, ArchiveUse::Empty)) return refuse(std::move(*refused));
    // Where the Trash itself leads is judged as every move's destination is.
    if (auto refused = home_trash_refusal()) return refuse(std::move(*refused));
    auto folder = open_folder_inside(real->root_path(), *real);
    if (!folder) return {};  // missing, not a folder, or not reached without links: nothing to move
    std::vector<std::string> failures;
    for (const std::string& name : entry_names(folder->get())) {
        if (const auto& hook = before_archive_entry_trashed()) hook(name);
        if (holds_mount_point(folder->get(), name)) {
            failures.push_back(fmt::format("{} ({})", name, CLEAR_MOUNT_INSIDE));
            continue;
        }
        if (auto moved = move_entry_to_trash(folder->get(), name, *real / name); !moved)
            failures.push_back(fmt::format("{} ({})", name, moved.error().full()));
    }
    if (failures.empty()) return {};
    std::string names;
    for (const auto& failure : failures) names += (names.empty() ? "" : "; ") + failure;
    // What stays is the archive's own content (a mount inside it, an item
    // the Trash won't take), told to the user: not a fault of the program.
    return refuse(fmt::format("{} stayed in the archive: {}",
                              failures.size() == 1 ? std::string("1 item") : fmt::format("{} items", failures.size()),
                              names));
}

std::function<void(const std::string&)> set_before_archive_entry_trashed(std::function<void(const std::string&)> hook) {
    return std::exchange(before_archive_entry_trashed(), std::move(hook));
}

}  // namespace vantoli
