/*
 * Moves items picked from the last disk scan to the Trash and keeps the scan's figures in step.
 * look_inside_requested walks the requested folders beforehand, without holding the scan lock;
 * clear_to_trash then takes those verdicts, runs the remaining refusal checks, moves each item and
 * records it under one session. A moved item leaves the findings and the folder tree, and a
 * recorded one is remembered with the scan. give_back_undone_clearing uses that memory to add the
 * figures back once the action is marked as reverted. holds_mount_point is a separate probe for
 * disks mounted below a folder.
 */
#include "storage/clearing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/paths.h"
#include "base/refusal.h"
#include "core/action.h"
#include "core/log.h"
#include "engine/sessions.h"
#include "fsops/confined.h"
#include "fsops/trash.h"
#include "storage/disk_overview.h"
#include "storage/disk_scan.h"
#include "storage/drill_down.h"
#include "storage/entry_facts.h"
#include "storage/findings.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

std::string_view category_of(FindingGroup group) {
    switch (group) {
        case FindingGroup::Caches:
            return "App cache";
        case FindingGroup::Developer:
            return "Developer files";
        case FindingGroup::Projects:
            return "Project packages";
        case FindingGroup::Files:
            return "Large file";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new group is not handled.
    return "Large file";
}

// The last component, for the list of failures: "/home/u/Downloads/a.iso" gives "a.iso". A text
// without components stands for itself.
std::string name_of(std::string_view requested) {
    const auto parts = path_components(requested);
    return parts.empty() ? std::string(requested) : std::string(parts.back());
}

// Both lists are searched for the exact path before either is searched for the display form, so an
// exact match wins over an item that merely displays the same. The pointer leads into the report
// and is good only until its lists change.
const StorageFinding* find_finding(const StorageReport& report, std::string_view requested) {
    for (const auto* list : {&report.findings, &report.big_files})
        for (const StorageFinding& finding : *list)
            if (finding.path.native() == requested) return &finding;
    for (const auto* list : {&report.findings, &report.big_files})
        for (const StorageFinding& finding : *list)
            if (display_path(finding.path) == requested) return &finding;
    return nullptr;
}

// The path must lie inside home, or the unsigned subtraction would wrap; refusal tests that first.
// "/home/u/Downloads" gives 1 and "/home/u/Downloads/a.iso" gives 2.
size_t components_below(const fs::path& home, const fs::path& path) {
    return path_components(path.native()).size() - path_components(home.native()).size();
}

// Whether a folder is where another file system, or the same one again, is
// mounted: it would go to the Trash along with the folder holding it, and
// emptying the Trash would then delete what lives on that other disk.
bool mounted_here(const fs::path& folder, dev_t outer) {
    // Facts that can't be read count as a mount, so doubt leads to a refusal. The device alone
    // would miss a folder of the same file system mounted again, which mount_root is there to
    // catch.
    const auto facts = read_entry_facts(AT_FDCWD, folder.c_str());
    return !facts || facts->mount_root || facts->device != outer;
}

// A folder is cleared whole, so every name inside it is held to the
// never-touch patterns, not only its own, and no folder inside it may be a
// mount point. Links are looked at, not followed.
std::optional<std::string_view> never_touch_inside(const fs::path& folder, const SkipRules& rules) {
    struct stat own {};
    if (::lstat(folder.c_str(), &own) != 0) return CLEAR_UNREADABLE_INSIDE;
    std::error_code ec;
    // With no options set, links to folders are not entered and a folder without read permission
    // is an error rather than skipped, so what can't be looked at is refused.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) return CLEAR_UNREADABLE_INSIDE;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return CLEAR_UNREADABLE_INSIDE;
        if (rules.never_touch(display_text(it->path().filename().native()))) return CLEAR_NEVER_TOUCH_INSIDE;
        // Checked before the walk would enter it.
        if (it->symlink_status(ec).type() == fs::file_type::directory && mounted_here(it->path(), own.st_dev))
            return CLEAR_MOUNT_INSIDE;
    }
    // A failed increment can turn the iterator into the end one, which stops the loop before its
    // own test runs; the error is caught here.
    if (ec) return CLEAR_UNREADABLE_INSIDE;
    return std::nullopt;
}

