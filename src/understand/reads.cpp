#include "understand/reads.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <span>
#include <system_error>
#include <tuple>

#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/time.h"
#include "base/value_print.h"
#include "platform/file_systems.h"
#include "understand/dev_stacks.h"
#include "understand/identical.h"
#include "understand/project_markers.h"
#include "understand/thread_memo.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

DiskStamp stamp_from(std::string path, const struct stat& info) {
    return DiskStamp{
        .path = std::move(path), .present = true, .folder = S_ISDIR(info.st_mode), .file = FileIdentity::of(info)};
}

// The first second of the local month, or year, after the one of
// `seconds`, or -1.
enum class Turn { Month, Year };
std::time_t next_local(Turn turn, std::time_t seconds) {
    std::tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr) return std::time_t(-1);
    if (turn == Turn::Year) {
        parts.tm_year += 1;
        parts.tm_mon = 0;
    } else {
        parts.tm_mon += 1;
    }
    parts.tm_mday = 1;
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

std::time_t next_after(Turn turn, std::time_t seconds) {
    ThreadMemo* memo = ThreadMemo::current();
    if (!memo) return next_local(turn, seconds);
    std::optional<ThreadMemo::NextTurn>& kept = turn == Turn::Year ? memo->next_year : memo->next_month;
    if (!kept || kept->from != seconds) kept = ThreadMemo::NextTurn{seconds, next_local(turn, seconds)};
    return kept->next;
}

using Names = std::vector<std::string>;

// The names of the folders directly inside `folder`, which stood at `before`
// (empty when it is no folder). Every archive of a folder asks, so a folder
// of thousands of downloads would be listed once per archive: a listing is
// kept and used again while the folder's stamp is unchanged. One taken while
// the folder had just changed (too recent at `now`, the moment of the look)
// is kept by the thread that took it, for its pass only.
std::shared_ptr<const Names> subfolders_of(const fs::path& folder, const DiskStamp& before, int64_t now) {
    struct Kept {
        DiskStamp stamp;
        std::shared_ptr<const Names> names;
    };
    static std::mutex guard;
    static std::map<std::string, Kept> kept;
    constexpr size_t MAX_KEPT_FOLDERS = 64;

    if (!before.folder) return std::make_shared<const Names>();
    ThreadMemo* const memo = ThreadMemo::current();
    if (memo)
        if (auto found = memo->listings.find(folder.native());
            found != memo->listings.end() && found->second.modified_ns == before.file.modified_ns)
            return found->second.names;
    {
        std::lock_guard lock(guard);
        if (auto found = kept.find(folder.native()); found != kept.end()) {
            if (found->second.stamp == before) return found->second.names;
            kept.erase(found);
        }
    }

    auto names = std::make_shared<Names>();
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                is_folder =
                    ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (is_folder) names->emplace_back(name);
        }
        ::closedir(listing);
    }

    const DiskStamp after = stamp_of(folder);
    if (after == before && !too_recent_at(before, now)) {
        std::lock_guard lock(guard);
        if (kept.size() >= MAX_KEPT_FOLDERS) kept.clear();
        kept.insert_or_assign(folder.native(), Kept{before, names});
    } else if (memo && after.file.modified_ns == before.file.modified_ns) {
        memo->listings.insert_or_assign(folder.native(), ThreadMemo::Listing{before.file.modified_ns, names});
    }
    return names;
}

// One number for a folder's subfolder names, in their order.
uint64_t names_print(const Names& names) {
    uint64_t value = 0xcbf29ce484222325ULL ^ names.size();
    for (const std::string& name : names) {
        for (const char c : name) value = (value ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        value = (value ^ 0xff) * 0x100000001b3ULL;
    }
    return value;
}

uint64_t bytes_print_of(std::string_view bytes) {
    const uint64_t print = ValuePrint().add(bytes).value();
    return print == 0 ? 1 : print;
}

// The print of what a BytesStamp stands for as it reads now; 0 when it
// cannot be read.
uint64_t bytes_print_now(const BytesStamp& asked) {
    auto opened = RegularFile::open(fs::path(asked.path), FinalLink::Follow);
    if (!opened) return 0;
    const uint64_t size = opened->size();
    auto bytes = asked.tail ? opened->read_at(size > asked.max_bytes ? size - asked.max_bytes : 0, asked.max_bytes)
                            : opened->read_prefix(asked.max_bytes);
    return bytes ? bytes_print_of(*bytes) : 0;
}

std::string bytes_key(const BytesStamp& bytes) {
    std::string key = bytes.path;
    key += '\0';
    key += bytes.tail ? 't' : 'h';
    key += std::to_string(bytes.max_bytes);
    return key;
}

uint64_t subfolders_print_now(const std::string& folder, int64_t now) {
    return names_print(*subfolders_of(folder, stamp_of(folder), now));
}

}  // namespace

DiskStamp stamp_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return DiskStamp{.path = path.native()};
    return stamp_from(path.native(), info);
}

DiskStamp type_of(const DiskStamp& stamp) {
    return DiskStamp{.path = stamp.path, .present = stamp.present, .folder = stamp.folder, .whole = false};
}

bool stands(const DiskStamp& recorded, const DiskStamp& now) {
    if (recorded.whole) return now == recorded;
    return now.present == recorded.present && now.folder == recorded.folder;
}

bool too_recent_at(const DiskStamp& stamp, int64_t now) {
    return stamp.whole && stamp.present && stamp.file.too_recent_at(now);
}

