#include "learn/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "core/app_state.h"
#include "core/file_identity.h"
#include "platform/file_systems.h"
#include "platform/user_dirs.h"
#include "understand/folder_index.h"
#include "understand/kinds_by_extension.h"
#include "understand/name_tokens.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Walked in this order, each joined to the home folder.
constexpr std::string_view ROOT_NAMES[] = {
    "Documents", "Desktop", "Pictures", "Movies", "Videos",    "Music",   "Work",     "Projects",
    "Workspace", "Clients", "Code",     "Dev",    "Developer", "Dropbox", "OneDrive", "Google Drive",
};

// Build, dependency and system folders, compared case-sensitively.
constexpr std::string_view SKIPPED_NAMES[] = {
    "node_modules", ".git",        "target", "venv", ".venv", "__pycache__", "Library", "Applications", "vendor",
    "Pods",         "DerivedData", "build",  "dist", ".next", ".cache",      "bin",     "obj",
};

constexpr std::string_view PROJECT_MARKERS[] = {
    ".git",    "package.json", "Cargo.toml",    "go.mod",  "pyproject.toml", "setup.py",       "requirements.txt",
    "pom.xml", "build.gradle", "composer.json", "Gemfile", "Makefile",       "CMakeLists.txt", ".xcodeproj",
};

// Lower-cased names of the folders whose subfolders name clients and companies.
constexpr std::string_view WORK_PARENTS[] = {
    "projects", "project", "work",      "clients", "client", "workspace",
    "code",     "dev",     "developer", "repos",   "sites",  "customers",
};

// Folder names too general to name a client or company.
constexpr std::string_view GENERIC_NAMES[] = {
    "desktop",       "documents",    "downloads",  "misc",        "old",
    "archive",       "archives",     "temp",       "tmp",         "test",
    "tests",         "new",          "backup",     "backups",     "stuff",
    "files",         "projects",     "work",       "personal",    "src",
    "build",         "dist",         "assets",     "images",      "docs",
    "notes",         "general",      "other",      "shared",      "private",
    "public",        "data",         "scripts",    "tools",       "samples",
    "examples",      "demo",         "sandbox",    "final",       "draft",
    "drafts",        "invoice",      "invoices",   "report",      "reports",
    "screenshots",   "photos",       "design",     "code",        "vantoli archive",
    "current",       "main",         "master",     "app",         "apps",
    "web",           "site",         "api",        "client",      "server",
    "config",        "lib",          "resources",  "media",       "video",
    "videos",        "music",        "audio",      "mobile",      "react",
    "angular",       "vue",          "svelte",     "nextjs",      "next",
    "nuxt",          "node",         "nodejs",     "php",         "python",
    "java",          "javascript",   "typescript", "html",        "css",
    "android",       "ios",          "flutter",    "swift",       "kotlin",
    "rust",          "golang",       "ruby",       "dotnet",      "unity",
    "godot",         "games",        "game",       "designs",     "extensions",
    "extension",     "plugins",      "backend",    "frontend",    "fullstack",
    "infra",         "devops",       "docker",     "experiments", "playground",
    "learning",      "courses",      "course",     "tutorials",   "practice",
    "labs",          "research",     "clients",    "freelance",   "personal projects",
    "side projects", "open source",  "forks",      "archived",    "vm backups",
    "templates",     "boilerplates", "websites",   "wordpress",   "themes",
    "notebooks",
};

constexpr size_t MAX_FOLDERS = 8000;
constexpr uint32_t DEEPEST_LISTED = 5;  // folders at depth 6 are listed by their parent, never opened
constexpr int64_t FRESH_SECONDS = 119;
constexpr size_t MIN_WORK_KEY_BYTES = 4;

static_assert(std::size(ROOT_NAMES) == 16 && std::size(SKIPPED_NAMES) == 17 && std::size(PROJECT_MARKERS) == 14 &&
              std::size(WORK_PARENTS) == 12 && std::size(GENERIC_NAMES) == 131);

template <size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view name) {
    return std::find(std::begin(table), std::end(table), name) != std::end(table);
}

// The root folders under the user's own home folder are the XDG user
// directories where one of those is meant (they may be localised or moved);
// any other home folder (the demo sandbox's) uses the names as they are.
fs::path root_folder(const fs::path& home, std::string_view name, bool users_home) {
    static constexpr std::pair<std::string_view, UserDir> XDG_ROOTS[] = {
        {"Documents", UserDir::Documents}, {"Desktop", UserDir::Desktop}, {"Pictures", UserDir::Pictures},
        {"Videos", UserDir::Videos},       {"Music", UserDir::Music},
    };
    if (users_home) {
        for (const auto& [root, dir] : XDG_ROOTS)
            if (root == name)
                if (auto found = user_dir(dir)) return *found;
    }
    return home / name;
}

