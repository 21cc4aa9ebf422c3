/*
 * Turns the measured tree into rows offered for clearing. collect_findings gathers candidates from
 * a fixed list of cache places, from cache-named folders below the application roots, and from
 * developer folders whose project has been idle long enough. It then sorts them by size and lets
 * claim_finding_path drop those that overlap a larger one. Sizes come from the scan, but
 * rebuildable_folder and project_last_activity read the disk at the time of the call. Big files
 * get their rows from big_file_finding, outside that path.
 */
#include "storage/findings.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/git_folder.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/categories.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Rows of Windows-only places (AppData, CrashDumps) have no Linux twin and
// are left out; the thumbnails row is Linux's own.
constexpr CacheLocation CACHE_LOCATIONS[] = {
    {".npm/_cacache", "npm download cache", "npm downloads packages again when a project needs them.",
     FindingGroup::Developer},
    {".cache/pip", "pip download cache", "pip downloads packages again when it needs them.", FindingGroup::Developer},
    {".cache/yarn", "Yarn download cache", "Yarn downloads packages again when a project needs them.",
     FindingGroup::Developer},
    {".cache/google-chrome/Default/Cache", "Chrome cache",
     "Chrome builds it up again as you browse. Close Chrome first.", FindingGroup::Caches},
    {".cache/chromium/Default/Cache", "Chromium cache",
     "Chromium builds it up again as you browse. Close Chromium first.", FindingGroup::Caches},
    {".cache/microsoft-edge/Default/Cache", "Edge cache", "Edge builds it up again as you browse. Close Edge first.",
     FindingGroup::Caches},
    {".cache/mozilla/firefox", "Firefox cache", "Firefox builds it up again as you browse. Close Firefox first.",
     FindingGroup::Caches},
    {".cache/thumbnails", "Thumbnails", "File managers make them again when you open a folder.", FindingGroup::Caches},
    {".gradle/caches", "Gradle cache", "Gradle downloads what it needs again on the next build.",
     FindingGroup::Developer},
    {".cargo/registry/cache", "Cargo downloads", "Cargo downloads crates again when a project needs them.",
     FindingGroup::Developer},
    {".cargo/registry/src", "Cargo unpacked crates", "Cargo unpacks them again when a project needs them.",
     FindingGroup::Developer},
    {".bun/install/cache", "Bun download cache", "Bun downloads packages again when a project needs them.",
     FindingGroup::Developer},
};

// Electron and Chromium applications keep their caches in ~/.config/<App>/.
constexpr std::string_view APP_CACHE_ROOTS[] = {".config"};
// Compared as whole names, case included.
constexpr std::string_view CACHE_FOLDER_NAMES[] = {"Cache", "Code Cache", "GPUCache", "CachedData"};
// Folder names that end the application's name in app_display_name: they describe a profile or
// storage area, not the application.
constexpr std::string_view APP_NAME_STOP_NAMES[] = {"Default", "User Data", "Service Worker", "Partitions"};
constexpr std::string_view REVERSE_DNS_PREFIXES[] = {"com", "org", "net", "io", "app", "dev", "co", "me", "us"};
// Kept in lower case, since pieces are lowered before the lookup.
constexpr std::string_view APP_NAME_NOISE[] = {"client",  "app",    "mac",   "macos", "osx",
                                               "desktop", "helper", "agent", "main",  "shipit"};
// The order matters: the first of these found in the project is the one named in the finding's
// detail.
constexpr std::string_view PYTHON_PROJECT_FILES[] = {"requirements.txt", "pyproject.toml", "Pipfile",
                                                     "uv.lock",          "poetry.lock",    "setup.py"};
// In the project's repository folder (repository_folder).
constexpr std::string_view GIT_MARKERS[] = {"index", "HEAD", "FETCH_HEAD", "logs/HEAD"};
// Folders of these names aren't entered when looking for activity, though their own modification
// time still counts.
constexpr std::string_view ACTIVITY_SKIP_NAMES[] = {"node_modules", ".git", "target", "build", "dist",    ".next",
                                                    ".venv",        "venv", "vendor", "Pods",  ".gradle", ".dart_tool"};
struct NodeLock {
    std::string_view file;
    std::string_view command;
};
// Earlier rows win: a project with both pnpm-lock.yaml and package-lock.json is told to run pnpm
// install.
constexpr NodeLock NODE_LOCK_FILES[] = {{"pnpm-lock.yaml", "pnpm install"},   {"yarn.lock", "yarn install"},
                                        {"bun.lockb", "bun install"},         {"bun.lock", "bun install"},
                                        {"package-lock.json", "npm install"}, {"npm-shrinkwrap.json", "npm install"}};
