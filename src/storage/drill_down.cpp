/*
 * Answers one folder of the last scan as a JSON view. The requested text is checked against the
 * home folder's components, then followed child by child down the scan's tree, which yields the
 * folder's node, its real path and the crumbs. Subfolder rows come from that node and file rows
 * from listing the real path now, so the two can differ in age. Both go into one list, which is
 * sorted, cut and totalled while the last scan's lock is held.
 */
#include "storage/drill_down.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/refusal.h"
#include "base/text.h"
#include "core/categories.h"
#include "fsops/confined.h"
#include "storage/disk_scan.h"
#include "storage/storage_records.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr size_t ENTRIES_SHOWN = 60;

// One row before the cut, used for folders from the tree and files from the disk alike. sort_key
// stays empty until the rows are all gathered.
struct Entry {
    std::string name;  // display text
    std::string path;  // display text
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
    bool folder = false;
    std::optional<FolderNote> note;
    std::string kind;
    std::string sort_key;
};

// True for the same bytes or for the text those bytes are displayed as, so a name holding the byte
// 0xFF still matches the U+FFFD form the front end sends back.
bool component_matches(std::string_view real, std::string_view text) {
    return real == text || display_text(real) == text;
}

}  // namespace

Result<OrderedJson> storage_folder(DiskScanState& scans, const std::optional<std::string>& requested) {
    // Held until the function returns, because home, node and the component views point into the
    // last scan.
    auto last = lock_last_scan(scans);
    if (!last.scan) return refuse(std::string(SCAN_FIRST));
    const fs::path& home = last.scan->home;
    const std::string home_text = display_path(home);
    const std::string shown = requested.value_or(home_text);

    // The request's components must start with the home folder's, each exactly.
    std::vector<std::string_view> home_parts = path_components(home.native());
    std::vector<std::string_view> parts = path_components(shown);
    // The length test comes first so that parts[i] below stays in range for each home component.
    if (shown.empty() || shown.front() != '/' || parts.size() < home_parts.size())
        return refuse(std::string(FOLDER_NOT_IN_SCAN));
    for (size_t i = 0; i < home_parts.size(); ++i)
        if (!component_matches(home_parts[i], parts[i])) return refuse(std::string(FOLDER_NOT_IN_SCAN));

    const FolderNode* node = &last.scan->root;
    fs::path real = home;
    OrderedJson crumbs = OrderedJson::array();
    crumbs.push_back({{"name", "Home"}, {"path", home_text}});
    std::string running = home_text;
    for (size_t i = home_parts.size(); i < parts.size(); ++i) {
        const FolderNode* next = nullptr;
        // Exact bytes win over display text, so a child really named like the request is found
        // before one that only looks like it. Among children with the same display text, the first
        // in the tree is taken.
        for (const FolderNode& child : node->children)
            if (child.name == parts[i]) next = next ? next : &child;
        if (!next)
            for (const FolderNode& child : node->children)
                if (!next && display_text(child.name) == parts[i]) next = &child;
        if (!next) return refuse(std::string(FOLDER_NOT_IN_LAST_SCAN));
        node = next;
        // The real bytes go into the path to be opened, while running and the crumbs keep the
        // request's text.
        real /= node->name;
        running += (running.ends_with('/') ? "" : "/") + std::string(parts[i]);
        crumbs.push_back({{"name", std::string(parts[i])}, {"path", running}});
    }
    const std::string base = shown;
    // Row paths extend the request's own text, so a row's path can come back as the next request.
    const auto join = [&](std::string_view name) {
        return base + (base.ends_with('/') ? "" : "/") + std::string(name);
    };

    std::vector<Entry> entries;
    for (const FolderNode& child : node->children) {
        Entry entry{.name = display_text(child.name),
                    .path = join(display_text(child.name)),
                    .bytes = child.bytes,
                    .items = child.items,
                    .folder = true,
                    .note = child.note,
                    .kind = "folder",
                    .sort_key = {}};
        entries.push_back(std::move(entry));
    }
    // Opened one component at a time from the home folder, following no
    // link: a folder that became a link since the scan is not listed, so the
    // view never shows files from outside the scan.
    if (auto folder = open_folder_inside(home, real, MissingFolders::Fail, TopLink::Follow)) {
        // Ownership passes to the directory stream, whose closedir closes the descriptor. If
        // fdopendir fails it is still ours and is closed below. When the folder can't be opened at
        // all, the view still answers with the tree's subfolders.
        const int fd = folder->release();
        if (DIR* dir = ::fdopendir(fd)) {
            while (const dirent* item = ::readdir(dir)) {
                const std::string_view name = item->d_name;
                // Folders already have their rows from the tree. An entry of unknown type passes
                // here and is settled by the stat below.
                if (name == "." || name == ".." || item->d_type == DT_DIR || item->d_type == DT_LNK) continue;
                struct stat st {};
                if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
                const std::string text = display_text(name);
                entries.push_back(Entry{.name = text,
                                        .path = join(text),
                                        .bytes = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0),
                                        .items = 1,
                                        .folder = false,
                                        .note = std::nullopt,
                                        .kind = std::string(file_kind_key(kind_for_extension(name_extension(text)))),
                                        .sort_key = {}});
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    for (Entry& entry : entries) entry.sort_key = to_lower(entry.name);
    // Largest first, then by lower-cased name. Full ties keep their order, which puts folders
    // before files because they were added first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.sort_key < b.sort_key;
    });

    OrderedJson listed = OrderedJson::array();
    std::uint64_t kept_bytes = 0, dropped = 0;
    size_t kept = 0;
    for (const Entry& entry : entries) {
        // A folder with a note other than Whole is listed even past the limit. With 70 rows of
        // which the 65th is noted, 61 are listed and 9 dropped.
        const bool noted = entry.note && *entry.note != FolderNote::Whole;
        if (kept >= ENTRIES_SHOWN && !noted) {
            ++dropped;
            continue;
        }
        ++kept;
        kept_bytes += entry.bytes;
        OrderedJson row = OrderedJson::object();
        row["name"] = entry.name;
        row["path"] = entry.path;
        row["bytes"] = entry.bytes;
        row["items"] = entry.items;
        row["folder"] = entry.folder;
        // A note of either sort, Whole included, makes the folder unopenable in the view.
        row["open"] = entry.folder && !entry.note;
        row["note"] = entry.note ? OrderedJson(std::string(folder_note_text(*entry.note))) : OrderedJson(nullptr);
        row["kind"] = entry.kind;
        listed.push_back(std::move(row));
    }

    OrderedJson view = OrderedJson::object();
    view["path"] = shown;
    view["bytes"] = node->bytes;
    view["items"] = node->items;
    view["crumbs"] = std::move(crumbs);
    view["entries"] = std::move(listed);
    // Files may have grown since the scan, so the listed sum can exceed the recorded total, and
    // the unsigned difference would wrap. A total of 100 with 70 listed leaves 30; with 130 listed
    // it leaves 0.
    view["otherBytes"] = kept_bytes > node->bytes ? 0 : node->bytes - kept_bytes;
    view["otherCount"] = node->other_count + dropped;
    return view;
}

}  // namespace vantoli