bool same_folder(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

// Network and FUSE file systems answer slowly or hang while their server is
// away; the inventory never waits on one.
bool is_remote_file_system(const fs::path& folder) {
    const FileSystemKind kind = file_system_kind(folder.native());
    return kind == FileSystemKind::Remote || kind == FileSystemKind::Unknown;
}

FolderEntry make_folder_entry(const fs::path& path, uint32_t depth) {
    FolderEntry entry;
    entry.path = path;
    entry.name = to_lower(to_valid_utf8(path.filename().native()));
    entry.depth = depth;
    return entry;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Listed {
    std::string name;
    unsigned char type;
};

}  // namespace

// A folder's listing as far as the walk uses it: the entries that may be
// folders, and whether a project marker is there. It stands for the folder
// while the folder keeps its stamp (a name added, removed or renamed in it
// changes its times), provided the stamp was not too recent at the walk's
// start (FileIdentity::too_recent_at), so that a change in the same tick
// cannot hide behind an equal stamp.
struct FolderListing {
    FileIdentity stamp;
    std::vector<Listed> entries;
    bool marker = false;
};

struct FolderListings {
    std::unordered_map<std::string, FolderListing> by_folder;
};

namespace {

class FolderWalk {
public:
    FolderWalk(const fs::path& excluded, dev_t device, std::vector<FolderEntry>& folders, const FolderListings* before,
               FolderListings& after, int64_t started)
        : m_excluded(excluded),
          m_device(device),
          m_folders(folders),
          m_before(before),
          m_after(after),
          m_started(started) {}

    // Lists `folder` (opened relative to `parent_fd`) and appends its
    // subfolders, depth first. `inside_project` is the folder's own entry's
    // flag or'ed with its markers as its parent saw them; when
    // `probe_markers` is set the folder's markers are looked for in its
    // listing, which names every marker a metadata probe could find.
    void walk(int parent_fd, const char* open_name, const fs::path& folder, uint32_t depth, bool inside_project,
              bool probe_markers, bool excluded_below) {
        if (depth > DEEPEST_LISTED || m_folders.size() >= MAX_FOLDERS) return;
        const int open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent_fd == AT_FDCWD ? 0 : O_NOFOLLOW);
        const int fd = ::openat(parent_fd, open_name, open_flags);
        if (fd < 0) return;
        DirHandle dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return;
        }
        struct stat self {};
        if (::fstat(fd, &self) != 0 || self.st_dev != m_device) return;

        const FolderListing listing = listing_of(fd, dir.get(), folder, FileIdentity::of(self));
        const std::vector<Listed>& entries = listing.entries;
        const bool flag = inside_project || (probe_markers && listing.marker);

        for (const auto& entry : entries) {
            if (entry.name.empty() || entry.name[0] == '.') continue;  // ".", ".." and hidden folders
            if (entry.type != DT_DIR && entry.type != DT_UNKNOWN) continue;
            // Destinations are stored as text: a name that is none would be
            // stored changed, and a move would make another folder.
            if (!is_valid_utf8(entry.name)) continue;
            const std::string name = entry.name;
            if (in_table(SKIPPED_NAMES, name) || is_package_bundle(name)) continue;
            fs::path child = folder / entry.name;
            if (excluded_below && is_inside(m_excluded, child)) continue;
            // Never follows a link, and stays on the root's file system.
            struct stat info {};
            if (::fstatat(fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) continue;
            if (!S_ISDIR(info.st_mode) || info.st_dev != m_device) continue;

            FolderEntry listed = make_folder_entry(child, depth + 1);
            listed.project = flag;
            m_folders.push_back(std::move(listed));
            const bool child_excluded_below = excluded_below && is_inside(child, m_excluded);
            walk(fd, entry.name.c_str(), child, depth + 1, flag, !flag, child_excluded_below);
        }
    }

private:
    // The folder's listing: the one before while its stamp holds, else read now.
    FolderListing listing_of(int fd, DIR* dir, const fs::path& folder, const FileIdentity& stamp) {
        const std::string& key = folder.native();
        if (m_before) {
            const auto kept = m_before->by_folder.find(key);
            if (kept != m_before->by_folder.end() && kept->second.stamp == stamp)
                return m_after.by_folder.insert_or_assign(key, kept->second).first->second;
        }
        FolderListing listing;
        listing.stamp = stamp;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            struct stat marker {};
            if (!listing.marker && in_table(PROJECT_MARKERS, name) && ::fstatat(fd, entry->d_name, &marker, 0) == 0)
                listing.marker = true;
            // Only what may be a folder the walk enters.
            if (name.empty() || name[0] == '.') continue;
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
            listing.entries.push_back({entry->d_name, entry->d_type});
            errno = 0;
        }
        if (!stamp.too_recent_at(m_started)) m_after.by_folder.insert_or_assign(key, listing);
        return listing;
    }

    const fs::path& m_excluded;
    dev_t m_device;
    std::vector<FolderEntry>& m_folders;
    const FolderListings* m_before;
    FolderListings& m_after;
    int64_t m_started;  // Unix seconds
};

