#include "base/system_folders.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The top folders of the system's own hierarchy: installed software (/usr,
// /opt, the package stores of snap, Nix and Guix, the programs the root
// holds itself), its settings and state (/etc, /var, /srv, /root), the
// temporary files of every program (/tmp), what starts it (/boot) and the
// kernel's own views (/proc, /sys, /dev, /run).
constexpr std::string_view SYSTEM_FOLDERS[] = {
    "/bin", "/boot", "/dev",  "/etc", "/gnu",  "/lib",  "/lib32", "/lib64", "/libx32", "/lost+found", "/nix",
    "/opt", "/proc", "/root", "/run", "/sbin", "/snap", "/srv",   "/sys",   "/tmp",    "/usr",        "/var",
};
// Where other disks appear inside those; /var/mnt is /mnt where the root is
// kept read-only.
constexpr std::string_view OTHER_DISKS[] = {"/run/media", "/var/mnt"};

// The home folder as written and where it really lies; none when it
// vouches for nothing (the root, or a folder that is or holds a system
// folder), but for the superuser's own home.
std::vector<fs::path> vouching_homes(const fs::path& home) {
    if (!home.is_absolute()) return {};
    std::vector<fs::path> forms = written_and_real(home);
    for (const fs::path& form : forms) {
        if (form == form.root_path()) return {};
        if (form == "/root") continue;
        if (std::ranges::any_of(SYSTEM_FOLDERS, [&](std::string_view system) { return is_inside(form, system); }))
            return {};
    }
    return forms;
}

// A folder every account may add entries to, where the sticky bit keeps each
// account's entries its own (none may rename or remove another's): /tmp,
// /var/tmp, /dev/shm, /run/lock and the like.
bool is_shared_mode(const struct stat& info) {
    return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
}

bool is_shared_folder(const fs::path& folder) {
    struct stat info;
    return ::stat(folder.c_str(), &info) == 0 && is_shared_mode(info);
}

// Whether `form` lies below a shared folder, not being one itself.
bool lies_below_shared(const fs::path& form) {
    for (fs::path above = form.parent_path(); !above.empty(); above = above.parent_path()) {
        if (is_shared_folder(above)) return true;
        if (above == above.root_path()) break;
    }
    return false;
}

// Whose a folder in a shared one is: the user's, or another account's (the
// first entry of theirs met on the way), or neither for sure.
struct SharedOwner {
    bool users = false;
    std::optional<fs::path> others;
};

// Whether `folder` is the user's own folder in a shared one: walked as the
// system walks it, every link on the way followed, every entry met below a
// shared folder (a link itself as much as the folder it leads to) belongs to
// the user, and the walk ends below a shared folder in an entry of the user's
// (or in what is still to be made inside one). Another account's entry
// anywhere on the way makes it theirs; a place that does not exist yet right
// in the shared folder, a loop of links or a folder that may not be
// searched: not the user's either.
SharedOwner shared_owner(const fs::path& folder) {
    constexpr int MAX_LINKS = 40;
    const uid_t user = ::geteuid();
    std::deque<fs::path> todo;
    for (const fs::path& part : folder.relative_path()) todo.push_back(part);
    // Where the walk stands, with one mark per component: whether that
    // folder is a shared one. The folders are real: every link is followed.
    fs::path at = folder.root_path();
    std::vector<bool> shared;
    // How many components of `at` exist; the rest are still to be made.
    size_t existing = 0;
    int links = 0;
    const auto below_shared = [&] { return std::ranges::find(shared, true) != shared.end(); };
    while (!todo.empty()) {
        const fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!shared.empty()) {
                shared.pop_back();
                at = at.parent_path();
                existing = std::min(existing, shared.size());
            }
            continue;
        }
        const fs::path next = at / part;
        struct stat info;
        if (existing < shared.size() || ::lstat(next.c_str(), &info) != 0) {
            if (existing == shared.size() && errno != ENOENT && errno != ENOTDIR) return {};
            at = next;
            shared.push_back(false);
            continue;
        }
        if (below_shared() && info.st_uid != user) return {.others = next};
        if (S_ISLNK(info.st_mode)) {
            if (++links > MAX_LINKS) return {};
            std::error_code error;
            const fs::path target = fs::read_symlink(next, error);
            if (error) return {};
            std::vector<fs::path> parts;
            for (const fs::path& each : target.relative_path()) parts.push_back(each);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            if (target.is_absolute()) {
                at = target.root_path();
                shared.clear();
                existing = 0;
            }
            continue;
        }
        at = next;
        shared.push_back(is_shared_mode(info));
        ++existing;
    }
    // The folder itself, or its first part inside the last shared folder on
    // the way, must be there and the user's: a name not yet taken right in
    // a shared folder may be taken by anyone first.
    const auto last_shared = std::ranges::find(shared.rbegin(), shared.rend(), true);
    if (last_shared == shared.rend()) return {};
    const size_t shared_depth = static_cast<size_t>(shared.rend() - last_shared);
    return {.users = shared.size() > shared_depth && existing > shared_depth, .others = std::nullopt};
}