// Gives the first reason that applies, or nothing when the item may go. The cheap tests of type
// and place come before the walk through a folder, and the comparison with what the scan saw comes
// last.
std::optional<std::string_view> refusal(const StorageFinding& finding, const fs::path& home, const Settings& settings,
                                        const SkipRules& rules, const InsideVerdicts& inside) {
    const fs::path& path = finding.path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return CLEAR_GONE;
    if (S_ISLNK(st.st_mode)) return CLEAR_LINK;
    if (!is_inside(home, path)) return CLEAR_OUTSIDE_HOME;
    // A folder between the home folder and the item that became a link since
    // the scan would make the item's path lead somewhere else entirely.
    if (!reached_without_links(home, path, TopLink::Follow)) return CLEAR_LINK;
    // Refuses the home folder itself (0) and whatever lies directly in it (1).
    if (components_below(home, path) < 2) return CLEAR_TOP_OF_HOME;
    if (!is_text_path(path)) return CLEAR_NOT_TEXT;
    if (rules.never_touch(display_text(path.filename().native()))) return CLEAR_NEVER_TOUCH;
    if (S_ISDIR(st.st_mode)) {
        // Uses the verdict from look_inside_requested when there is one. A found entry holding
        // nothing means no objection; a folder missing from the map is walked now, while the
        // caller holds the scan lock.
        const auto looked = inside.find(path);
        const auto verdict = looked != inside.end() ? looked->second : never_touch_inside(path, rules);
        if (verdict) return verdict;
    }
    for (const auto& entry : settings.protected_paths) {
        const fs::path folder = expand_home(entry.native());
        // Asked both ways: the item may lie in a protected folder, or may be a folder that holds
        // one and would take it along.
        if (is_inside(folder, path) || is_inside(path, folder)) return CLEAR_PROTECTED;
    }
    const fs::path archive = expand_home(settings.archive_dir.native());
    if (is_inside(archive, path) || is_inside(path, archive)) return CLEAR_ARCHIVE;
    // Asked one way: an item within a watched folder may be cleared, but a folder that holds a
    // watched one may not.
    for (const fs::path& watched : named_watched_folders(settings))
        if (is_inside(path, watched)) return CLEAR_WATCHED;
    // A twenty-fifth is 4 percent: on a 500 GB disk, anything over 20 GB is refused.
    if (const auto space = disk_space(path); space && finding.bytes > space->total / 25) return CLEAR_TOO_BIG;

    const bool folder = S_ISDIR(st.st_mode);
    // The item must still be what the scan saw. A file has to match in both size and modification
    // time, so one rewritten since the scan is left alone.
    switch (finding.check.kind) {
        case FindingCheck::Kind::Folder:
            if (!folder) return CLEAR_CHANGED;
            break;
        case FindingCheck::Kind::DeveloperFolder:
            if (!folder || !rebuildable_folder(path)) return CLEAR_CHANGED;
            break;
        case FindingCheck::Kind::File:
            if (folder || static_cast<std::uint64_t>(st.st_size) != finding.check.size ||
                unix_seconds(st.st_mtim.tv_sec) != finding.check.modified)
                return CLEAR_CHANGED;
            break;
    }
    return std::nullopt;
}

void drop_findings_at(std::vector<StorageFinding>& findings, const fs::path& path) {
    std::erase_if(findings, [&](const StorageFinding& finding) { return finding.path == path; });
}

// Follows the names down from the root and takes the item's figures off every folder on the way.
// For {"Downloads", "old"} the root and "Downloads" both shrink, and the node "old" is erased with
// all below it.
void subtract_cleared(FolderNode& root, std::vector<std::string_view> relative, bool is_folder, std::uint64_t bytes,
                      std::uint64_t items) {
    FolderNode* node = &root;
    for (size_t i = 0; i < relative.size(); ++i) {
        // The min keeps the unsigned counters from wrapping below zero when the tree holds less
        // than the item's figures.
        node->bytes -= std::min(node->bytes, bytes);
        node->items -= std::min(node->items, items);
        const bool last = i + 1 == relative.size();
        auto child = std::find_if(node->children.begin(), node->children.end(),
                                  [&](const FolderNode& c) { return c.name == relative[i]; });
        // No node of its own: the tree counts this folder among the parent's "other" ones. If the
        // missing name is further up the path, only the bytes come off, since the folder there
        // still exists. A cleared file leaves just the totals.
        if (child == node->children.end()) {
            if (!last) {
                node->other_bytes -= std::min(node->other_bytes, bytes);
            } else if (is_folder) {
                node->other_bytes -= std::min(node->other_bytes, bytes);
                if (node->other_count > 0) --node->other_count;
            }
            return;
        }
        if (last) {
            node->children.erase(child);
            return;
        }
        node = &*child;
    }
}