std::vector<FolderEntry> walk_roots(const fs::path& home, const fs::path& excluded, const FolderListings* before,
                                    FolderListings& after, int64_t started) {
    const bool users_home = same_folder(home, home_dir());
    struct stat home_info {};
    const bool home_known = ::stat(home.c_str(), &home_info) == 0;

    std::vector<FolderEntry> folders;
    std::vector<fs::path> walked;
    for (std::string_view name : ROOT_NAMES) {
        const fs::path root = root_folder(home, name, users_home);
        struct stat info {};
        if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (is_inside(excluded, root)) continue;
        if (std::any_of(walked.begin(), walked.end(), [&](const fs::path& seen) { return same_folder(seen, root); }))
            continue;
        if ((!home_known || info.st_dev != home_info.st_dev) && is_remote_file_system(root)) continue;
        walked.push_back(root);

        folders.push_back(make_folder_entry(root, 1));
        FolderWalk(excluded, info.st_dev, folders, before, after, started)
            .walk(AT_FDCWD, root.c_str(), root, 1, false, false, is_inside(root, excluded));
    }
    if (folders.size() > MAX_FOLDERS) folders.resize(MAX_FOLDERS);
    return folders;
}

std::optional<WorkFolder> next_work_folder(const FolderEntry& entry) {
    if (entry.project) return std::nullopt;
    const fs::path parent = entry.path.parent_path();
    if (!entry.path.has_parent_path() || parent.filename().empty()) return std::nullopt;
    if (!in_table(WORK_PARENTS, to_lower(to_valid_utf8(parent.filename().native())))) return std::nullopt;
    if (entry.path.filename().empty()) return std::nullopt;
    WorkFolder work;
    work.name = to_valid_utf8(entry.path.filename().native());
    work.key = tokenize_name(work.name);
    if (work.key.size() < MIN_WORK_KEY_BYTES) return std::nullopt;
    if (in_table(GENERIC_NAMES, work.key) || in_table(GENERIC_NAMES, entry.name)) return std::nullopt;
    if (std::all_of(work.key.begin(), work.key.end(), [](char c) { return c == ' ' || (c >= '0' && c <= '9'); }))
        return std::nullopt;
    // The probe last: every test above is free.
    if (has_project_marker(entry.path)) return std::nullopt;
    work.path = entry.path;
    return work;
}

std::vector<WorkFolder> work_folders_of(const std::vector<FolderEntry>& folders) {
    std::vector<WorkFolder> work;
    for (const auto& entry : folders)
        if (auto found = next_work_folder(entry)) work.push_back(std::move(*found));
    std::stable_sort(work.begin(), work.end(),
                     [](const WorkFolder& a, const WorkFolder& b) { return a.key.size() > b.key.size(); });
    work.erase(
        std::unique(work.begin(), work.end(), [](const WorkFolder& a, const WorkFolder& b) { return a.key == b.key; }),
        work.end());
    return work;
}

}  // namespace

bool has_project_marker(const fs::path& folder) {
    struct stat info {};
    for (std::string_view marker : PROJECT_MARKERS)
        if (::stat((folder / marker).c_str(), &info) == 0) return true;
    return false;
}

FolderInventory load_folder_inventory(FolderCache& cache, const fs::path& home, const fs::path& excluded) {
    return load_folder_inventory_at(cache, home, excluded, std::chrono::steady_clock::now());
}

FolderInventory load_folder_inventory_at(FolderCache& cache, const fs::path& home, const fs::path& excluded,
                                         std::chrono::steady_clock::time_point now, std::optional<int64_t> wall_now) {
    auto slot = cache.lock();
    if (slot->inventory && same_folder(slot->inventory->home, home)) {
        const int64_t age = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(now - slot->inventory->built).count());
        if (age <= FRESH_SECONDS) return slot->inventory->inventory;
    }

    auto listings = std::make_shared<FolderListings>();
    FolderInventory inventory;
    inventory.folders = walk_roots(home, excluded, slot->listings.get(), *listings, wall_now.value_or(unix_now()));
    inventory.work_folders = work_folders_of(inventory.folders);
    index_folders(inventory);
    slot->inventory = CachedFolderInventory{home, now, inventory};
    slot->listings = std::move(listings);
    return inventory;
}

}  // namespace vantoli