namespace {

// A record holds one stamp a path: the whole one when a decision read both.
void keep_wider(DiskStamp& kept, const DiskStamp& stamp) {
    if (!kept.whole && stamp.whole) kept = stamp;
}

}  // namespace

// --- Groups of paths followed through their links

namespace {

struct GroupRegistry {
    std::mutex guard;
    std::unordered_map<std::string, std::weak_ptr<const PathGroup>> groups;
};

GroupRegistry& group_registry() {
    static GroupRegistry registry;
    return registry;
}

// Whether a path whose parent folder (as written) is not a folder can be
// there at all: the system finds a path through its parent.
std::string_view parent_as_written(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return {};
    return path.substr(0, slash);
}

}  // namespace

std::shared_ptr<const PathGroup> PathGroup::make(std::vector<std::string> paths, Beside beside) {
    ValuePrint first;
    ValuePrint second;
    first.add_each(paths);
    second.add(uint64_t(reinterpret_cast<uintptr_t>(beside)));
    for (auto at = paths.rbegin(); at != paths.rend(); ++at) second.add(*at);
    std::string key = fmt::format("{:016x}{:016x}", first.value(), second.value());
    GroupRegistry& registry = group_registry();
    std::lock_guard lock(registry.guard);
    if (auto found = registry.groups.find(key); found != registry.groups.end())
        if (auto held = found->second.lock(); held && held->paths() == paths && held->beside() == beside) return held;
    std::erase_if(registry.groups, [](const auto& entry) { return entry.second.expired(); });
    auto group = std::make_shared<const PathGroup>(key, std::move(paths), beside);
    registry.groups.insert_or_assign(std::move(key), group);
    return group;
}

std::shared_ptr<const PathGroup> PathGroup::find(const std::string& key) {
    GroupRegistry& registry = group_registry();
    std::lock_guard lock(registry.guard);
    const auto found = registry.groups.find(key);
    return found == registry.groups.end() ? nullptr : found->second.lock();
}

// What following a group's paths rested on: each folder a name was looked
// up in (by its real place, with no link on the way), as stat() found it
// then, and the names looked up in it, as lstat() found them; and the files
// the paths ended at. While a folder's stamp stands (old enough to tell a
// later change) no name in it came, went or was replaced; one whose stamp
// is another, or could not tell, has its names looked at again.
struct LeadsWatch {
    // A name in a folder as lstat() found it.
    struct Name {
        std::string name;
        int error = 0;  // errno when it was not found; 0 when it was
        uint64_t device = 0;
        uint64_t inode = 0;
        uint32_t mode = 0;
        uint32_t owner = 0;
        uint32_t group = 0;
        std::string target;  // a link's

        bool operator==(const Name&) const = default;
    };
    struct Folder {
        std::string path;
        FileIdentity stamp;
        bool trusted = false;     // its stamp tells every change after it was taken
        bool untold = false;      // on a file system whose stamps tell nothing
        std::vector<Name> names;  // the names found there, and those not found for another reason than absence
        // The names that were not there (most of the names a long history
        // looks up), each ended by a NUL: their absence is all that is kept.
        std::string absent;
        size_t absent_count = 0;
    };
    std::vector<Folder> folders;
    std::unordered_map<std::string, size_t> at;  // while it is made
    // A file a path ends at (by its real place) and its identity: a file
    // mounted over one leaves its folder as it was.
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> ends;
    // A link on a file system whose stamps tell nothing was met (/proc's
    // links are not even what their text says): the paths are followed
    // anew every time.
    bool followed_always = false;
};