// Undoes subtract_cleared in the totals, not in the shape. If "old" with 300 bytes was erased
// under "Downloads", undoing gives "Downloads" its 300 bytes back, adds 300 to its other_bytes and
// 1 to its other_count; the node itself does not return.
void add_back(FolderNode& root, const std::vector<std::string>& relative, bool is_folder, std::uint64_t bytes,
              std::uint64_t items) {
    FolderNode* node = &root;
    for (size_t i = 0; i < relative.size(); ++i) {
        node->bytes += bytes;
        node->items += items;
        auto child = std::find_if(node->children.begin(), node->children.end(),
                                  [&](const FolderNode& c) { return c.name == relative[i]; });
        const bool last = i + 1 == relative.size();
        if (child == node->children.end() || last) {
            // Its own node went with the clearing: it counts with the rest,
            // as subtract_cleared took it from there.
            if (!last || is_folder) node->other_bytes += bytes;
            if (last && is_folder) ++node->other_count;
            return;
        }
        node = &*child;
    }
}

}  // namespace

// The predicate does the work as it goes: an entry whose action is reverted is added to the tree
// and dropped from the list in one step, so it can't be added twice. When the database can't
// answer, the entry stays for a later call.
void give_back_undone_clearing(Database& db, LastScan& scan) {
    std::erase_if(scan.cleared, [&](const ClearedEntry& entry) {
        auto row = db.query("SELECT 1 FROM actions WHERE id = ?1 AND reverted_at IS NOT NULL", entry.action_id);
        if (!row) return false;
        auto undone = row->step();
        if (!undone || !*undone) return false;
        add_back(scan.root, entry.relative, entry.folder, entry.bytes, entry.items);
        return true;
    });
    // The report repeats the root's totals and has to be set again whenever the tree changes.
    scan.report.home_bytes = scan.root.bytes;
    scan.report.files = scan.root.items;
}

namespace {

// O_NOFOLLOW makes opening a link fail, so the walk below can't be led out of the folder by one.
constexpr int SUBFOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether a disk is mounted anywhere below the folder open as `folder`, all
// of it on `device`; a folder that can't be read is passed by.
bool mount_below(int folder, dev_t device) {
    for (const std::string& name : entry_names(folder)) {
        const auto facts = read_entry_facts(folder, name.c_str());
        if (!facts) {
            // An entry that vanished after the listing holds no mount. Any other failure to read
            // it is answered as if it did.
            if (errno == ENOENT) continue;
            return true;
        }
        if (!S_ISDIR(facts->mode)) continue;
        // Tested before the folder is opened, so the walk stops at a mount and does not enter it.
        if (facts->mount_root || facts->device != device) return true;
        const UniqueFd inner(::openat(folder, name.c_str(), SUBFOLDER_FLAGS));
        if (inner && mount_below(inner.get(), device)) return true;
    }
    return false;
}

}  // namespace

// Looks at what lies below the named folder, not at whether that folder is itself a mount. A link,
// a file or a folder that can't be opened gives false.
bool holds_mount_point(int folder, const std::string& name) {
    const UniqueFd own(::openat(folder, name.c_str(), SUBFOLDER_FLAGS));
    struct stat st {};
    if (!own || ::fstat(own.get(), &st) != 0) return false;
    return mount_below(own.get(), st.st_dev);
}

void to_json(OrderedJson& json, const ClearResult& result) {
    json = OrderedJson::object();
    json["sessionId"] = optional_json(result.session_id);
    json["done"] = result.done;
    json["bytes"] = result.bytes;
    json["failed"] = OrderedJson::array();
    for (const NamedReason& failed : result.failed) json["failed"].push_back(OrderedJson(failed));
}

// Copies the folder paths under the scan lock and walks them after releasing it, because a large
// folder takes long and others need the scan meanwhile. Without a scan the map is empty, and
// clear_to_trash gives the refusal.
InsideVerdicts look_inside_requested(DiskScanState& scans, const Settings& settings,
                                     const std::vector<std::string>& paths) {
    std::vector<fs::path> folders;
    {
        auto last = lock_last_scan(scans);
        if (!last.scan) return {};
        for (const std::string& requested : paths)
            if (const StorageFinding* finding = find_finding(last.scan->report, requested);
                finding && finding->kind == "folder")
                folders.push_back(finding->path);
    }
    const SkipRules rules = SkipRules::from(settings);
    InsideVerdicts verdicts;
    for (const fs::path& folder : folders) {
        struct stat st {};
        // What is no longer a folder gets no verdict here; refusal looks at it again and finds the
        // reason.
        if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            verdicts.emplace(folder, never_touch_inside(folder, rules));
    }
    return verdicts;
}

