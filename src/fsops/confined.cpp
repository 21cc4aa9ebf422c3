/*
 * Walks from a folder down to a path one component at a time, holding a descriptor of the folder
 * reached so far, so that no symbolic link below the starting folder is followed.
 * open_folder_inside returns the last descriptor and can create missing folders on the way;
 * reached_without_links only inspects and changes nothing. Both get their components from
 * steps_inside.
 */
#include "fsops/confined.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// O_NOFOLLOW guards only the last component of a name, which is enough for openat because each
// call gets a single component.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components below `folder`, none when one of them would climb out.
std::optional<std::vector<std::string>> steps_inside(const fs::path& folder, const fs::path& path) {
    auto parts = parts_inside(folder, path);
    // ".." is no link, so O_NOFOLLOW wouldn't stop it.
    if (parts && std::ranges::find(*parts, "..") != parts->end()) return std::nullopt;
    return parts;
}

int top_flags(TopLink top) { return top == TopLink::Follow ? FOLDER_FLAGS & ~O_NOFOLLOW : FOLDER_FLAGS; }

}  // namespace

Result<UniqueFd> open_folder_inside(const fs::path& folder, const fs::path& path, MissingFolders missing, TopLink top) {
    auto could_not_open = [&](int code) {
        return fail(Error::from_errno("", code).context(fmt::format("Could not open {}", path.native())));
    };
    const auto steps = steps_inside(folder, path);
    if (!steps) return could_not_open(EXDEV);
    UniqueFd fd(::open(folder.c_str(), top_flags(top)));
    if (!fd) return could_not_open(errno);
    for (const std::string& name : *steps) {
        int next = ::openat(fd.get(), name.c_str(), FOLDER_FLAGS);
        // Only folders below `folder` are created, with 0777 narrowed by the umask. Those already
        // made stay if a later step fails.
        if (next < 0 && errno == ENOENT && missing == MissingFolders::Create) {
            // Made by someone else meanwhile is as good; a link made meanwhile
            // is refused by the open that follows.
            if (::mkdirat(fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return could_not_open(errno);
            next = ::openat(fd.get(), name.c_str(), FOLDER_FLAGS);
        }
        if (next < 0) return could_not_open(errno);
        // `next` was opened relative to the old descriptor, which can be given up only now.
        fd.reset(next);
    }
    return fd;
}

bool reached_without_links(const fs::path& folder, const fs::path& path, TopLink top) {
    const auto steps = steps_inside(folder, path);
    if (!steps) return false;
    UniqueFd fd(::open(folder.c_str(), top_flags(top)));
    if (!fd) return false;
    for (size_t i = 0; i < steps->size(); ++i) {
        const char* name = (*steps)[i].c_str();
        struct stat st {};
        // A missing component counts as reached: nothing exists from there on, so no link can be
        // in the way. Other errors count as a no.
        if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (S_ISLNK(st.st_mode)) return false;
        // The last component may be a file or a folder, just not a link.
        if (i + 1 == steps->size()) return true;
        if (!S_ISDIR(st.st_mode)) return false;
        // Opened with O_NOFOLLOW even after the check above, since the entry may have been
        // replaced by a link in between.
        fd.reset(::openat(fd.get(), name, FOLDER_FLAGS));
        if (!fd) return false;
    }
    // Only an empty list of steps gets here, that is, when there is nothing to walk below
    // `folder`.
    return true;
}

}  // namespace vantoli