namespace {

// Folders on file systems that make their entries up, or on remote ones,
// are not told by their stamps.
bool stamps_tell_nothing(const std::string& folder) { return file_system_kind(folder) != FileSystemKind::Local; }

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

LeadsWatch::Name name_now(const std::string& folder, const std::string& name) {
    LeadsWatch::Name found;
    found.name = name;
    struct stat info {};
    const std::string path = joined(folder, name);
    if (::lstat(path.c_str(), &info) != 0) {
        found.error = errno;
        return found;
    }
    found.device = static_cast<uint64_t>(info.st_dev);
    found.inode = static_cast<uint64_t>(info.st_ino);
    found.mode = info.st_mode;
    found.owner = info.st_uid;
    found.group = info.st_gid;
    if (S_ISLNK(info.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        target.resize(length > 0 ? size_t(length) : 0);
        found.target = std::move(target);
    }
    return found;
}

// Records into a watch what finding paths rests on, walking each as the
// system does: component by component from the root, each link's text put
// in place of its name.
class LeadsWalk {
public:
    explicit LeadsWalk(LeadsWatch& watch) : m_watch(watch), m_now(unix_now()) {}

    void walk(std::string_view path) {
        std::vector<std::string> rest;  // the components still to find, the next last
        const auto push = [&](std::string_view text) {
            std::vector<std::string> parts;
            for (size_t from = 0; from <= text.size();) {
                size_t slash = text.find('/', from);
                if (slash == std::string_view::npos) slash = text.size();
                if (slash > from) parts.emplace_back(text.substr(from, slash - from));
                from = slash + 1;
            }
            rest.insert(rest.end(), parts.rbegin(), parts.rend());
        };
        push(path);
        std::string folder = "/";
        int links = 0;
        while (!rest.empty()) {
            const std::string part = std::move(rest.back());
            rest.pop_back();
            if (part == ".") continue;
            LeadsWatch::Folder& in = note(folder);
            if (part == "..") {
                folder = folder.substr(0, std::max<size_t>(1, folder.rfind('/')));
                continue;
            }
            const LeadsWatch::Name& found = note_name(in, part);
            if (found.error != 0) return;
            if (S_ISLNK(found.mode)) {
                if (in.untold) m_watch.followed_always = true;
                if (++links > 40 || found.target.empty()) return;
                if (found.target.starts_with('/')) folder = "/";
                push(found.target);
                continue;
            }
            const std::string next = joined(folder, part);
            if (S_ISDIR(found.mode)) {
                folder = next;
                continue;
            }
            // A file: the end of the path, or no way on.
            if (rest.empty()) {
                struct stat info {};
                if (::stat(next.c_str(), &info) == 0)
                    m_watch.ends.emplace_back(next, std::pair{uint64_t(info.st_dev), uint64_t(info.st_ino)});
            }
            return;
        }
    }

private:
    LeadsWatch::Folder& note(const std::string& folder) {
        auto [at, added] = m_watch.at.try_emplace(folder, m_watch.folders.size());
        if (!added) return m_watch.folders[at->second];
        LeadsWatch::Folder& made = m_watch.folders.emplace_back();
        made.path = folder;
        // Stamped before any name in it is looked up: a change after that
        // leaves another stamp, or one too recent to be trusted.
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            made.stamp = FileIdentity::of(info);
            // One file system is asked about once.
            auto [known, added] = m_untold.try_emplace(made.stamp.device, false);
            if (added) known->second = stamps_tell_nothing(folder);
            made.untold = known->second;
            made.trusted = !made.untold && !made.stamp.too_recent_at(m_now);
        }
        return made;
    }

    // A name looked up in `folder`: as found there, or, when it is not
    // there, noted among the absent ones (and answered by ABSENT).
    const LeadsWatch::Name& note_name(LeadsWatch::Folder& folder, const std::string& name) {
        std::unordered_map<std::string, size_t>& seen = m_names[&folder - m_watch.folders.data()];
        auto [at, added] = seen.try_emplace(name, folder.names.size());
        if (!added) return at->second == NOT_THERE ? ABSENT : folder.names[at->second];
        LeadsWatch::Name found = name_now(folder.path, name);
        if (found.error == ENOENT) {
            at->second = NOT_THERE;
            folder.absent += name;
            folder.absent += '\0';
            ++folder.absent_count;
            return ABSENT;
        }
        return folder.names.emplace_back(std::move(found));
    }

    static constexpr size_t NOT_THERE = SIZE_MAX;
    static inline const LeadsWatch::Name ABSENT{.name = {}, .error = ENOENT, .target = {}};

    LeadsWatch& m_watch;
    const int64_t m_now;
    std::unordered_map<uint64_t, bool> m_untold;  // by device
    // For each folder (by its place in the watch), where each name looked
    // up in it is in its names, or NOT_THERE.
    std::unordered_map<size_t, std::unordered_map<std::string, size_t>> m_names;
};

// ASCII letters lower-cased: a name told apart from an entry by case alone
// is taken for it, which at worst follows the paths again.
std::string folded(std::string_view name) {
    std::string text(name);
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return text;
}

// Whether every name noted absent from a folder still is. Many are asked of
// the folder's listing, read once, rather than one by one; a few, or in a
// folder that cannot be listed or whose listing would be long beside them,
// one by one.
bool still_absent(const LeadsWatch::Folder& folder, const struct stat& info) {
    constexpr size_t LISTED_FROM = 64;
    constexpr uint64_t LISTING_BYTES_A_NAME = 256;
    const auto each_absent = [&](auto&& holds) {
        for (size_t from = 0; from < folder.absent.size();) {
            const size_t end = folder.absent.find('\0', from);
            if (!holds(std::string_view(folder.absent).substr(from, end - from))) return false;
            from = end + 1;
        }
        return true;
    };
    const auto one_by_one = [&] {
        return each_absent([&](std::string_view name) {
            struct stat found {};
            return ::lstat(joined(folder.path, name).c_str(), &found) != 0 && errno == ENOENT;
        });
    };
    if (folder.absent_count < LISTED_FROM || uint64_t(info.st_size) > folder.absent_count * LISTING_BYTES_A_NAME)
        return one_by_one();
    DIR* listing = ::opendir(folder.path.c_str());
    if (listing == nullptr) return one_by_one();
    std::unordered_set<std::string> there;
    while (const dirent* entry = ::readdir(listing)) there.insert(folded(entry->d_name));
    ::closedir(listing);
    return each_absent([&](std::string_view name) { return !there.contains(folded(name)); });
}

// Whether what the paths' finding rested on is as it was; a folder whose
// names all stand takes its stamp of now (trusted when old enough).
bool watch_stands(LeadsWatch& watch) {
    if (watch.followed_always) return false;
    const int64_t now = unix_now();
    for (LeadsWatch::Folder& folder : watch.folders) {
        struct stat info {};
        if (::stat(folder.path.c_str(), &info) != 0) return false;
        const FileIdentity stamp = FileIdentity::of(info);
        if (stamp.device != folder.stamp.device || stamp.inode != folder.stamp.inode) return false;
        if (folder.trusted && stamp == folder.stamp) continue;
        for (const LeadsWatch::Name& name : folder.names)
            if (name_now(folder.path, name.name) != name) return false;
        if (!still_absent(folder, info)) return false;
        folder.stamp = stamp;
        folder.trusted = !folder.untold && !stamp.too_recent_at(now);
    }
    for (const auto& [path, identity] : watch.ends) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || std::pair{uint64_t(info.st_dev), uint64_t(info.st_ino)} != identity)
            return false;
    }
    return true;
}

}  // namespace