// Counted over the whole walk of one project, not per folder.
constexpr size_t ACTIVITY_ENTRY_LIMIT = 5000;

template <size_t N>
bool one_of(const std::string_view (&table)[N], std::string_view name) {
    return std::find(std::begin(table), std::end(table), name) != std::end(table);
}

// Tests follow links; a missing or unreadable path is absent.
bool is_file(const fs::path& path) {
    // Whatever exists and isn't a folder counts, not just regular files.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The entry's own time: for a link, the link's and not its target's.
std::optional<std::int64_t> modified_seconds(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return unix_seconds(st.st_mtim.tv_sec);
}

// A missing time changes nothing, so the result stays empty only if no time could be read at all.
void keep_newer(std::optional<std::int64_t>& t, std::optional<std::int64_t> other) {
    if (other && (!t || *other > *t)) t = other;
}

// The word with its first character replaced by its full upper-case mapping
// ("ß" becomes "SS"), the rest as it is.
std::string upper_first(std::string_view word) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    // Moves by one code point rather than one UTF-16 unit, so a character stored as a surrogate
    // pair isn't cut in half.
    const int32_t first_end = text.moveIndex32(0, 1);
    icu::UnicodeString first = text.tempSubString(0, first_end);
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    first.toUTF8String(out);
    text.tempSubString(first_end).toUTF8String(out);
    return out;
}

// The common shape of cache rows from the fixed list and from the application search. Sizes and
// counts are the scan's, and no modification time is given because idleness plays no part in
// offering a cache.
StorageFinding cache_finding(fs::path path, const FolderNode& node, std::string title, std::string detail,
                             FindingGroup group) {
    return StorageFinding{.path = std::move(path),
                          .title = std::move(title),
                          .detail = std::move(detail),
                          .group = group,
                          .safety = FindingSafety::Safe,
                          .kind = "folder",
                          .bytes = node.bytes,
                          .items = node.items,
                          .modified = std::nullopt,
                          .check = {.kind = FindingCheck::Kind::Folder, .size = 0, .modified = std::nullopt}};
}

// Walks the tree depth first. `stack` holds the folder names between the root and the current
// node, from which the application's name is made, and is left as it was found.
void find_app_caches(const FolderNode& node, const fs::path& path, std::vector<std::string>& stack,
                     std::vector<StorageFinding>& findings) {
    for (const FolderNode& child : node.children) {
        // Such a folder is passed over with everything below it; only unnoted and Whole folders
        // are considered.
        if (child.note && *child.note != FolderNote::Whole) continue;
        const fs::path child_path = path / child.name;
        if (one_of(CACHE_FOLDER_NAMES, child.name)) {
            // Directly below the root there is no application name yet, so a cache-named folder is
            // taken as the application itself: Cache/GPUCache is reported under the name "Cache".
            if (stack.empty()) {
                stack.push_back(child.name);
                find_app_caches(child, child_path, stack, findings);
                stack.pop_back();
            } else if (child.bytes >= ScanThresholds::FINDING_MIN_BYTES) {
                const std::string app = app_display_name(stack);
                findings.push_back(cache_finding(
                    child_path, child, fmt::format("{} · {}", app, display_text(child.name)),
                    fmt::format("{} makes this again as you use it. Quit {} first if it's open.", app, app),
                    FindingGroup::Caches));
            }
        } else if (stack.size() <= 4) {
            stack.push_back(child.name);
            find_app_caches(child, child_path, stack, findings);
            stack.pop_back();
        }
    }
}

std::vector<StorageFinding> idle_developer_findings(const std::vector<DeveloperFolder>& folders, const fs::path& home,
                                                    std::int64_t now) {
    std::vector<StorageFinding> findings;
    for (const DeveloperFolder& folder : folders) {
        // The size test needs no disk access, so it comes before the marker file checks and the
        // project walk, which do.
        if (folder.bytes < ScanThresholds::FINDING_MIN_BYTES) continue;
        auto rebuildable = rebuildable_folder(folder.path);
        if (!rebuildable || !folder.path.has_parent_path()) continue;
        const auto last = project_last_activity(folder.path, home);
        // Unknown activity counts as not idle, and so does a time in the future, whose difference
        // is negative. Exactly IDLE_SECONDS is enough to be offered.
        if (!last || now - *last < ScanThresholds::IDLE_SECONDS) continue;
        findings.push_back(StorageFinding{
            .path = folder.path,
            .title = std::move(rebuildable->title),
            .detail = std::move(rebuildable->detail),
            .group = FindingGroup::Projects,
            .safety = FindingSafety::Reinstall,
            .kind = "folder",
            .bytes = folder.bytes,
            .items = folder.items,
            .modified = last,
            .check = {.kind = FindingCheck::Kind::DeveloperFolder, .size = 0, .modified = std::nullopt}});
    }
    return findings;
}

}  // namespace