// Works item by item: one that is refused or can't be moved goes into the failed list with its
// reason, and the rest carry on. The scan lock is held to the end, so the report and tree don't
// change under the loop.
Result<ClearResult> clear_to_trash(DiskScanState& scans, Database& db, const Settings& settings,
                                   const std::vector<std::string>& paths, const InsideVerdicts& inside) {
    if (!settings.allow_trash) return refuse(std::string(TRASH_TURNED_OFF));
    auto last = lock_last_scan(scans);
    if (!last.scan) return refuse(std::string(SCAN_FIRST));
    const SkipRules rules = SkipRules::from(settings);
    const fs::path home = last.scan->home;
    ClearResult result;

    for (const std::string& requested : paths) {
        const auto fail = [&](std::string reason) { result.failed.push_back({name_of(requested), std::move(reason)}); };
        const StorageFinding* found = find_finding(last.scan->report, requested);
        if (!found) {
            fail(std::string(CLEAR_NOT_IN_SCAN));
            continue;
        }
        // A copy, because drop_findings_at erases the entry that found points to while its fields
        // are still needed below.
        const StorageFinding finding = *found;
        if (const auto refused = refusal(finding, home, settings, rules, inside)) {
            fail(std::string(*refused));
            continue;
        }
        // The session exists before anything moves, so no moved item is
        // ever without one.
        if (!result.session_id) result.session_id = VTL_TRY(create_session(db, SESSION_TRASH, "Moved to the Trash"));
        auto moved = move_to_trash(finding.path);
        if (!moved) {
            fail(moved.error().full());
            continue;
        }
        // Recorded after the move because only the move tells where in the Trash the item ended
        // up.
        auto recorded = record_action(
            db, ActionToRecord{.session_id = *result.session_id,
                               .kind = std::string(ACTION_TRASH),
                               .src = finding.path.native(),
                               .dst = moved->trashed.native(),
                               .category = std::string(category_of(finding.group)),
                               .size = static_cast<std::int64_t>(finding.bytes),
                               .note = finding.detail.empty() ? std::nullopt : std::optional(finding.detail)});
        // Without a record the item counts as failed and not as done, although it did move; the
        // log line keeps its path.
        if (!recorded) {
            write_log(fmt::format("moved {} to the Trash but couldn't record it: {}", finding.path.native(),
                                  recorded.error().full()));
            fail(std::string(CLEAR_NOT_RECORDED));
        } else {
            ++result.done;
            result.bytes += finding.bytes;
        }
        // Moved either way: the report and the tree lose it.
        drop_findings_at(last.scan->report.findings, finding.path);
        drop_findings_at(last.scan->report.big_files, finding.path);
        // Cuts home's components off the front: "/home/u/Downloads/old" becomes {"Downloads",
        // "old"}. The parts are views into finding.path, so they are copied into strings for the
        // cleared list, which outlives this round.
        auto relative = path_components(finding.path.native());
        relative.erase(relative.begin(),
                       relative.begin() + static_cast<std::ptrdiff_t>(path_components(home.native()).size()));
        subtract_cleared(last.scan->root, relative, finding.kind == "folder", finding.bytes, finding.items);
        // An unrecorded move has no action id, and give_back_undone_clearing would have nothing to
        // look it up by.
        if (recorded)
            last.scan->cleared.push_back({.action_id = *recorded,
                                          .relative = {relative.begin(), relative.end()},
                                          .folder = finding.kind == "folder",
                                          .bytes = finding.bytes,
                                          .items = finding.items});
        last.scan->report.home_bytes = last.scan->root.bytes;
        last.scan->report.files = last.scan->root.items;
    }

    if (result.session_id) {
        if (result.done == 0) {
            // Nothing stands in it; a session left behind only shows empty.
            if (auto gone = db.execute("DELETE FROM sessions WHERE id = ?1", *result.session_id); !gone)
                write_log("could not drop an empty Trash session: " + gone.error().full());
            // Reset even when the delete failed, so the caller is not given a session with nothing
            // in it.
            result.session_id.reset();
        } else {
            const std::string count = result.done == 1 ? std::string("1 item") : fmt::format("{} items", result.done);
            // The session began with a general label because the count is known only now; two
            // items give "Moved 2 items to the Trash".
            VTL_TRY(db.execute("UPDATE sessions SET label = ?2 WHERE id = ?1", *result.session_id,
                               fmt::format("Moved {} to the Trash", count)));
        }
    }
    return result;
}

}  // namespace vantoli