PathLeads PathLeads::follow(const PathGroup& group, LeadsWatch* watch) {
    PathLeads leads;
    std::optional<LeadsWalk> walk;
    if (watch) walk.emplace(*watch);
    // Many paths share a parent: a parent that is no folder is asked once.
    std::unordered_map<std::string, bool> parents;
    // Where a path leads when it is there (empty when it is there but its
    // real place cannot be had). What it rests on is recorded first: a
    // change made meanwhile is seen as one the next time.
    const auto follow_one = [&](const std::string& path) -> std::optional<std::string> {
        if (walk) walk->walk(path);
        if (const std::string_view parent = parent_as_written(path); !parent.empty()) {
            auto [known, added] = parents.try_emplace(std::string(parent), false);
            if (added) {
                struct stat info {};
                known->second = ::stat(known->first.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (!known->second) return std::nullopt;
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        if (!S_ISDIR(info.st_mode))
            leads.m_files.emplace_back(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
        std::string place;
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            place = real;
            ::free(real);
            leads.m_places.push_back(place);
        }
        return place;
    };
    for (const std::string& path : group.paths()) {
        const std::optional<std::string> real = follow_one(path);
        for (const std::string& beside : group.beside()(path)) (void)follow_one(beside);
        // The paths beside the one it leads to go with it too.
        if (real && !real->empty() && *real != path)
            for (const std::string& beside : group.beside()(*real)) (void)follow_one(beside);
    }
    std::ranges::sort(leads.m_files);
    leads.m_files.erase(std::unique(leads.m_files.begin(), leads.m_files.end()), leads.m_files.end());
    std::ranges::sort(leads.m_places);
    leads.m_places.erase(std::unique(leads.m_places.begin(), leads.m_places.end()), leads.m_places.end());
    leads.m_files.shrink_to_fit();
    leads.m_places.shrink_to_fit();
    ValuePrint print;
    print.add(uint64_t(leads.m_files.size()));
    for (const auto& [device, inode] : leads.m_files) print.add(device).add(inode);
    print.add_each(leads.m_places);
    leads.m_print = print.value();
    if (watch) {
        std::ranges::sort(watch->ends);
        watch->ends.erase(std::unique(watch->ends.begin(), watch->ends.end()), watch->ends.end());
        watch->at = {};
        watch->folders.shrink_to_fit();
        watch->ends.shrink_to_fit();
    }
    return leads;
}

PathLeads PathLeads::of(const PathGroup& group) { return follow(group, nullptr); }

std::shared_ptr<const PathLeads> PathLeads::current(const PathGroup& group) {
    {
        std::lock_guard lock(group.m_guard);
        if (group.m_last && group.m_watch && watch_stands(*group.m_watch)) return group.m_last;
    }
    // Followed with no lock held.
    auto watch = std::make_shared<LeadsWatch>();
    auto leads = std::make_shared<const PathLeads>(follow(group, watch.get()));
    std::lock_guard lock(group.m_guard);
    group.m_last = leads;
    group.m_watch = std::move(watch);
    return leads;
}

bool PathLeads::opens(uint64_t device, uint64_t inode) const {
    return std::ranges::binary_search(m_files, std::pair{device, inode});
}

bool PathLeads::leads_inside(const std::string& folder) const {
    if (folder.empty()) return false;
    if (folder == "/") return !m_places.empty();
    for (auto at = std::ranges::lower_bound(m_places, folder); at != m_places.end() && at->starts_with(folder); ++at)
        if (at->size() == folder.size() || (*at)[folder.size()] == '/') return true;
    return false;
}

// --- PassStamps

namespace {

std::atomic<uint64_t> pass_serials{0};

}  // namespace

PassStamps::PassStamps() : m_serial(++pass_serials) {}

DiskStamp PassStamps::stamp(const std::string& path) {
    {
        std::lock_guard lock(m_guard);
        if (auto found = m_stamps.find(path); found != m_stamps.end()) return found->second;
    }
    // Taken without the lock: two threads may both stat a path, and the first stamp stays.
    DiskStamp stamp = stamp_of(path);
    std::lock_guard lock(m_guard);
    return m_stamps.try_emplace(path, std::move(stamp)).first->second;
}

void PassStamps::note(const ReadRecord& record, uint64_t about) {
    std::lock_guard lock(m_guard);
    note_locked(
        record, [&](size_t) { return std::span<const uint64_t>(&about, 1); }, [](size_t) { return true; });
}

void PassStamps::note_kept(const ReadRecord& record, const ListReaders& readers, const PassContext& context) {
    const std::vector<size_t> changed = lists_changed(record, context);
    static constexpr uint64_t NO_ONE = 0;
    std::lock_guard lock(m_guard);
    note_locked(
        record,
        [&](size_t at) {
            return readers.size() == record.lists.size() ? std::span<const uint64_t>(readers[at])
                                                         : std::span<const uint64_t>(&NO_ONE, 1);
        },
        [&](size_t at) { return !std::ranges::binary_search(changed, at); });
}

void PassStamps::note_again(const ReadRecord& record, uint64_t about) {
    std::lock_guard lock(m_guard);
    note_locked(
        record, [&](size_t) { return std::span<const uint64_t>(&about, 1); }, [](size_t) { return true; }, true);
}

template <typename ReadersOf, typename Keep>
void PassStamps::note_locked(const ReadRecord& record, const ReadersOf& readers_of, const Keep& keep_list,
                             bool replace_lists) {
    for (const DiskStamp& stamp : record.stamps) {
        if (stamp.whole) m_stamps.try_emplace(stamp.path, stamp);
        if (auto [noted, added] = m_noted.try_emplace(stamp.path, stamp); !added) keep_wider(noted->second, stamp);
    }
    for (const SubfoldersStamp& subfolders : record.subfolders)
        m_subfolders.try_emplace(subfolders.folder, subfolders.print);
    for (const LeadsStamp& leads : record.leads) m_leads.try_emplace(leads.group, leads.print);
    for (const BytesStamp& bytes : record.bytes) m_bytes.try_emplace(bytes_key(bytes), bytes);
    for (size_t at = 0; at < record.lists.size(); ++at) {
        if (!keep_list(at)) continue;
        const ListStamp& list = record.lists[at];
        ListRead& read = m_lists.try_emplace(list.key + '\0' + list.at, ListRead{list, {}}).first->second;
        if (replace_lists) read.list.answer = list.answer;
        const auto readers = readers_of(at);
        read.readers.insert(read.readers.end(), readers.begin(), readers.end());
    }
    m_stands_until = std::min(m_stands_until, record.stands_until);
    m_repeatable = m_repeatable && record.repeatable;
}

ReadRecord PassStamps::record(ListReaders* readers) const {
    ReadRecord all;
    std::vector<const ListRead*> lists;
    {
        std::lock_guard lock(m_guard);
        all.stamps.reserve(m_noted.size());
        for (const auto& [path, stamp] : m_noted) all.stamps.push_back(stamp);
        for (const auto& [folder, print] : m_subfolders) all.subfolders.push_back({folder, print});
        for (const auto& [group, print] : m_leads) all.leads.push_back({group, print});
        for (const auto& [key, bytes] : m_bytes) all.bytes.push_back(bytes);
        lists.reserve(m_lists.size());
        for (const auto& [key, read] : m_lists) lists.push_back(&read);
        all.stands_until = m_stands_until;
        all.repeatable = m_repeatable;
        std::ranges::sort(lists, [](const ListRead* a, const ListRead* b) {
            return std::tie(a->list.key, a->list.at) < std::tie(b->list.key, b->list.at);
        });
        all.lists.reserve(lists.size());
        for (const ListRead* read : lists) all.lists.push_back(read->list);
        if (readers) {
            readers->clear();
            readers->reserve(lists.size());
            for (const ListRead* read : lists) {
                std::vector<uint64_t>& who = readers->emplace_back(read->readers);
                std::ranges::sort(who);
                who.erase(std::unique(who.begin(), who.end()), who.end());
            }
        }
    }
    std::ranges::sort(all.stamps, {}, &DiskStamp::path);
    std::ranges::sort(all.subfolders, {}, &SubfoldersStamp::folder);
    std::ranges::sort(all.leads, {}, &LeadsStamp::group);
    std::ranges::sort(all.bytes, {}, [](const BytesStamp& bytes) { return bytes_key(bytes); });
    return all;
}

uint64_t PassStamps::bytes_print(const BytesStamp& bytes) {
    const std::string key = bytes_key(bytes);
    {
        std::lock_guard lock(m_guard);
        if (auto found = m_bytes_now.find(key); found != m_bytes_now.end()) return found->second;
    }
    const uint64_t print = bytes_print_now(bytes);
    std::lock_guard lock(m_guard);
    return m_bytes_now.try_emplace(key, print).first->second;
}

uint64_t PassStamps::subfolders_print(const std::string& folder, int64_t now) {
    {
        std::lock_guard lock(m_guard);
        if (auto found = m_subfolders_now.find(folder); found != m_subfolders_now.end()) return found->second;
    }
    const uint64_t print = names_print(*subfolders_of(folder, stamp(folder), now));
    std::lock_guard lock(m_guard);
    return m_subfolders_now.try_emplace(folder, print).first->second;
}

std::shared_ptr<const PathLeads> PassStamps::leads(const std::shared_ptr<const PathGroup>& group) {
    std::promise<std::shared_ptr<const PathLeads>> made;
    std::shared_future<std::shared_ptr<const PathLeads>> found;
    bool follow = false;
    {
        std::lock_guard lock(m_guard);
        auto [at, added] = m_leads_now.try_emplace(group->key());
        if (added) {
            at->second = made.get_future().share();
            follow = true;
        }
        found = at->second;
    }
    // Followed with no lock held; the others asking meanwhile wait for it.
    if (follow) made.set_value(PathLeads::current(*group));
    return found.get();
}

int64_t PassStamps::stands_until() const {
    std::lock_guard lock(m_guard);
    return m_stands_until;
}

bool PassStamps::every_decision_repeatable() const {
    std::lock_guard lock(m_guard);
    return m_repeatable;
}

// --- Lists of the context

std::string category_list_key(std::string_view category_key) { return "c\x1f" + std::string(category_key); }

std::string category_vendor_list_key(const KeyDest& key) { return "v\x1f" + key.first + "\x1f" + key.second; }

std::string counterparty_list_key(const CounterpartyKey& key) {
    return "p\x1f" + std::get<0>(key) +
           (std::get<1>(key) ? "\x1f"
                               "1\x1f"
                             : "\x1f"
                               "0\x1f") +
           std::get<2>(key);
}

std::string environment_list_key() { return "e\x1f"; }

std::string environment_names_list_key() { return "n\x1f"; }

namespace {

// The category of a list key, or of a category and vendor list key with its vendor.
std::optional<std::string> category_of(std::string_view key) {
    if (!key.starts_with("c\x1f")) return std::nullopt;
    return std::string(key.substr(2));
}

std::optional<KeyDest> category_vendor_of(std::string_view key) {
    if (!key.starts_with("v\x1f")) return std::nullopt;
    const std::string_view rest = key.substr(2);
    const size_t split = rest.find('\x1f');
    if (split == std::string_view::npos) return std::nullopt;
    return KeyDest{std::string(rest.substr(0, split)), std::string(rest.substr(split + 1))};
}

std::optional<CounterpartyKey> counterparty_of(std::string_view key) {
    if (!key.starts_with("p\x1f")) return std::nullopt;
    const std::string_view rest = key.substr(2);
    const size_t split = rest.find('\x1f');
    if (split == std::string_view::npos || rest.size() < split + 3 || rest[split + 2] != '\x1f') return std::nullopt;
    return CounterpartyKey{std::string(rest.substr(0, split)), rest[split + 1] == '1',
                           std::string(rest.substr(split + 3))};
}

// An environment variable as a list's answer: 0 when unset, else a number
// its value gives (never 0).
uint64_t environment_answer(const PassContext& context, const std::string& name) {
    const auto found = context.environment.find(name);
    if (found == context.environment.end()) return 0;
    const uint64_t print = ValuePrint().add(found->second).value();
    return print == 0 ? 1 : print;
}

// The names the environment holds as one number, whatever their order.
uint64_t environment_names_answer(const PassContext& context) {
    uint64_t sum = context.environment.size();
    for (const auto& [name, value] : context.environment) sum += ValuePrint().add(name).value();
    return sum;
}

bool same_stored_path(std::string_view stored, const fs::path& path) {
    const fs::path other(stored);
    return is_inside(other, path) && is_inside(path, other);
}

size_t exchanged_but(const PassContext& context, const CounterpartyKey& key, const fs::path& path) {
    const auto& exchanged = context.own_businesses->counterparties;
    const auto list = exchanged.find(key);
    return list == exchanged.end() ? 0 : list->second.elsewhere_than(path);
}

bool any_stored_but(const PassContext& context, const KeyDest& key, const fs::path& path) {
    auto list = context.files_by_category_vendor.find(key);
    if (list == context.files_by_category_vendor.end()) return false;
    for (const std::string_view stored : context.stored_paths.of(list->second))
        if (!same_stored_path(stored, path)) return true;
    return false;
}

// The counts of a category by folder: the context's own, or counted into
// `counted` once.
const FolderCounts* counts_of(const PassContext& context, const std::string& category,
                              std::unordered_map<std::string, FolderCounts>& counted) {
    if (auto found = context.folder_counts_by_category.find(category); found != context.folder_counts_by_category.end())
        return found->second.get();
    if (auto found = counted.find(category); found != counted.end()) return &found->second;
    auto list = context.files_by_category.find(category);
    if (list == context.files_by_category.end()) return nullptr;
    return &counted.try_emplace(category, context.stored_paths, list->second).first->second;
}

uint64_t answer_of(const PassContext& context, const ListStamp& asked,
                   std::unordered_map<std::string, FolderCounts>& counted) {
    if (auto category = category_of(asked.key)) {
        const FolderCounts* counts = counts_of(context, *category, counted);
        return counts ? counts->inside(fs::path(asked.at)) : 0;
    }
    if (auto key = category_vendor_of(asked.key)) return any_stored_but(context, *key, fs::path(asked.at)) ? 1 : 0;
    if (auto key = counterparty_of(asked.key)) return exchanged_but(context, *key, fs::path(asked.at));
    if (asked.key == environment_list_key()) return environment_answer(context, asked.at);
    if (asked.key == environment_names_list_key()) return environment_names_answer(context);
    return 0;
}

}  // namespace

bool lists_still_hold(const ReadRecord& record, const PassContext& context) {
    std::unordered_map<std::string, FolderCounts> counted;
    return std::ranges::all_of(record.lists,
                               [&](const ListStamp& list) { return answer_of(context, list, counted) == list.answer; });
}

std::vector<size_t> lists_changed(const ReadRecord& record, const PassContext& context) {
    std::unordered_map<std::string, FolderCounts> counted;
    std::vector<size_t> changed;
    for (size_t at = 0; at < record.lists.size(); ++at)
        if (answer_of(context, record.lists[at], counted) != record.lists[at].answer) changed.push_back(at);
    return changed;
}

namespace {

// Whether the group a record followed still leads where it did.
bool leads_still_hold(const LeadsStamp& recorded, PassStamps* pass) {
    const auto group = PathGroup::find(recorded.group);
    if (!group) return false;
    return (pass ? pass->leads(group) : PathLeads::current(*group))->print() == recorded.print;
}

}  // namespace

bool stamps_still_hold(const ReadRecord& record, int64_t now, PassStamps* pass) {
    return std::ranges::all_of(record.leads, [&](const LeadsStamp& leads) { return leads_still_hold(leads, pass); }) &&
           std::ranges::all_of(record.stamps,
                               [&](const DiskStamp& stamp) {
                                   return stands(stamp, pass ? pass->stamp(stamp.path) : stamp_of(stamp.path));
                               }) &&
           std::ranges::all_of(record.subfolders,
                               [&](const SubfoldersStamp& subfolders) {
                                   return (pass ? pass->subfolders_print(subfolders.folder, now)
                                                : subfolders_print_now(subfolders.folder, now)) == subfolders.print;
                               }) &&
           std::ranges::all_of(record.bytes, [&](const BytesStamp& bytes) {
               return (pass ? pass->bytes_print(bytes) : bytes_print_now(bytes)) == bytes.print;
           });
}

bool still_holds(const ReadRecord& record, const PassContext& context, int64_t now, PassStamps* pass) {
    if (!record.repeatable || now >= record.stands_until) return false;
    return lists_still_hold(record, context) && stamps_still_hold(record, now, pass);
}

// --- Reads: the clock

bool Reads::reached(int64_t moment) {
    if (m_now >= moment) return true;
    m_record.stands_until = std::min(m_record.stands_until, moment);
    return false;
}

std::chrono::year_month_day Reads::local_day_until(int64_t next) {
    m_record.stands_until = std::min<int64_t>(m_record.stands_until, next <= m_now ? m_now + 1 : next);
    return local_calendar_day(m_now).value_or(
        std::chrono::year_month_day{std::chrono::year{1970}, std::chrono::month{1}, std::chrono::day{1}});
}

std::chrono::year_month Reads::local_month() {
    const auto day = local_day_until(next_after(Turn::Month, static_cast<std::time_t>(m_now)));
    return std::chrono::year_month{day.year(), day.month()};
}

std::chrono::year Reads::local_year() {
    return local_day_until(next_after(Turn::Year, static_cast<std::time_t>(m_now))).year();
}

int64_t Reads::exact_now() {
    m_record.stands_until = std::min(m_record.stands_until, m_now + 1);
    return m_now;
}

void Reads::stand_on(const ReadRecord& kept) {
    // The bytes first: a stamp too recent whose file's bytes are recorded is kept.
    for (const BytesStamp& bytes : kept.bytes) keep_bytes(bytes);
    for (const DiskStamp& stamp : kept.stamps) keep(stamp);
    for (const SubfoldersStamp& subfolders : kept.subfolders) keep_subfolders(subfolders.folder, subfolders.print);
    for (const LeadsStamp& leads : kept.leads) keep_leads(leads.group, leads.print);
    for (const ListStamp& list : kept.lists)
        if (std::ranges::none_of(m_record.lists,
                                 [&](const ListStamp& own) { return own.key == list.key && own.at == list.at; }))
            m_record.lists.push_back(list);
    m_record.stands_until = std::min(m_record.stands_until, kept.stands_until);
    m_record.repeatable = m_record.repeatable && kept.repeatable;
    // Why the kept answer cannot be kept is not known here.
    if (!kept.repeatable) m_untold = true;
}

// --- Reads: the disk

void Reads::keep(DiskStamp stamp) {
    // A type is not told by the clock: only a whole stamp can hide a change
    // made in the tick it was taken.
    if (too_recent_at(stamp, m_now) &&
        std::ranges::none_of(m_record.bytes, [&](const BytesStamp& read) { return read.path == stamp.path; })) {
        m_record.repeatable = false;
        if (std::ranges::find(m_unsettled, stamp.path) == m_unsettled.end()) m_unsettled.push_back(stamp.path);
    }
    if (auto [kept, added] = m_stamped.try_emplace(stamp.path, m_record.stamps.size()); added)
        m_record.stamps.push_back(std::move(stamp));
    else
        keep_wider(m_record.stamps[kept->second], stamp);
}

void Reads::keep_subfolders(std::string folder, uint64_t print) {
    const bool known =
        std::ranges::any_of(m_record.subfolders, [&](const SubfoldersStamp& kept) { return kept.folder == folder; });
    if (!known) m_record.subfolders.push_back({std::move(folder), print});
}

void Reads::keep_bytes(const BytesStamp& bytes) {
    if (std::ranges::none_of(m_record.bytes, [&](const BytesStamp& kept) {
            return kept.path == bytes.path && kept.tail == bytes.tail && kept.max_bytes == bytes.max_bytes;
        }))
        m_record.bytes.push_back(bytes);
}

void Reads::keep_bytes(const fs::path& path, bool tail, size_t max_bytes, std::string_view bytes) {
    if (!m_note_bytes) return;
    const auto unsettled = std::ranges::find(m_unsettled, path.native());
    if (unsettled == m_unsettled.end()) return;
    m_unsettled.erase(unsettled);
    keep_bytes(BytesStamp{path.native(), tail, max_bytes, bytes_print_of(bytes)});
    m_record.repeatable = !m_untold && m_unsettled.empty();
}

void Reads::keep_leads(const std::string& group, uint64_t print) {
    if (std::ranges::none_of(m_record.leads, [&](const LeadsStamp& kept) { return kept.group == group; }))
        m_record.leads.push_back({group, print});
}

std::shared_ptr<const PathLeads> Reads::leads(const std::shared_ptr<const PathGroup>& group) {
    auto found = m_pass ? m_pass->leads(group) : PathLeads::current(*group);
    keep_leads(group->key(), found->print());
    return found;
}

uint64_t Reads::keep_list(const PassContext& context, ListStamp asked) {
    for (const ListStamp& kept : m_record.lists)
        if (kept.key == asked.key && kept.at == asked.at) return kept.answer;
    asked.answer = answer_of(context, asked, m_counted);
    m_record.lists.push_back(std::move(asked));
    return m_record.lists.back().answer;
}

DiskStamp Reads::look(const fs::path& path) {
    DiskStamp stamp = m_pass ? m_pass->stamp(path.native()) : stamp_of(path);
    keep(stamp);
    return stamp;
}

std::optional<fs::path> Reads::real_place(const fs::path& path) {
    if (!look(path).present) return std::nullopt;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    fs::path found(real);
    ::free(real);
    return found;
}

DiskStamp Reads::look_at_type(const fs::path& path) {
    DiskStamp stamp = m_pass ? m_pass->stamp(path.native()) : stamp_of(path);
    keep(type_of(stamp));
    return stamp;
}

std::vector<ListedEntry> Reads::list(const fs::path& folder, Sizes sizes, size_t max_entries) {
    std::vector<ListedEntry> entries;
    if (!look(folder).folder) return entries;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    for (; !error && listing != fs::directory_iterator() && entries.size() < max_entries; listing.increment(error)) {
        std::error_code status_error;
        ListedEntry entry{listing->path().filename().native(), listing->path(),
                          listing->symlink_status(status_error).type(), 0};
        if (status_error) continue;
        // What a link leads to is not an entry of this folder: its own stamp says when it changes.
        if (entry.type == fs::file_type::symlink) look(entry.path);
        if (sizes == Sizes::Yes && entry.type == fs::file_type::regular) entry.size = look(entry.path).file.size;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::shared_ptr<const std::vector<std::string>> Reads::subfolder_names(const fs::path& folder) {
    // Stamped without keeping the stamp: the record holds the names.
    const DiskStamp before = m_pass ? m_pass->stamp(folder.native()) : stamp_of(folder);
    auto names = subfolders_of(folder, before, m_now);
    keep_subfolders(folder.native(), names_print(*names));
    return names;
}

std::optional<std::string> Reads::read_head(const fs::path& path, size_t max_bytes) {
    // Stamped before it is read: a change after the stamp is seen by the next check.
    if (!look(path).present) return std::nullopt;
    auto opened = RegularFile::open(path, FinalLink::Follow);
    if (!opened) return std::nullopt;
    auto bytes = opened->read_prefix(max_bytes);
    if (!bytes) return std::nullopt;
    keep_bytes(path, false, max_bytes, *bytes);
    return std::move(*bytes);
}

std::optional<std::string> Reads::read_tail(const fs::path& path, size_t max_bytes) {
    if (!look(path).present) return std::nullopt;
    auto opened = RegularFile::open(path, FinalLink::Follow);
    if (!opened) return std::nullopt;
    const uint64_t size = opened->size();
    const uint64_t offset = size > max_bytes ? size - max_bytes : 0;
    auto bytes = opened->read_at(offset, max_bytes);
    if (!bytes) return std::nullopt;
    keep_bytes(path, true, max_bytes, *bytes);
    return std::move(*bytes);
}

std::string Reads::text_head(const fs::path& path) {
    auto bytes = read_head(path, TEXT_HEAD_BYTES);
    if (!bytes || !is_valid_utf8(*bytes)) return {};
    return std::move(*bytes);
}

bool Reads::repository_changed(const fs::path& folder) {
    if (!look(folder / ".git").present) return false;
    unrepeatable();
    return has_uncommitted_changes(folder);
}

bool Reads::same_folder_contents(const fs::path& a, const fs::path& b) {
    unrepeatable();
    return ::vantoli::same_folder_contents(a, b);
}

std::optional<SecretMarker> Reads::secret_marker(const fs::path& path, std::string_view lower_name,
                                                 std::string_view ext, uint64_t size) {
    look(path);
    return sniff_secret_file(path, lower_name, ext, size);
}

std::optional<ZipArchive> Reads::open_zip(const fs::path& path) {
    look(path);
    return ZipArchive::open(path, std::numeric_limits<uint64_t>::max());
}

// --- Reads: the context's lists

size_t Reads::stored_inside(const PassContext& context, const std::string& category_key, const fs::path& folder) {
    return keep_list(context, {category_list_key(category_key), folder.native(), 0});
}

bool Reads::stored_elsewhere(const PassContext& context, const KeyDest& key, const fs::path& path) {
    return keep_list(context, {category_vendor_list_key(key), path.native(), 0}) != 0;
}

std::optional<std::string> Reads::environment(const PassContext& context, std::string_view name) {
    keep_list(context, {environment_list_key(), std::string(name), 0});
    const auto found = context.environment.find(std::string(name));
    if (found == context.environment.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Reads::environment_among_many(const PassContext& context, std::string_view name) {
    const auto found = context.environment.find(std::string(name));
    if (found == context.environment.end()) {
        keep_list(context, {environment_names_list_key(), "", 0});
        return std::nullopt;
    }
    keep_list(context, {environment_list_key(), std::string(name), 0});
    return found->second;
}

size_t Reads::exchanged_elsewhere(const PassContext& context, const CounterpartyKey& key, const fs::path& path) {
    return keep_list(context, {counterparty_list_key(key), path.native(), 0});
}

}  // namespace vantoli