// One form of a folder (as written, or where it really leads) that lies in
// the system's own folders, with whether it is one of the top folders itself.
struct SystemForm {
    fs::path form;
    bool top = false;
    // Where it lies below a shared folder: the first entry of another
    // account's met on the way to it.
    std::optional<fs::path> others;
};

std::optional<SystemForm> system_form(const fs::path& folder, const fs::path& home) {
    if (!folder.is_absolute()) return SystemForm{folder, false, std::nullopt};
    const std::vector<fs::path> homes = vouching_homes(home);
    std::optional<SharedOwner> owner;  // asked once, when a form lies in a shared folder
    for (const fs::path& form : written_and_real(folder)) {
        if (form == form.root_path()) return SystemForm{form, true, std::nullopt};
        if (std::ranges::any_of(homes, [&](const fs::path& each) { return is_inside(each, form); })) continue;
        if (std::ranges::any_of(OTHER_DISKS, [&](std::string_view disks) { return is_inside(disks, form); })) continue;
        const auto system =
            std::ranges::find_if(SYSTEM_FOLDERS, [&](std::string_view each) { return is_inside(each, form); });
        if (system == std::end(SYSTEM_FOLDERS)) continue;
        // A folder of the user's own inside a temporary folder every account
        // shares is the user's, wherever a link to it lies.
        if (lies_below_shared(form)) {
            if (!owner) owner = shared_owner(folder);
            if (owner->users) continue;
            return SystemForm{form, false, owner->others};
        }
        return SystemForm{form, is_inside(form, *system), std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

bool is_system_folder(const fs::path& folder, const fs::path& home) { return system_form(folder, home).has_value(); }

std::optional<std::string> folder_refusal(const fs::path& folder, const fs::path& home) {
    if (folder.empty()) return "Choose the folder by its full path.";
    // Every system call would stop reading at the NUL, each at another folder.
    if (auto refused = path_text_refusal(folder.native(), PathText::Path)) return refused;
    if (!folder.is_absolute())
        return fmt::format("Choose the folder by its full path: “{}” isn't one.", to_valid_utf8(folder.native()));
    const auto system = system_form(folder, home);
    if (!system) return std::nullopt;
    const std::string shown = tilde_text(folder, home);
    if (const auto& others = system->others) {
        // Not the system's: another account's, as the folder itself, a
        // folder it lies in or where its links lead.
        constexpr std::string_view THEIRS = "which belongs to another account: Vantoli organizes only your own folders";
        const fs::path written = normal_folder(folder);
        const std::string place = to_valid_utf8(others->native());
        if (*others == written)
            return fmt::format("“{}” belongs to another account: Vantoli organizes only your own folders.", shown);
        if (is_inside(*others, written)) return fmt::format("“{}” lies in “{}”, {}.", shown, place, THEIRS);
        return fmt::format("“{}” leads into “{}”, {}.", shown, place, THEIRS);
    }
    if (system->form != normal_folder(folder))
        return fmt::format("Vantoli doesn't organize the system's own folders, and {} leads to {}.", shown,
                           to_valid_utf8(system->form.native()));
    return fmt::format("Vantoli doesn't organize the system's own folders, and {} {} one of them.", shown,
                       system->top ? "is" : "lies in");
}

}  // namespace vantoli