// The view refers to a constant table, so it stays valid for the whole run.
std::span<const CacheLocation> cache_locations() { return CACHE_LOCATIONS; }

// Recognises a folder by its name together with marker files in it or beside it; the name alone is
// not enough. Nothing is returned unless a file that tells how to rebuild it is also present.
std::optional<Rebuildable> rebuildable_folder(const fs::path& folder) {
    const std::string name = folder.filename().native();
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    const fs::path project = folder.parent_path();
    // The project must have a name for the title, which rules out a folder directly below "/": for
    // /target the parent is "/", whose filename is empty.
    if (project.empty() || project.filename().empty() || project == folder) return std::nullopt;
    // For /home/u/shop/node_modules this gives "shop · node_modules".
    const std::string title = fmt::format("{} · {}", display_text(project.filename().native()), name);

    if (name == "target") {
        // Many things are called target, so it must look like build output inside and have
        // Cargo.toml beside it.
        const bool built =
            is_file(folder / "CACHEDIR.TAG") || is_folder(folder / "debug") || is_folder(folder / "release");
        if (built && is_file(project / "Cargo.toml"))
            return Rebuildable{title, "Rust build output. cargo build makes it again."};
        return std::nullopt;
    }
    if (name == "node_modules") {
        // package.json alone doesn't suffice: without one of the lock files below, the folder
        // isn't offered.
        if (!is_file(project / "package.json")) return std::nullopt;
        for (const NodeLock& lock : NODE_LOCK_FILES)
            if (is_file(project / lock.file))
                return Rebuildable{title, fmt::format("Run {} in the project to get them back.", lock.command)};
        return std::nullopt;
    }
    // Matches env, venv, .venv and names such as myvenv; pyvenv.cfg inside then confirms that it
    // is an environment.
    if (name == "env" || name.ends_with("venv")) {
        if (!is_file(folder / "pyvenv.cfg")) return std::nullopt;
        for (const std::string_view file : PYTHON_PROJECT_FILES)
            if (is_file(project / file))
                return Rebuildable{title, fmt::format("Python environment. Make it again from {}.", file)};
        return std::nullopt;
    }
    return std::nullopt;
}

// Builds a readable name from at most the first two folder names, then shortens reverse-DNS
// identifiers. A stop name or a "Profile " folder ends it early, so {"Foo", "Default"} gives
// "Foo".
std::string app_display_name(const std::vector<std::string>& stack) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < stack.size() && i < 2; ++i) {
        const std::string& name = stack[i];
        if (one_of(APP_NAME_STOP_NAMES, name) || name.starts_with("Profile ")) break;
        parts.push_back(display_text(name));
    }
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
    // Compared after the stop names are cut off, so {"Code", "Service Worker"} matches the second
    // test too.
    if (joined == "Code - Insiders") return "VS Code Insiders";
    if (joined == "Code") return "VS Code";

    // Views into joined, which must not change while they are in use.
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t dot = joined.find('.', start);
        pieces.push_back(
            std::string_view(joined).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Needs a known prefix and at least three pieces. "com.acme.Widget.desktop" becomes "Acme
    // Widget": the prefix is skipped, "desktop" is noise, and a repeated word would be used once.
    if (pieces.size() >= 3 && one_of(REVERSE_DNS_PREFIXES, to_lower(pieces[0]))) {
        std::vector<std::string> words, lowered;
        for (size_t i = 1; i < pieces.size(); ++i) {
            const std::string low = to_lower(pieces[i]);
            if (pieces[i].empty() || one_of(APP_NAME_NOISE, low) ||
                std::find(lowered.begin(), lowered.end(), low) != lowered.end())
                continue;
            words.push_back(upper_first(pieces[i]));
            lowered.push_back(low);
        }
        // When nothing but noise remains, as in "com.app.desktop", the joined name is returned
        // unchanged.
        if (!words.empty()) {
            std::string out;
            for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
            return out;
        }
    }
    return joined;
}

// The newest modification time among the developer folder, its project, the repository's marker
// files and the project's upper levels. What lies inside the developer folder is not read, so a
// rebuild shows only through the folder's own time.
std::optional<std::int64_t> project_last_activity(const fs::path& developer_folder, const fs::path& home) {
    const fs::path project = developer_folder.parent_path();
    std::optional<std::int64_t> t;
    keep_newer(t, modified_seconds(developer_folder));
    keep_newer(t, modified_seconds(project));
    // Git work can touch these files without changing a file in the project. Missing markers add
    // nothing.
    if (const auto git = repository_folder(project, home))
        for (const std::string_view marker : GIT_MARKERS) keep_newer(t, modified_seconds(*git / marker));

    // The number is the depth below the project. Folders down to depth 3 are listed, so
    // project/a/b/c/file counts, while a folder inside c is timed but not opened.
    std::vector<std::pair<fs::path, int>> stack{{project, 0}};
    size_t seen = 0;
    while (!stack.empty()) {
        auto [folder, level] = std::move(stack.back());
        stack.pop_back();
        // A folder replaced by a link since it was queued is not entered; one that can't be opened
        // is skipped and the walk goes on.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Entry 5001 ends the walk with the newest time so far, which keeps a huge project
            // from holding up the findings. The stream has to be closed on this way out too.
            if (++seen > ACTIVITY_ENTRY_LIMIT) {
                ::closedir(dir);
                return t;
            }
            const fs::path path = folder / name;
            // Its time was taken above, and it must not be entered: a name such as env isn't among
            // the skipped ones, so its contents would otherwise pass for project activity.
            if (path == developer_folder) continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            keep_newer(t, unix_seconds(st.st_mtim.tv_sec));
            // The stat didn't follow links, so a link to a folder isn't a folder here and can't
            // lead the walk elsewhere or round in a loop.
            if (level <= 2 && S_ISDIR(st.st_mode) && !one_of(ACTIVITY_SKIP_NAMES, name))
                stack.emplace_back(path, level + 1);
        }
        ::closedir(dir);
    }
    return t;
}

// Accepts a path only if it neither contains nor lies inside one already claimed. A refused path
// isn't recorded, so it blocks nothing later; the caller's order therefore decides which of two
// overlapping paths wins.
bool claim_finding_path(std::vector<fs::path>& claimed, const fs::path& path) {
    for (const fs::path& other : claimed)
        if (is_inside(other, path) || is_inside(path, other)) return false;
    claimed.push_back(path);
    return true;
}

// The scanned size and time are stored in `check` as well as in the row, recording the state in
// which the file was measured.
StorageFinding big_file_finding(const BigFileCandidate& candidate) {
    const std::string name = candidate.path.filename().native();
    return StorageFinding{
        .path = candidate.path,
        .title = display_text(name),
        .detail = "",
        .group = FindingGroup::Files,
        .safety = FindingSafety::Yours,
        .kind = std::string(file_kind_key(kind_for_extension(name_extension(display_text(name))))),
        .bytes = candidate.size,
        .items = 1,
        .modified = candidate.modified,
        .check = {.kind = FindingCheck::Kind::File, .size = candidate.size, .modified = candidate.modified}};
}

std::vector<StorageFinding> collect_findings(const FolderNode& root, const fs::path& home,
                                             const std::vector<DeveloperFolder>& developer_folders, std::int64_t now) {
    std::vector<StorageFinding> all;
    for (const CacheLocation& row : CACHE_LOCATIONS) {
        const FolderNode* node = find_folder_node(root, row.relative);
        // A place absent from the tree, cut short by a note or below the size limit gives no row.
        if (!node || (node->note && *node->note != FolderNote::Whole) ||
            node->bytes < ScanThresholds::FINDING_MIN_BYTES)
            continue;
        all.push_back(
            cache_finding(home / row.relative, *node, std::string(row.title), std::string(row.detail), row.group));
    }
    for (const std::string_view root_text : APP_CACHE_ROOTS) {
        const FolderNode* node = find_folder_node(root, root_text);
        if (!node) continue;
        std::vector<std::string> stack;
        find_app_caches(*node, home / root_text, stack, all);
    }
    for (auto& finding : idle_developer_findings(developer_folders, home, now)) all.push_back(std::move(finding));

    // Sorting must come before claiming, so that the larger of two overlapping findings is kept:
    // with a target of 900 MB holding a node_modules of 300 MB, only target stays and the 300 MB
    // aren't offered twice. Equal sizes keep the gathering order: fixed places, application
    // caches, developer folders.
    std::stable_sort(all.begin(), all.end(),
                     [](const StorageFinding& a, const StorageFinding& b) { return a.bytes > b.bytes; });
    std::vector<fs::path> claimed;
    std::vector<StorageFinding> kept;
    for (auto& finding : all)
        if (claim_finding_path(claimed, finding.path)) kept.push_back(std::move(finding));
    return kept;
}

}  // namespace vantoli
